// Errno text, whole writes, reads at an offset and to the end, whole-file reads, atomic
// replacement and durable removal over POSIX calls.
#include "platform/posix/file_io.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <tuple>

#include "platform/posix/unique_fd.h"

namespace posix {
namespace {

std::string directoryOf(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  return parent.empty() ? "." : parent.string();
}

// Reads `fd` to its end into `out`, which grows as a vector or string does: first into the room
// reserved, then doubling, never more than one byte past `limit` (that byte tells a longer file
// from one of exactly `limit` bytes).
template <typename Buffer>
bool readToEndInto(int fd, Buffer& out, std::size_t limit) {
  constexpr std::size_t kFirstRead = 8192;
  const std::size_t start = out.size();
  const std::size_t ceiling = limit < SIZE_MAX - start ? start + limit + 1 : SIZE_MAX;
  std::size_t used = start;
  for (;;) {
    if (used == out.size()) {
      if (used >= ceiling) {
        errno = EFBIG;
        return false;
      }
      const std::size_t grown = std::max(out.capacity(), used + std::max(used - start, kFirstRead));
      out.resize(std::min(grown, ceiling));
    }
    const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      out.resize(used);
      errno = error;
      return n == 0;
    }
    used += static_cast<std::size_t>(n);
  }
}

WriteResult syncDirectoryOf(const std::string& path) {
  const std::string directory = directoryOf(path);
  UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0 || ::fsync(dir.get()) != 0) return {false, errnoText(directory)};
  return {true, {}};
}

}  // namespace

std::string errnoText(const std::string& what) {
  // strerror_r: strerror may share one buffer between threads for unknown numbers.
  char buffer[256];
  return what + ": " + ::strerror_r(errno, buffer, sizeof buffer);
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool readAt(int fd, std::uint64_t offset, void* buffer, std::size_t size) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    offset += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool readToEnd(int fd, std::string& out, std::size_t limit) {
  return readToEndInto(fd, out, limit);
}

bool readToEnd(int fd, std::vector<std::uint8_t>& out, std::size_t limit) {
  return readToEndInto(fd, out, limit);
}

std::optional<std::string> readRegularFileAt(int dir, const char* name, int& errnoOut,
                                             const ReadOptions& options) {
  // O_NONBLOCK: a FIFO planted at the path must not hang the reader.
  const int linkFlag = options.followLinks ? 0 : O_NOFOLLOW;
  UniqueFd fd(::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | linkFlag));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
    errnoOut = errno == ELOOP ? EINVAL : errno;
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    errnoOut = EINVAL;
    return std::nullopt;
  }
  if (options.status != nullptr) *options.status = st;
  std::string text;
  if (!readToEnd(fd.get(), text, options.limit)) {
    errnoOut = errno;
    return std::nullopt;
  }
  return text;
}

std::optional<std::string> readRegularFile(const std::string& path, int& errnoOut,
                                           const ReadOptions& options) {
  return readRegularFileAt(AT_FDCWD, path.c_str(), errnoOut, options);
}

WriteResult replaceAtomically(const std::string& path, std::string_view content, mode_t mode) {
  return replaceAtomically(path, [content](int fd) { return writeAll(fd, content); },
                           {.mode = mode, .owner = std::nullopt});
}

WriteResult replaceAtomically(const std::string& path, const std::function<bool(int fd)>& write,
                              const ReplaceOptions& options) {
  std::string temp = path + ".XXXXXX";
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return {false, errnoText(temp)};
  // Ownership first: changing the owner clears set-id bits, which the mode then restores.
  if (options.owner) {
    // A caller that may not give the file away keeps it as its own, as with any copy.
    std::ignore = ::fchown(fd.get(), options.owner->first, options.owner->second);
  }
  const bool written = write(fd.get()) && ::fchmod(fd.get(), options.mode) == 0 &&
                       ::fsync(fd.get()) == 0 && fd.close();
  if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
    const std::string error = errnoText(path);
    std::ignore = ::unlink(temp.c_str());  // a leftover temporary harms no reader of `path`
    return {false, error};
  }
  return syncDirectoryOf(path);
}

WriteResult removeDurably(const std::string& path) {
  if (::unlink(path.c_str()) != 0) {
    if (errno == ENOENT) return {true, {}};
    return {false, errnoText(path)};
  }
  return syncDirectoryOf(path);
}

}  // namespace posix
