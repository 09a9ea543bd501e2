// Taking over a socket from systemd's socket activation: only a listening socket at the service's
// own path, handed to this very process, is taken; anything else leaves the path to be bound.
#include "platform/xpc/service_socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/posix/unix_socket.h"

namespace xpc {
namespace {

namespace fs = std::filesystem;

// A listening socket bound to `path`, placed at fd 3 where the handover puts the first socket.
// Whatever the test process had at fd 3 is put back afterwards.
class PassedSocket {
 public:
  explicit PassedSocket(const std::string& path, bool listening = true) {
    saved_ = ::fcntl(3, F_DUPFD_CLOEXEC, 10);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    EXPECT_TRUE(posix::bindUnix(fd, path));
    if (listening) {
      EXPECT_EQ(::listen(fd, 4), 0);
    }
    if (fd != 3) {
      EXPECT_EQ(::dup2(fd, 3), 3);
      ::close(fd);
    }
  }
  ~PassedSocket() {
    if (saved_ >= 0) {
      ::dup2(saved_, 3);
      ::close(saved_);
    } else {
      ::close(3);
    }
  }
  PassedSocket(const PassedSocket&) = delete;
  PassedSocket& operator=(const PassedSocket&) = delete;

 private:
  int saved_ = -1;
};

struct Handover {
  const char* name;
  std::string listenPid;  // "self" for this process
  const char* listenFds;
  bool atServicePath;
  bool listening;
  bool taken;
};

TEST(ServiceSocketTest, TakesOnlyASocketHandedToThisProcessForItsPath) {
  const Handover cases[] = {
      {"handed over", "self", "1", true, true, true},
      {"meant for another process", "1", "1", true, true, false},
      {"pid not a number", "self x", "1", true, true, false},
      {"no count", "self", "", true, true, false},
      {"count not a number", "self", "one", true, true, false},
      {"zero sockets", "self", "0", true, true, false},
      {"negative count", "self", "-1", true, true, false},
      {"count beyond the open descriptors", "self", "2000000000", true, true, true},
      {"socket of another path", "self", "1", false, true, false},
      {"socket not listening", "self", "1", true, false, false},
  };
  const fs::path dir = fs::temp_directory_path() / ("service_socket." + std::to_string(getpid()));
  for (const Handover& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string service = (dir / "service").string();
    PassedSocket passed(c.atServicePath ? service : (dir / "other").string(), c.listening);
    std::string pid = c.listenPid;
    if (pid.starts_with("self")) pid.replace(0, 4, std::to_string(getpid()));
    // The environment calls are safe here: no other thread of this test program runs meanwhile.
    ::setenv("LISTEN_PID", pid.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
    ::setenv("LISTEN_FDS", c.listenFds, 1);  // NOLINT(concurrency-mt-unsafe)

    ServiceSocket socket = openServiceSocket(service);
    ::unsetenv("LISTEN_PID");  // NOLINT(concurrency-mt-unsafe)
    ::unsetenv("LISTEN_FDS");  // NOLINT(concurrency-mt-unsafe)

    EXPECT_EQ(socket.activated, c.taken);
    if (c.taken) {
      EXPECT_EQ(socket.fd.get(), 3);
      EXPECT_EQ(::fcntl(3, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    } else if (c.atServicePath && c.listening) {
      // Someone serves the path already, so the process does not bind it over them.
      EXPECT_FALSE(socket.fd);
    } else {
      EXPECT_TRUE(socket.fd) << socket.error;
    }
    if (socket.fd) {
      int passCredentials = 0;
      socklen_t length = sizeof passCredentials;
      ::getsockopt(socket.fd.get(), SOL_SOCKET, SO_PASSCRED, &passCredentials, &length);
      EXPECT_EQ(passCredentials, 1);
    }
    if (c.taken) socket.fd.release();  // fd 3 belongs to PassedSocket, which closes it
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace xpc
