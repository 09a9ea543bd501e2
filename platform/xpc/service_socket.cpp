// Obtaining a service's listening socket; see service_socket.h.
#include "platform/xpc/service_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace xpc {
namespace {

std::string errnoText(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// A socket handed over by the service manager for exactly this path. sd_listen_fds() checks
// that LISTEN_PID names this process.
UniqueFd activatedSocket(const std::string& path) {
  const int count = sd_listen_fds(0);
  for (int fd = SD_LISTEN_FDS_START; fd < SD_LISTEN_FDS_START + count; ++fd) {
    if (sd_is_socket_unix(fd, SOCK_STREAM, 1, path.c_str(), 0) > 0) return adoptFd(fd);
  }
  return {};
}

bool fillAddress(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Someone is accepting on the socket at `address`.
bool isServed(const sockaddr_un& address) {
  const UniqueFd probe = adoptFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!probe) return false;
  return ::connect(fdOf(probe), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// Removes a socket file nobody serves. Anything else at the path is left alone and reported.
std::string clearStalePath(const std::string& path, const sockaddr_un& address) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    return errno == ENOENT ? std::string() : errnoText("lstat " + path);
  }
  if (!S_ISSOCK(info.st_mode)) return path + " exists and is not a socket";
  if (isServed(address)) return path + " is served by another process";
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return errnoText("unlink " + path);
  return {};
}

ServiceSocket bindSocket(const std::string& path) {
  ServiceSocket result;
  sockaddr_un address{};
  if (!fillAddress(path, address)) {
    result.error = path + ": path too long";
    return result;
  }
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  result.error = clearStalePath(path, address);
  if (!result.error.empty()) return result;
  UniqueFd fd = adoptFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) {
    result.error = errnoText("socket");
  } else if (::bind(fdOf(fd), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    result.error = errnoText("bind " + path);
  } else if (::chmod(path.c_str(), 0666) != 0) {
    result.error = errnoText("chmod " + path);
  } else if (::listen(fdOf(fd), SOMAXCONN) != 0) {
    result.error = errnoText("listen " + path);
  } else {
    result.fd = std::move(fd);
  }
  return result;
}

}  // namespace

bool isValidServiceName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

bool enableSenderCredentials(int fd) {
  const int on = 1;
  return ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0;
}

ServiceSocket openServiceSocket(const std::string& path) {
  ServiceSocket result;
  if (UniqueFd fd = activatedSocket(path)) {
    result.fd = std::move(fd);
    result.activated = true;
  } else {
    result = bindSocket(path);
  }
  // Connections accepted from the socket stamp every read with its sender from the start.
  if (result.fd && !enableSenderCredentials(fdOf(result.fd))) {
    result.error = errnoText("SO_PASSCRED");
    result.fd.reset();
  }
  return result;
}

}  // namespace xpc
