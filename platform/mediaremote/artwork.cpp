// Art URL decoding, bounded artwork reads and the artwork cache. The free functions keep no
// state; an ArtworkCache belongs to the queue that uses it (the main queue).
#include "platform/mediaremote/artwork.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "platform/foundation/digest.h"
#include "platform/foundation/hex.h"
#include "platform/posix/file_io.h"
#include "platform/posix/unique_fd.h"

namespace mediaremote {
namespace {

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if ((s[i] | 0x20) != prefix[i]) return false;
  return true;
}

// Percent-decodes `s`; a "%" that starts no valid escape stays as it is. An encoded NUL makes it
// nothing unless `nulAllowed` (a path cannot hold one; a cover's bytes can).
std::optional<std::string> percentDecoded(std::string_view s, bool nulAllowed = false) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    int hi = s[i] == '%' && i + 2 < s.size() ? foundation::hexDigitValue(s[i + 1]) : -1;
    int lo = hi >= 0 ? foundation::hexDigitValue(s[i + 2]) : -1;
    if (lo < 0) {
      out += s[i];
      continue;
    }
    char c = static_cast<char>(hi * 16 + lo);
    if (c == '\0' && !nulAllowed) return std::nullopt;
    out += c;
    i += 2;
  }
  return out;
}

using posix::UniqueFd;

// The rest of the file open as `fd`, expected to hold `size` bytes; nothing when it is empty or
// more than `limit` bytes came.
std::optional<foundation::Bytes> readAll(int fd, std::size_t size, std::size_t limit) {
  foundation::Bytes bytes;
  // One byte beyond the expected size, so that a file that grew since fstat is noticed.
  bytes.reserve(std::min(size, limit) + 1);
  if (!posix::readToEnd(fd, bytes, limit) || bytes.empty()) return std::nullopt;
  return bytes;
}

// Opens `path` for reading when it is a regular file of 1 to `limit` bytes, filling `st`;
// an invalid descriptor otherwise.
UniqueFd openArtwork(const std::string& path, std::size_t limit, struct stat& st) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; fstat then refuses it.
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return fd;
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return UniqueFd(-1);
  if (st.st_size <= 0 || static_cast<std::uint64_t>(st.st_size) > limit) return UniqueFd(-1);
  return fd;
}

ArtworkCache::Stamp stampOf(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev),
          static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::int64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_mtim.tv_sec),
          st.st_mtim.tv_nsec,
          static_cast<std::int64_t>(st.st_ctim.tv_sec),
          st.st_ctim.tv_nsec};
}

}  // namespace

bool isDataUri(std::string_view url) {
  return startsWithNoCase(url, "data:");
}

std::string dataUriName(std::string_view uri) {
  const std::uint64_t digest = foundation::digest64(uri);
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(digest >> (56 - 8 * i));
  return "data:" + foundation::toHex(bytes);
}

std::optional<foundation::Bytes> decodeDataUri(std::string_view uri) {
  if (!isDataUri(uri) || uri.size() > kMaxDataUriBytes) return std::nullopt;
  uri.remove_prefix(5);
  const std::size_t comma = uri.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view header = uri.substr(0, comma);
  const std::string_view data = uri.substr(comma + 1);
  std::optional<foundation::Bytes> bytes;
  if (header.size() >= 7 && startsWithNoCase(header.substr(header.size() - 7), ";base64")) {
    // Base64 text may itself be percent-encoded ("%2B" for "+"), as a URI may be.
    if (data.find('%') == std::string_view::npos) {
      bytes = foundation::base64Decode(data, kMaxArtworkBytes);
    } else if (auto text = percentDecoded(data)) {
      bytes = foundation::base64Decode(*text, kMaxArtworkBytes);
    }
  } else if (auto text = percentDecoded(data, true); text && text->size() <= kMaxArtworkBytes) {
    bytes = foundation::Bytes(text->begin(), text->end());
  }
  if (!bytes || bytes->empty()) return std::nullopt;
  return bytes;
}

std::optional<std::string> artworkPathFromUrl(std::string_view url) {
  constexpr std::string_view kScheme = "file://";
  if (!startsWithNoCase(url, kScheme)) return std::nullopt;
  url.remove_prefix(kScheme.size());
  auto slash = url.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view host = url.substr(0, slash);
  if (!host.empty() && host != "localhost") return std::nullopt;
  return percentDecoded(url.substr(slash));
}

std::optional<foundation::Bytes> readArtwork(const std::string& path, std::size_t limit) {
  struct stat st {};
  UniqueFd fd = openArtwork(path, limit, st);
  if (fd.get() < 0) return std::nullopt;
  return readAll(fd.get(), static_cast<std::size_t>(st.st_size), limit);
}

std::shared_ptr<const foundation::Bytes> ArtworkCache::read(const std::string& path,
                                                            std::size_t limit) {
  // A cover kept is checked with one stat, the file opened only to be read: every refresh asks.
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    Stamp stamp = stampOf(st);
    auto hit = std::find_if(entries_.begin(), entries_.end(),
                            [&](const Entry& e) { return e.path == path && e.stamp == stamp; });
    if (hit != entries_.end() && hit->bytes->size() <= limit) {
      std::rotate(entries_.begin(), hit, hit + 1);
      return entries_.front().bytes;
    }
  }
  UniqueFd fd = openArtwork(path, limit, st);
  if (fd.get() < 0) {
    forget(path);
    return nullptr;
  }
  Stamp stamp = stampOf(st);
  auto bytes = readAll(fd.get(), static_cast<std::size_t>(st.st_size), limit);
  if (!bytes) {
    forget(path);
    return nullptr;
  }
  auto shared = std::make_shared<const foundation::Bytes>(std::move(*bytes));
  // A file that changed while it was read is not kept: its bytes may match no stamp.
  if (shared->size() == static_cast<std::size_t>(st.st_size))
    remember({path, stamp, shared});
  else
    forget(path);
  return shared;
}

void ArtworkCache::remember(Entry entry) {
  forget(entry.path);
  entries_.insert(entries_.begin(), std::move(entry));
  if (entries_.size() > kEntries) entries_.erase(entries_.begin() + kEntries, entries_.end());
}

void ArtworkCache::forget(const std::string& path) {
  std::erase_if(entries_, [&](const Entry& e) { return e.path == path; });
}

}  // namespace mediaremote
