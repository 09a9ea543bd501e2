// The parts a service connection is made of, on a socketpair and with a clock moved by hand: the
// frame reader (who wrote, where frames end), the outbox (one send path, in order, through a
// full socket) and the refusal log's rate limit.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix/unique_fd.h"
#include "platform/xpc/check_turns.h"
#include "platform/xpc/frame_reader.h"
#include "platform/xpc/outbox.h"
#include "platform/xpc/pidfd.h"
#include "platform/xpc/refusal_log.h"
#include "platform/xpc/service_socket.h"

namespace xpc {
namespace {

using posix::UniqueFd;

// The frame reader, outbox, check turns and refusal log are each driven directly, with no
// listener, queue or handshake around them. In the reader tests fds[1] is the writing peer and
// fds[0] the service's end, where reads carry the writer's credentials. The outbox test runs the
// other way, sending from fds[0] and reading from fds[1]. The last two tests need no socket: they
// feed in plain values and compare the order or the text that comes out.
struct Pair {
  Pair() {
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    EXPECT_TRUE(enableSenderCredentials(fds[0]));
  }
  ~Pair() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  void write(const Frame& bytes) const {
    ASSERT_EQ(::send(fds[1], bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }
  int fds[2] = {-1, -1};
};

TEST(FrameReader, CutsFramesWhereverTheBytesBreak) {
  Pair pair;
  FrameReader reader;
  const Frame one = *encodeCall(1, 0, {true});
  const Frame two = *encodeCall(2, 1, {std::string("x")});
  Frame both = one;
  both.insert(both.end(), two.begin(), two.end());
  // Three bytes are less than the first frame, so next() must give no message and leave them in
  // the inbox.
  pair.write(Frame(both.begin(), both.begin() + 3));
  ASSERT_EQ(reader.receive(pair.fds[0], {::getpid(), {}}), FrameReader::Status::kOk);
  EXPECT_FALSE(reader.next().message);
  EXPECT_TRUE(reader.holdsPartialFrame());
  pair.write(Frame(both.begin() + 3, both.end()));
  // This read brings the rest of the first frame and all of the second, so two next() calls
  // succeed with no receive() between them.
  ASSERT_EQ(reader.receive(pair.fds[0], {::getpid(), {}}), FrameReader::Status::kOk);
  EXPECT_EQ(reader.next().message->serial, 1u);
  EXPECT_EQ(reader.next().message->serial, 2u);
  EXPECT_FALSE(reader.holdsPartialFrame());

  pair.write(Frame{0, 0, 0, 3, 0xde, 0xad, 0xbe});
  // receive() judges only the writer, so bad content still gives kOk here and shows up in next().
  ASSERT_EQ(reader.receive(pair.fds[0], {::getpid(), {}}), FrameReader::Status::kOk);
  EXPECT_TRUE(reader.next().malformed);

  ::shutdown(pair.fds[1], SHUT_WR);
  EXPECT_EQ(reader.receive(pair.fds[0], {::getpid(), {}}), FrameReader::Status::kClosed);
}

TEST(FrameReader, RefusesBytesOfAnyOtherWriter) {
  Pair pair;
  // The child inherits fds[1], so its bytes come through the very socket this process writes to,
  // yet are stamped with the child's pid.
  const pid_t child = ::fork();
  if (child == 0) {
    const Frame frame = *encodeCall(1, 0, {true});
    ::_exit(::send(pair.fds[1], frame.data(), frame.size(), 0) > 0 ? 0 : 1);
  }
  int status = -1;
  // Once the child has exited, its bytes are already in the socket; receive() does not wait, and
  // on an empty socket it would return kOk.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  FrameReader reader;
  EXPECT_EQ(reader.receive(pair.fds[0], {::getpid(), {}}), FrameReader::Status::kForeignSender);
  EXPECT_FALSE(reader.holdsPartialFrame());
}

// Compared by pidfd, the writer must be the very process: the right pid number is not enough
// (a pid comes back to another process once its owner is gone).
TEST(FrameReader, ComparesWritersByPidfdNotByPidNumber) {
  Pair pair;
  if (!enablePidfdSenders(pair.fds[0])) GTEST_SKIP() << "the kernel stamps no pidfds";
  const UniqueFd self(static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0)));
  // The child only has to stay alive, so that its pidfd names a running process other than this
  // one.
  const pid_t child = ::fork();
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  const UniqueFd other(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
  const Frame frame = *encodeCall(1, 0, {true});
  struct Case {
    const char* what;
    FrameReader::Sender allowed;
    FrameReader::Status expected;
  };
  // In the second case the pid number matches and only the pidfd differs, so kForeignSender shows
  // that the pid is not consulted once a pidfd is given.
  const Case cases[] = {
      {"the writer's own pidfd", {::getpid(), knownProcess(self.get())}, FrameReader::Status::kOk},
      {"its pid, another process's pidfd",
       {::getpid(), knownProcess(other.get())},
       FrameReader::Status::kForeignSender},
      {"anyone", {}, FrameReader::Status::kOk},
  };
  for (const Case& c : cases) {
    // Each receive() takes the bytes off the socket even when it refuses them, so every case needs
    // a fresh frame and none sees an earlier one's.
    pair.write(frame);
    FrameReader reader;
    EXPECT_EQ(reader.receive(pair.fds[0], c.allowed), c.expected) << c.what;
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST(Outbox, SendsInOrderThroughAFullSocketAndNothingAfterClose) {
  Pair pair;
  // Linux doubles this value, which is still far too little for 64 replies of over 1000 bytes
  // each.
  int size = 4096;
  ::setsockopt(pair.fds[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  Outbox outbox(pair.fds[0]);
  std::vector<Frame> frames;
  int written = 0;
  bool waiting = false;
  for (std::uint32_t i = 1; i <= 64; ++i) {
    frames.push_back(*encodeReply(i, {std::string(1000, static_cast<char>('a' + i % 26))}));
    const auto progress = outbox.push(frames.back(), true);
    EXPECT_FALSE(progress.failed);
    written += progress.answersWritten;
    waiting = waiting || progress.mustWait;
  }
  ASSERT_TRUE(waiting);  // the socket filled up; the rest waits in the outbox
  ASSERT_LT(written, 64);
  FrameReader reader;
  std::uint32_t expected = 1;
  while (expected <= 64) {
    // Pair enables credentials on fds[0] only, so reads here carry no writer and the empty Sender,
    // which allows anyone, is needed.
    ASSERT_EQ(reader.receive(pair.fds[1], {}), FrameReader::Status::kOk);
    while (auto message = reader.next().message) {
      EXPECT_EQ(message->serial, expected);
      EXPECT_EQ(encodeReply(message->serial, message->values), frames[expected - 1]);
      ++expected;
    }
    // The reads above made room in the socket, so flush() can now write more of what was held
    // back.
    written += outbox.flush().answersWritten;
  }
  EXPECT_EQ(written, 64);
  outbox.close();
  EXPECT_FALSE(outbox.push(frames[0], true).mustWait);
  std::uint8_t byte = 0;
  // A negative result means that no byte is waiting; an ended stream would give 0.
  EXPECT_LT(::recv(pair.fds[1], &byte, 1, MSG_DONTWAIT), 0);  // nothing was written
}

TEST(CheckTurns, UsersTakeTurnsAndEachUsersChecksKeepTheirOrder) {
  CheckTurns<std::string> turns;
  for (const char* check : {"a1", "a2", "a3", "a4"}) turns.add(1000, check);
  turns.add(0, "root1");
  turns.add(1001, "b1");
  std::vector<std::string> order;
  order.push_back(*turns.next());
  turns.add(0, "root2");  // comes while a1 runs
  while (auto check = turns.next()) order.push_back(*check);
  // After a1, users 0 and 1001 go before user 1000's second check. root2 arrives while a2 already
  // waits, so it follows a2 but still precedes a3.
  EXPECT_EQ(order, (std::vector<std::string>{"a1", "root1", "b1", "a2", "root2", "a3", "a4"}));
  EXPECT_TRUE(turns.empty());
}

TEST(RefusalLog, WritesABurstThenOneLineASecondCountingWhatItHeldBack) {
  RefusalLog log("svc");
  RefusalLog::Clock::time_point now{};
  for (int i = 0; i < RefusalLog::kBurst; ++i) EXPECT_NE(log.lineFor(7, 1000, "why", now), "");
  EXPECT_EQ(log.lineFor(7, 1000, "why", now), "");
  EXPECT_EQ(log.lineFor(7, 1000, "why", now + std::chrono::milliseconds(500)), "");
  // The two lines held back at 0 and 500 ms are counted here, while the pid, uid and reason are
  // those of the current refusal.
  EXPECT_EQ(log.lineFor(8, 1001, "too many", now + std::chrono::milliseconds(1100)),
            "xpc: svc: refused a connection from pid 8 uid 1001: too many (2 more refused "
            "since, not logged)");
  // Only 100 ms have passed since the last line, so this one is held back again.
  EXPECT_EQ(log.lineFor(8, 1001, "too many", now + std::chrono::milliseconds(1200)), "");
}

}  // namespace
}  // namespace xpc
