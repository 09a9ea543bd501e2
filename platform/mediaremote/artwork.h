// Artwork bytes for an art URL: the local file a file:// URL names, read with a size bound, and a
// small cache of the last covers read; the bytes a data: URI holds, and the short name that
// stands for such a URI. (Covers on web servers: web_artwork.h.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/base64.h"
#include "platform/foundation/value.h"
#include "platform/mediaremote/mediaremote.h"  // kMaxArtworkBytes

namespace mediaremote {

// An art URL that holds its cover (data:) may be as long as kMaxArtworkBytes in base64 with room
// for its media type; longer ones are refused. Art URLs are read from players up to
// kMaxArtUrlBytes, a little more, so that a URI cut at that bound is never taken for a whole one.
inline constexpr std::size_t kMaxDataUriBytes = foundation::base64Length(kMaxArtworkBytes) + 1024;
inline constexpr std::size_t kMaxArtUrlBytes = kMaxDataUriBytes + 4;

// The metadata key under which a decoded data: cover travels beside its short name. Players'
// own keys are never kept under it (only the keys the information uses are).
inline constexpr std::string_view kInlineArtworkKey = "mediascout:artworkData";

bool isDataUri(std::string_view url);

// The short, stable name of a data: URI: "data:" and the 16 hex digits of the URI's fingerprint.
// The same URI gets the same name in every run.
std::string dataUriName(std::string_view uri);

// The bytes of a data: URI, base64 (";base64,") or percent-encoded: 1 to kMaxArtworkBytes of
// them; nothing for anything else, a URI over kMaxDataUriBytes included.
std::optional<foundation::Bytes> decodeDataUri(std::string_view uri);

// The path of a file:// URL (empty host or "localhost"), percent-decoded; nothing for any other
// URL, a relative path, or a path with an encoded NUL byte. A file URL for local artwork carries
// no query or fragment, so "?" and "#" are taken as part of the file name: players that do not
// encode their paths still name the right file.
std::optional<std::string> artworkPathFromUrl(std::string_view url);

// The contents of the regular file at `path` when it holds 1 to `limit` bytes; nothing for
// anything else (missing, empty, too large, a directory, a FIFO or device). Blocks only on the
// read of a regular file.
std::optional<foundation::Bytes> readArtwork(const std::string& path,
                                             std::size_t limit = kMaxArtworkBytes);

// The artwork of the last few files read, shared rather than copied: every refresh asks for the
// cover again, and players often share one. Each read still checks the file; the bytes kept are
// used only while the path names a regular file that is the same one (device and inode) with the
// same size, modification and change times as when they were read, so a cover rewritten or
// replaced is read again (opened and checked as readArtwork does). Holds at most kEntries files.
// Main queue only, as the rest of the library's state.
class ArtworkCache {
 public:
  static constexpr std::size_t kEntries = 4;

  // What readArtwork(path, limit) reads, or null.
  std::shared_ptr<const foundation::Bytes> read(const std::string& path,
                                                std::size_t limit = kMaxArtworkBytes);
  std::size_t entries() const { return entries_.size(); }

  // What identifies one version of a file.
  struct Stamp {
    std::uint64_t device, inode;
    std::int64_t size, modifiedSeconds, modifiedNanos, changedSeconds, changedNanos;
    bool operator==(const Stamp&) const = default;
  };

 private:
  struct Entry {
    std::string path;
    Stamp stamp;
    std::shared_ptr<const foundation::Bytes> bytes;
  };
  void remember(Entry entry);
  void forget(const std::string& path);

  std::vector<Entry> entries_;  // most recently used first
};

}  // namespace mediaremote
