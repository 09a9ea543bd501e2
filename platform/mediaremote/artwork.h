// Artwork bytes for an art URL: the local file a file:// URL names, read with a size bound.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"

namespace mediaremote {

// Larger artwork is no artwork: nothing of that size belongs in a now-playing answer.
inline constexpr std::size_t kMaxArtworkBytes = 16u << 20;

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

}  // namespace mediaremote
