// The client engine against a stand-in service on a socket in a temporary directory: a call is
// bounded by its timeout when the service never answers, and calls from several threads at once
// each get their own answer.
#include "sleephelper/client/client.h"

#include <sys/socket.h>
#include <atomic>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "platform/posix/unix_socket.h"
#include "tests/support/temp_dir.h"

namespace holdclient {
namespace {

// Accepts one connection, greets it and answers every call as the daemon would with sleep
// disabled; or stops short of answering, or of greeting.
class StandInService {
 public:
  // kNoAnswer greets and goes on reading calls but never replies; kNoGreeting accepts the
  // connection and sends nothing at all.
  enum class Mode { kAnswer, kNoAnswer, kNoGreeting };
  // The socket is bound and listening before the thread starts, so a client made right after this
  // can connect even if serve() has not reached accept4() yet: the connection waits in the
  // backlog.
  StandInService(const std::string& path, Mode mode) : mode_(mode) {
    listener_ = posix::UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_TRUE(posix::bindUnix(listener_.get(), path));
    EXPECT_EQ(::listen(listener_.get(), 4), 0);
    thread_ = std::thread([this] { serve(); });
  }
  // serve() may be blocked in accept4() or recv(); shutting the sockets down makes those calls
  // return, without which join() would wait forever.
  ~StandInService() {
    ::shutdown(listener_.get(), SHUT_RDWR);
    if (peer_ >= 0) ::shutdown(peer_, SHUT_RDWR);
    thread_.join();
  }
  StandInService(const StandInService&) = delete;
  StandInService& operator=(const StandInService&) = delete;

 private:
  void serve() {
    posix::UniqueFd peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!peer) return;
    peer_ = peer.get();
    if (mode_ == Mode::kNoGreeting) {
      std::uint8_t byte = 0;
      std::ignore = ::recv(peer.get(), &byte, 1, 0);  // until the client or the test ends it
      return;
    }
    if (!posix::sendAll(peer.get(), xpc::encodeHello(xpc::Nonce{}))) return;
    xpc::Frame inbox;
    std::uint8_t chunk[xpc::kMaxFrame];
    for (;;) {
      // A read may end in the middle of a frame or bring several, so bytes collect in `inbox` and
      // the inner loop takes out frames until none is complete.
      const ssize_t n = ::recv(peer.get(), chunk, sizeof chunk, 0);
      if (n <= 0) return;
      inbox.insert(inbox.end(), chunk, chunk + n);
      for (;;) {
        const auto [malformed, message] = xpc::takeFrame(inbox);
        if (!malformed && !message) break;
        // The client's echo of the hello arrives here too and is passed over, as it is not a call.
        // With kNoAnswer the calls are dropped at the same place.
        if (!message || message->kind != xpc::Kind::kCall || mode_ != Mode::kAnswer) continue;
        // Op 2 gets the text "1" besides the flag, which is what the test with many threads
        // expects from status(); other ops get the flag alone.
        const xpc::Values values =
            message->op == 2 ? xpc::Values{true, std::string("1")} : xpc::Values{true};
        // The reply repeats the call's serial, which ties it to the request it answers.
        if (!posix::sendAll(peer.get(), *xpc::encodeReply(message->serial, values))) return;
      }
    }
  }

  const Mode mode_;
  posix::UniqueFd listener_;
  // Written by the serving thread and read by the destructor, hence atomic; -1 until a client has
  // been accepted.
  std::atomic<int> peer_{-1};
  std::thread thread_;
};

class ClientTest : public ::testing::Test {
 protected:
  test_support::TempDir dir_{"client-test"};
  std::string path_ = (dir_.path() / "service").string();
};

// connect() succeeds on the greeting alone. The hold then has to end by its own 200 ms, far below
// the 30 seconds of Timing's answerLimit; the 2-second bound leaves room for a slow machine.
TEST_F(ClientTest, ACallNeverOutlastsItsTimeout) {
  StandInService service(path_, StandInService::Mode::kNoAnswer);
  Client client(path_, Timing{});
  ASSERT_EQ(client.start(), SLEEPHOLD_OK);
  ASSERT_EQ(client.connect(std::chrono::seconds(10)), SLEEPHOLD_OK);
  const auto start = Clock::now();
  EXPECT_EQ(client.hold(std::chrono::milliseconds(200)), SLEEPHOLD_ERR_TIMED_OUT);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  // The hold stays asked for and is not in effect.
  EXPECT_EQ(client.state(nullptr), SLEEPHOLD_STATE_PENDING);
}

TEST_F(ClientTest, BeforeTheGreetingNothingIsHeldAndAReleaseIsDoneAtOnce) {
  StandInService service(path_, StandInService::Mode::kNoGreeting);
  Client client(path_, Timing{});
  ASSERT_EQ(client.start(), SLEEPHOLD_OK);
  EXPECT_EQ(client.connect(std::chrono::milliseconds(200)), SLEEPHOLD_ERR_TIMED_OUT);
  EXPECT_EQ(client.hold(std::chrono::milliseconds(200)), SLEEPHOLD_ERR_TIMED_OUT);
  EXPECT_EQ(client.state(nullptr), SLEEPHOLD_STATE_PENDING);
  // Starts as true so that the check below proves release() wrote false.
  bool stillDisabled = true;
  EXPECT_EQ(client.release(&stillDisabled, std::chrono::milliseconds(200)), SLEEPHOLD_OK);
  EXPECT_FALSE(stillDisabled);
  EXPECT_EQ(client.state(nullptr), SLEEPHOLD_STATE_RELEASED);
}

TEST_F(ClientTest, CallsFromManyThreadsEachGetTheirAnswer) {
  StandInService service(path_, StandInService::Mode::kAnswer);
  Client client(path_, Timing{});
  ASSERT_EQ(client.start(), SLEEPHOLD_OK);
  ASSERT_EQ(client.connect(std::chrono::seconds(10)), SLEEPHOLD_OK);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int t = 0; t < 4; ++t) {
    // Threads 0 and 2 hold while 1 and 3 ask for the status, 50 times each. A status caller handed
    // a hold's reply would find no "1" in its text and count a failure.
    threads.emplace_back([&client, &failures, t] {
      for (int i = 0; i < 50; ++i) {
        bool disabled = false;
        std::string text;
        const auto timeout = std::chrono::seconds(10);
        const int error =
            t % 2 == 0 ? client.hold(timeout) : client.status(&disabled, &text, timeout);
        if (error != SLEEPHOLD_OK || (t % 2 == 1 && (!disabled || text != "1"))) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(client.state(nullptr), SLEEPHOLD_STATE_HELD);
  // One release undoes all 100 holds, because holds are not counted.
  EXPECT_EQ(client.release(nullptr, std::chrono::seconds(10)), SLEEPHOLD_OK);
  EXPECT_EQ(client.state(nullptr), SLEEPHOLD_STATE_RELEASED);
}

}  // namespace
}  // namespace holdclient
