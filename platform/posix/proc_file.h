// Reading the files the kernel generates under /proc: the whole of one, read through a single
// descriptor (so one read sees one moment of the process), and the fields of its "Name: value"
// lines (status, fdinfo). A reader of another process's files opens them at that process's /proc
// directory descriptor, which keeps naming that very process, never at a path rebuilt from its
// pid. Stateless; callable from any thread.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace posix {

// The most a /proc file is read to: far above any status or fdinfo text (a status listing the
// most supplementary groups a process can have is under half of it).
inline constexpr std::size_t kMaxProcFileBytes = std::size_t{1} << 20;

// The whole of the /proc file `name` under the directory open as `dir` (AT_FDCWD with an absolute
// name for one of our own); nothing when it cannot be read (the process has gone, hides it from
// us, or it is longer than kMaxProcFileBytes). The file's status goes to `status` when asked for.
[[nodiscard]] std::optional<std::string> readProcFileAt(int dir, const char* name,
                                                        struct stat* status = nullptr);

// The value of the line "`name`: value" of a /proc text, the blanks after the colon skipped;
// nothing when no line starts so.
[[nodiscard]] std::optional<std::string_view> procField(std::string_view text,
                                                        std::string_view name);

}  // namespace posix
