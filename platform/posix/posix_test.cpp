// The shared POSIX helpers where their callers cannot show a fault: address bounds, a peer gone
// during a send, and a replacement whose content fails to be written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/posix/file_io.h"
#include "platform/posix/unix_socket.h"
#include "tests/support/temp_dir.h"

namespace posix {
namespace {

TEST(UnixSocket, AddressTakesAPathOnlyWithRoomForItsTerminator) {
  const std::size_t room = sizeof(sockaddr_un{}.sun_path);
  const std::optional<sockaddr_un> longest = unixAddress(std::string(room - 1, 'a'));
  ASSERT_TRUE(longest);
  EXPECT_EQ(longest->sun_path[room - 1], '\0');
  EXPECT_FALSE(unixAddress(std::string(room, 'a')));
  errno = 0;
  EXPECT_FALSE(connectUnix(std::string(room, 'a')));
  EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST(UnixSocket, ConnectsToAListenerAndSendsToAGonePeerWithoutASignal) {
  const test_support::TempDir dir("posix_test");
  const std::string path = dir.file("socket");
  errno = 0;
  EXPECT_FALSE(connectUnix(path));
  EXPECT_EQ(errno, ENOENT);

  const UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(bindUnix(listener.get(), path));
  ASSERT_EQ(::listen(listener.get(), 1), 0);
  UniqueFd client = connectUnix(path);
  ASSERT_TRUE(client);
  const std::uint8_t bytes[] = {1, 2, 3};
  {
    const UniqueFd server(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(server);
    EXPECT_TRUE(sendAll(client.get(), bytes));
  }
  // The peer is gone: a plain write would raise SIGPIPE and end this test program.
  EXPECT_FALSE(sendAll(client.get(), bytes) && sendAll(client.get(), bytes));
}

TEST(FileIo, AFailedWriterLeavesTheOldFileAndNoTemporaryOne) {
  const test_support::TempDir dir("posix_test");
  const std::string path = dir.file("target");
  std::ofstream(path) << "old";
  const WriteResult failed = replaceAtomically(path, [](int) { return errno = EIO, false; },
                                               {.mode = 0600, .owner = std::nullopt});
  EXPECT_FALSE(failed.ok);
  EXPECT_NE(failed.error.find(path), std::string::npos);
  std::ostringstream content;
  content << std::ifstream(path).rdbuf();
  EXPECT_EQ(content.str(), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

  const WriteResult replaced = replaceAtomically(path, "new", 0640);
  EXPECT_TRUE(replaced.ok) << replaced.error;
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

}  // namespace
}  // namespace posix
