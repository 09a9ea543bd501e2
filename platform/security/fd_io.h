// Whole-buffer reads and writes on file descriptors, retried across EINTR and short transfers.
// Stateless; safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace security {

// Reads exactly `size` bytes at `offset` with pread(); false on error or early end of file.
bool readAt(int fd, std::uint64_t offset, void* buffer, std::size_t size);

// Writes all `size` bytes at the current offset; false on error.
bool writeAll(int fd, const void* buffer, std::size_t size);

}  // namespace security
