// The shared POSIX helpers where their callers cannot show a fault: address bounds, a peer gone
// during a send, a replacement whose content fails to be written, the bound of a read to the end,
// what a whole-file read refuses, /proc fields and the paths beside the program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/posix/file_io.h"
#include "platform/posix/proc_file.h"
#include "platform/posix/program_path.h"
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

// The bound is on what is read, one byte past it telling a longer file from one of exactly that
// size, whatever room the caller reserved.
TEST(FileIo, ReadToEndStopsOnlyPastItsLimit) {
  const test_support::TempDir dir("posix_test");
  const std::string path = dir.file("ten");
  std::ofstream(path) << "0123456789";
  struct Case {
    std::size_t limit;
    std::size_t reserved;
    bool read;
  } const cases[] = {{10, 0, true}, {9, 0, false}, {10, 100, true}, {9, 100, false}, {0, 0, false}};
  for (const Case& c : cases) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::vector<std::uint8_t> bytes;
    bytes.reserve(c.reserved);
    errno = 0;
    EXPECT_EQ(readToEnd(fd.get(), bytes, c.limit), c.read) << c.limit << " " << c.reserved;
    if (c.read) {
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123456789");
    } else {
      EXPECT_EQ(errno, EFBIG);
    }
  }
  // Appended after what the buffer held, from a stream read in pieces (within a pipe's buffer, so
  // that it can be written before it is read).
  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
  UniqueFd readEnd(pipe[0]);
  {
    const UniqueFd writeEnd(pipe[1]);
    ASSERT_TRUE(writeAll(writeEnd.get(), std::string(60000, 'x')));
  }
  std::string text = "head";
  EXPECT_TRUE(readToEnd(readEnd.get(), text, 60000));
  EXPECT_EQ(text.size(), 60004u);
}

TEST(FileIo, WholeFileReadsRefuseWhatIsNotARegularFile) {
  const test_support::TempDir dir("posix_test");
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  std::ofstream(dir.file("file")) << "text";
  ASSERT_EQ(::symlink("file", dir.file("link").c_str()), 0);
  const UniqueFd at(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  int error = 0;
  EXPECT_FALSE(readRegularFileAt(at.get(), "fifo", error));  // and does not wait for a writer
  EXPECT_EQ(error, EINVAL);
  EXPECT_FALSE(readRegularFileAt(at.get(), ".", error));
  EXPECT_EQ(error, EINVAL);
  EXPECT_FALSE(readRegularFileAt(at.get(), "link", error, {.followLinks = false}));
  EXPECT_EQ(error, EINVAL);
  EXPECT_FALSE(readRegularFileAt(at.get(), "absent", error));
  EXPECT_EQ(error, ENOENT);
  struct stat status {};
  EXPECT_EQ(readRegularFileAt(at.get(), "link", error, {.status = &status}), "text");
  EXPECT_EQ(status.st_size, 4);
  EXPECT_EQ(readRegularFile(dir.file("file"), error, {.limit = 3}), std::nullopt);
  EXPECT_EQ(error, EFBIG);
}

TEST(ProcFile, FieldsAreFoundByTheirWholeName) {
  constexpr std::string_view kStatus = "Name:\tcat\nPid:\t42\nPPid:\t1\nTracerPid:\t0\nEmpty:\n";
  struct Case {
    std::string_view name;
    std::optional<std::string_view> value;
  } const cases[] = {{"Pid", "42"},       {"PPid", "1"}, {"TracerPid", "0"},
                     {"Name", "cat"},     {"Empty", ""}, {"Tracer", std::nullopt},
                     {"id", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(procField(kStatus, c.name), c.value) << c.name;
  EXPECT_EQ(procField("Pid: 7", "Pid"), "7");  // the last line needs no newline

  struct stat status {};
  const auto own = readProcFileAt(AT_FDCWD, "/proc/self/status", &status);
  ASSERT_TRUE(own);
  EXPECT_EQ(procField(*own, "Pid"), std::to_string(::getpid()));
  EXPECT_EQ(status.st_uid, ::getuid());
  EXPECT_FALSE(readProcFileAt(AT_FDCWD, "/proc/self/no-such-file"));
}

TEST(ProgramPath, PathsAreTakenFromTheProgramsOwnDirectory) {
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(besideExecutable("x/y"), (self.parent_path() / "x/y").string());
  // The C library's file, found from one of its functions.
  const std::string libc = besideLoadedFile(reinterpret_cast<const void*>(&::getpid), "");
  ASSERT_FALSE(libc.empty());
  EXPECT_EQ(libc.front(), '/');
  EXPECT_TRUE(std::filesystem::is_directory(libc)) << libc;
}

}  // namespace
}  // namespace posix
