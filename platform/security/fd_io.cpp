// Whole-buffer reads and writes on file descriptors. Stateless; safe on any thread.
#include "platform/security/fd_io.h"

#include <unistd.h>

#include <cerrno>

namespace security {

// Both functions loop until the whole buffer is transferred, stepping past each partial result and
// calling again when a signal interrupts, so a size of zero succeeds without a system call.
bool readAt(int fd, std::uint64_t offset, void* buffer, std::size_t size) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    ssize_t n = pread(fd, out, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended before `size` bytes were read; `buffer` may already be partly
    // filled.
    if (n <= 0) return false;
    out += n;
    offset += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool writeAll(int fd, const void* buffer, std::size_t size) {
  const auto* in = static_cast<const unsigned char*>(buffer);
  while (size > 0) {
    ssize_t n = write(fd, in, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    in += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace security
