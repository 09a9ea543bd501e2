// Unix socket addresses, connecting and binding by path, and whole sends.
#include "platform/posix/unix_socket.h"

#include <cerrno>
#include <cstring>

namespace posix {

// Builds socket addresses from paths and uses them to connect or bind. An overlong path stops both
// before any system call, and they set errno themselves because unixAddress does not. Sending
// stands apart and loops on a socket that is already connected.
std::optional<sockaddr_un> unixAddress(std::string_view path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The terminating NUL must fit too.
  if (path.size() >= sizeof address.sun_path) return std::nullopt;
  // The address starts zeroed, so the byte after the path is already NUL.
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

UniqueFd connectUnix(std::string_view path, int flags) {
  const std::optional<sockaddr_un> address = unixAddress(path);
  if (!address) {
    errno = ENAMETOOLONG;
    return {};
  }
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | flags, 0));
  if (!fd) return {};
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    // Closing the socket may overwrite errno, so the connect error is kept across it.
    const int error = errno;
    fd.reset();
    errno = error;
  }
  return fd;
}

bool bindUnix(int fd, std::string_view path) {
  const std::optional<sockaddr_un> address = unixAddress(path);
  if (!address) {
    errno = ENAMETOOLONG;
    return false;
  }
  return ::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0;
}

bool sendAll(int fd, std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // A short send leaves a tail: if 4 of 10 bytes are accepted, the loop goes round again with 6.
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace posix
