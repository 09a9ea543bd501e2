// Unix stream sockets by path, and whole sends on any connected socket. Stateless; callable from
// any thread.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/posix/unique_fd.h"

namespace posix {

// The address of the Unix socket at `path`; nothing when the path does not fit in one.
[[nodiscard]] std::optional<sockaddr_un> unixAddress(std::string_view path);

// A new stream socket (socket(2) `flags`: close-on-exec unless the caller says otherwise),
// connected to the Unix socket at `path`. Empty, with errno set, when that fails; ENAMETOOLONG
// when the path does not fit in an address.
[[nodiscard]] UniqueFd connectUnix(std::string_view path, int flags = SOCK_CLOEXEC);

// Binds `fd` to `path`; false, with errno set, when that fails.
[[nodiscard]] bool bindUnix(int fd, std::string_view path);

// Sends all of `data` on the connected socket `fd`, retrying short sends and EINTR. A peer that
// is gone makes it return false, never raise SIGPIPE.
[[nodiscard]] bool sendAll(int fd, std::span<const std::uint8_t> data);

}  // namespace posix
