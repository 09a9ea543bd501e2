// The low-level file helpers every layer shares: errno text, writing a whole buffer, reading at an
// offset, reading a descriptor to its end, reading a whole regular file (by path or at a directory
// descriptor), replacing one atomically and removing one durably. /proc files have their own
// readers beside these (proc_file.h). Stateless; callable from any thread.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace posix {

struct WriteResult {
  bool ok = false;
  std::string error;  // why nothing was changed
};

// "WHAT: the text of errno".
[[nodiscard]] std::string errnoText(const std::string& what);

// Writes all of `data` to `fd`, retrying short writes and EINTR; false on an error.
[[nodiscard]] bool writeAll(int fd, std::string_view data);

// Reads exactly `size` bytes at `offset` with pread(), retrying short reads and EINTR; false on
// an error or an early end of file.
[[nodiscard]] bool readAt(int fd, std::uint64_t offset, void* buffer, std::size_t size);

// Reads `fd` from where it stands to its end, appending to `out`, retrying EINTR. False with errno
// set on a read error, or with errno EFBIG once more than `limit` bytes came; `out` then holds
// what came. Room the caller reserved in `out` (a file's expected size) is read into first.
[[nodiscard]] bool readToEnd(int fd, std::string& out, std::size_t limit = SIZE_MAX);
[[nodiscard]] bool readToEnd(int fd, std::vector<std::uint8_t>& out, std::size_t limit = SIZE_MAX);

struct ReadOptions {
  bool followLinks = true;        // false: a symbolic link at the path is not read
  std::size_t limit = SIZE_MAX;   // longer files are not read
  struct stat* status = nullptr;  // when given, receives the status of the file read
};

// The whole content of the regular file `name` under the directory open as `dir` (AT_FDCWD: the
// working directory; an absolute `name` ignores `dir`), without ever waiting on a FIFO or device
// planted there. Empty with `errnoOut` set when it cannot be read: ENOENT when absent, EINVAL
// when it is not a regular file (or a link `options` refuses), EFBIG when it is too long.
[[nodiscard]] std::optional<std::string> readRegularFileAt(int dir, const char* name, int& errnoOut,
                                                           const ReadOptions& options = {});

// The same for the file at `path`.
[[nodiscard]] std::optional<std::string> readRegularFile(const std::string& path, int& errnoOut,
                                                         const ReadOptions& options = {});

// Writes `content` to a new file beside `path`, makes it durable, renames it over `path` and
// makes the rename durable: readers see the old file or the new one, never a mixture. The
// temporary name ends in a random suffix, so a reader that only takes "*.conf" never sees it.
[[nodiscard]] WriteResult replaceAtomically(const std::string& path, std::string_view content,
                                            mode_t mode);

struct ReplaceOptions {
  mode_t mode = 0644;
  // Given to the new file before its content; a caller that may not give it away (an
  // unprivileged one) then owns the file, as with any copy.
  std::optional<std::pair<uid_t, gid_t>> owner;
};

// The same with the content written by `write` to the new file's descriptor (false: it failed,
// with errno set). The mode is set after the content, so set-id bits that writing or the change
// of owner cleared are back in the result.
[[nodiscard]] WriteResult replaceAtomically(const std::string& path,
                                            const std::function<bool(int fd)>& write,
                                            const ReplaceOptions& options);

// Removes `path` and makes the removal durable; an absent file counts as removed.
[[nodiscard]] WriteResult removeDurably(const std::string& path);

}  // namespace posix
