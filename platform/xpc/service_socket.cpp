// Obtaining a service's listening socket; see service_socket.h.
#include "platform/xpc/service_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/posix/file_io.h"
#include "platform/posix/unix_socket.h"
#include "platform/xpc/pidfd.h"

namespace xpc {
namespace {

using posix::UniqueFd;

// systemd's socket-activation handover (sd_listen_fds(3)): LISTEN_PID names the process the
// descriptors are meant for, LISTEN_FDS counts them from fd 3 on. Read here rather than through
// libsystemd, which would bring six libraries into the daemon for two environment variables.
constexpr int kListenFdsStart = 3;

bool parseWhole(const char* text, long long& value) {
  if (text == nullptr) return false;
  const char* end = text + std::strlen(text);
  const auto [stop, error] = std::from_chars(text, end, value);
  return error == std::errc() && stop == end && stop != text;
}

int passedFdCount() {
  long long pid = 0;
  long long count = 0;
  // getenv is safe beside other threads as long as none changes the environment, and nothing in
  // a process that listens does.
  const char* listenPid = std::getenv("LISTEN_PID");  // NOLINT(concurrency-mt-unsafe)
  const char* listenFds = std::getenv("LISTEN_FDS");  // NOLINT(concurrency-mt-unsafe)
  if (!parseWhole(listenPid, pid) || pid != ::getpid()) return 0;
  if (!parseWhole(listenFds, count)) return 0;
  if (count <= 0 || count > INT_MAX - kListenFdsStart) return 0;
  return static_cast<int>(count);
}

int intOption(int fd, int option) {
  int value = -1;
  socklen_t length = sizeof value;
  if (::getsockopt(fd, SOL_SOCKET, option, &value, &length) != 0) return -1;
  return value;
}

// A listening AF_UNIX stream socket bound to exactly `path`.
bool isListeningAt(int fd, const std::string& path) {
  if (intOption(fd, SO_TYPE) != SOCK_STREAM || intOption(fd, SO_ACCEPTCONN) != 1) return false;
  sockaddr_un address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
  if (address.sun_family != AF_UNIX || length <= offsetof(sockaddr_un, sun_path)) return false;
  const std::size_t size = length - offsetof(sockaddr_un, sun_path);
  return ::strnlen(address.sun_path, size) == path.size() &&
         std::memcmp(address.sun_path, path.data(), path.size()) == 0;
}

// A socket handed over by the service manager for exactly this path. Every passed descriptor
// becomes close-on-exec, as the handover expects, so none leaks into a child process. Passed
// descriptors are consecutive: the first one that is not open ends the walk, however large a
// count the environment claims.
UniqueFd activatedSocket(const std::string& path) {
  const int count = passedFdCount();
  int found = -1;
  for (int fd = kListenFdsStart; fd < kListenFdsStart + count; ++fd) {
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) break;
    if (found < 0 && isListeningAt(fd, path)) found = fd;
  }
  return found < 0 ? UniqueFd() : UniqueFd(found);
}

// Removes a socket file nobody serves. Anything else at the path is left alone and reported.
std::string clearStalePath(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    return errno == ENOENT ? std::string() : posix::errnoText("lstat " + path);
  }
  if (!S_ISSOCK(info.st_mode)) return path + " exists and is not a socket";
  if (posix::connectUnix(path)) return path + " is served by another process";
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return posix::errnoText("unlink " + path);
  return {};
}

ServiceSocket bindSocket(const std::string& path) {
  ServiceSocket result;
  if (!posix::unixAddress(path)) {
    result.error = path + ": path too long";
    return result;
  }
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  result.error = clearStalePath(path);
  if (!result.error.empty()) return result;
  UniqueFd fd = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) {
    result.error = posix::errnoText("socket");
  } else if (!posix::bindUnix(fd.get(), path)) {
    result.error = posix::errnoText("bind " + path);
  } else if (::chmod(path.c_str(), 0666) != 0) {
    result.error = posix::errnoText("chmod " + path);
  } else if (::listen(fd.get(), SOMAXCONN) != 0) {
    result.error = posix::errnoText("listen " + path);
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
  if (result.fd && !enableSenderCredentials(result.fd.get())) {
    result.error = posix::errnoText("SO_PASSCRED");
    result.fd.reset();
  }
  result.stampsPidfds = result.fd && enablePidfdSenders(result.fd.get());
  return result;
}

}  // namespace xpc
