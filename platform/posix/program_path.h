// Paths beside the running program's own files: a program or library finds what was installed
// with it by a path relative to its own directory, so that the built tree and the installed one
// each find their own, and no setting or environment variable can point it elsewhere. Stateless;
// callable from any thread.
#pragma once

#include <string>
#include <string_view>

namespace posix {

// `relative` taken from the directory of the running executable (/proc/self/exe); empty when
// that cannot be found (a spawn or open of the empty path then fails rather than use something
// from the working directory).
[[nodiscard]] std::string besideExecutable(std::string_view relative);

// `relative` taken from the directory of the loaded file (a shared library, or the executable)
// that holds `address`, as the dynamic loader names it; empty when the loader cannot tell.
[[nodiscard]] std::string besideLoadedFile(const void* address, std::string_view relative);

}  // namespace posix
