// The listener and its connections over a real socket in a temporary directory, with a client
// in the same process: admission by requirement, answers exactly once, and malformed frames.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "platform/dispatch/queue.h"
#include "platform/posix/unix_socket.h"
#include "platform/xpc/client.h"
#include "platform/xpc/listener.h"

namespace xpc {
namespace {

using namespace std::chrono_literals;
using Status = CallResult::Status;

// Operations: 0 echo(s) -> s, 1 drop() -> b (never answers), 2 twice() -> b (answers twice),
// 3 echoElsewhere(s) -> s (answered from another queue, as a service answers from its own).
class Echo : public ExportedObject {
 public:
  std::atomic<int> calls{0};
};

InterfaceRef echoInterface() {
  auto count = [](ExportedObject& object) { ++static_cast<Echo&>(object).calls; };
  return std::make_shared<Interface>(Interface{
      {"echo", "s", "s",
       [count](ExportedObject& o, const Values& args, const ReplyRef& reply) {
         count(o);
         reply->send(args);
       }},
      {"drop", "", "b", [count](ExportedObject& o, const Values&, const ReplyRef&) { count(o); }},
      {"twice", "", "b",
       [count](ExportedObject& o, const Values&, const ReplyRef& reply) {
         count(o);
         reply->send({true});
         reply->send({false});
       }},
      {"echoElsewhere", "s", "s",
       [count](ExportedObject& o, const Values& args, const ReplyRef& reply) {
         count(o);
         static const auto elsewhere = dispatch::createQueue("elsewhere");
         elsewhere->async([args, reply] { reply->send(args); });
       }},
  });
}

class TestDelegate : public ListenerDelegate {
 public:
  bool shouldAcceptNewConnection(Listener&, const std::shared_ptr<Connection>& c) override {
    if (!accept) return false;
    if (requirement) c->setCodeSigningRequirement(*requirement);
    c->setExportedInterface(echoInterface());
    c->setExportedObject(object);
    c->setInvalidationHandler([this] { ++ended; });
    c->resume();
    return true;
  }

  bool accept = true;
  std::optional<std::string> requirement;
  std::shared_ptr<Echo> object = std::make_shared<Echo>();
  std::atomic<int> ended{0};
};

bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 500 && !condition(); ++i) std::this_thread::sleep_for(2ms);
  return condition();
}

class ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("xpc_test." + std::to_string(::getpid()) + "." +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    listener_.reset();
    std::filesystem::remove_all(dir_);
  }

  bool start(PeerCheck check = nullptr) {
    ListenerOptions options;
    options.socketDirectory = dir_;
    options.peerCheck =
        check ? std::move(check)
              : [this](const PeerProcess& peer, const security::CompiledRequirement*) {
                  checkedFd_ = peer.executable.get();
                  struct stat file {
                  }, self{};
                  const bool same = ::fstat(peer.executable.get(), &file) == 0 &&
                                    ::stat("/proc/self/exe", &self) == 0 &&
                                    file.st_ino == self.st_ino && file.st_dev == self.st_dev;
                  return same ? std::string() : std::string("another program");
                };
    options.maxConnectionsPerUser = maxPerUser_;
    options.frameTimeLimit = frameTimeLimit_;
    listener_ = Listener::createForService("svc", std::move(options));
    listener_->setDelegate(&delegate_);
    return listener_->resume();
  }

  std::unique_ptr<ClientConnection> connect() {
    return ClientConnection::connectToService("svc", dir_.string());
  }

  std::filesystem::path dir_;
  TestDelegate delegate_;
  std::unique_ptr<Listener> listener_;
  int checkedFd_ = -1;
  int maxPerUser_ = 256;
  std::chrono::milliseconds frameTimeLimit_ = 10s;
};

// A check that refuses everyone, and one that admits everyone.
std::string refuseAll(const PeerProcess&, const security::CompiledRequirement*) {
  return "refused";
}

TEST_F(ListenerTest, ServesCallsAndEndsOnClose) {
  ASSERT_TRUE(start());
  auto client = connect();
  ASSERT_TRUE(client->connected());
  const auto result = client->call(0, {std::string("hello")}, 5s);
  ASSERT_EQ(result.status, Status::kReplied);
  EXPECT_EQ(result.values, (Values{std::string("hello")}));
  struct stat info {};
  ASSERT_EQ(::stat((dir_ / "svc").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0666u);
  client.reset();
  EXPECT_TRUE(eventually([&] { return delegate_.ended == 1; }));
}

TEST_F(ListenerTest, RequirementIsCheckedAgainstThePeersOwnExecutable) {
  delegate_.requirement = "anything";
  ASSERT_TRUE(start());
  auto client = connect();
  EXPECT_EQ(client->call(0, {std::string("x")}, 5s).status, Status::kReplied);
  EXPECT_GE(checkedFd_, 0);
}

TEST_F(ListenerTest, PeerFailingTheRequirementGetsNothingDelivered) {
  delegate_.requirement = "anything";
  ASSERT_TRUE(start(&refuseAll));
  auto client = connect();
  EXPECT_EQ(client->call(0, {std::string("x")}, 5s).status, Status::kInvalidated);
  EXPECT_TRUE(eventually([&] { return delegate_.ended == 1; }));
  EXPECT_EQ(delegate_.object->calls, 0);
}

TEST_F(ListenerTest, OnlyTheAdmittedProcessMaySpeakOnItsConnection) {
  delegate_.requirement = "anything";
  ASSERT_TRUE(start());
  auto client = connect();
  ASSERT_EQ(client->call(0, {std::string("parent")}, 5s).status, Status::kReplied);
  // A child shares the socket but is not the process that was checked.
  const Frame frame = *encodeCall(99, 0, {std::string("child")});
  const pid_t child = ::fork();
  if (child == 0) {
    const bool written = ::write(client->nativeHandle(), frame.data(), frame.size()) ==
                         static_cast<ssize_t>(frame.size());
    ::_exit(written ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(client->call(0, {std::string("parent")}, 5s).status, Status::kInvalidated);
  EXPECT_EQ(delegate_.object->calls, 1);
  EXPECT_TRUE(eventually([&] { return delegate_.ended == 1; }));
}

// A check that takes long (a huge executable to hash) holds up only the connection it is for.
TEST_F(ListenerTest, ASlowCheckDelaysNoAdmittedConnection) {
  delegate_.requirement = "anything";
  std::atomic<int> checks{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_TRUE(start([&](const PeerProcess&, const security::CompiledRequirement*) {
    if (++checks == 2) released.wait_for(10s);
    return std::string();
  }));
  auto first = connect();
  ASSERT_EQ(first->call(0, {std::string("one")}, 5s).status, Status::kReplied);
  std::thread secondCall([&] {
    auto second = connect();  // answers the hello, which comes once the check is over
    EXPECT_EQ(second->call(0, {std::string("two")}, 10s).status, Status::kReplied);
  });
  ASSERT_TRUE(eventually([&] { return checks == 2; }));
  EXPECT_EQ(first->call(0, {std::string("still")}, 5s).status, Status::kReplied);
  EXPECT_EQ(delegate_.object->calls, 2);  // nothing of the second peer before its check ends
  release.set_value();
  secondCall.join();
  EXPECT_EQ(delegate_.object->calls, 3);
}

// A peer that hangs up while its check waits its turn is dropped, and its check never runs.
TEST_F(ListenerTest, APendingCheckIsDroppedWhenItsPeerHangsUp) {
  delegate_.requirement = "anything";
  std::atomic<int> checks{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_TRUE(start([&](const PeerProcess&, const security::CompiledRequirement*) {
    if (++checks == 1) released.wait_for(10s);
    return std::string();
  }));
  std::thread first([&] { EXPECT_TRUE(connect()->connected()); });
  ASSERT_TRUE(eventually([&] { return checks == 1; }));
  ASSERT_TRUE(posix::connectUnix((dir_ / "svc").string()));  // and closed at once
  EXPECT_TRUE(eventually([&] { return delegate_.ended == 1; }));
  release.set_value();
  first.join();
  EXPECT_EQ(checks, 1);
}

TEST_F(ListenerTest, RefusedConnectionEndsWithoutAnswer) {
  delegate_.accept = false;
  ASSERT_TRUE(start());
  auto client = connect();
  EXPECT_EQ(client->call(0, {std::string("x")}, 5s).status, Status::kInvalidated);
  EXPECT_EQ(delegate_.object->calls, 0);
}

TEST_F(ListenerTest, EveryCallIsAnsweredExactlyOnce) {
  ASSERT_TRUE(start());
  auto client = connect();
  EXPECT_EQ(client->call(1, {}, 5s).status, Status::kNoReply);
  const auto twice = client->call(2, {}, 5s);
  ASSERT_EQ(twice.status, Status::kReplied);
  EXPECT_EQ(twice.values, (Values{true}));
  // A second answer of the previous call would have been taken for this one.
  EXPECT_EQ(client->call(0, {std::string("after")}, 5s).values, (Values{std::string("after")}));
}

// A peer that sends many calls and reads nothing for a while fills the socket: answers then wait
// in the connection and go out later, all of them, once each and in order.
TEST_F(ListenerTest, AnswersWaitForAFullSocketAndKeepTheirOrder) {
  ASSERT_TRUE(start());
  auto client = connect();
  const int fd = client->nativeHandle();
  constexpr int kCalls = 400;  // some 1.4 MB of answers: far more than a socket buffers
  auto text = [](int i) { return std::string(3500, static_cast<char>('a' + i % 26)); };
  std::thread writer([&] {
    for (int i = 0; i < kCalls; ++i) {
      const Frame frame = *encodeCall(static_cast<std::uint32_t>(i + 1), 3, {text(i)});
      if (::write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) return;
    }
  });
  // On a failed assertion the writer may be stuck in write(): ending the socket frees it.
  struct Join {
    std::thread& thread;
    int fd;
    ~Join() {
      ::shutdown(fd, SHUT_RDWR);
      thread.join();
    }
  } join{writer, fd};
  std::this_thread::sleep_for(200ms);

  Frame inbox;
  std::array<std::uint8_t, 65536> chunk{};
  int answered = 0;
  bool inOrder = true;
  while (answered < kCalls) {
    pollfd readable{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&readable, 1, 5000), 1) << "no answer after " << answered;
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    ASSERT_GT(n, 0) << "after " << answered << " answers";
    inbox.insert(inbox.end(), chunk.begin(), chunk.begin() + n);
    for (;;) {
      auto [malformed, answer] = takeFrame(inbox);
      ASSERT_FALSE(malformed);
      if (!answer) break;
      inOrder = inOrder && answer->kind == Kind::kReply &&
                answer->serial == static_cast<std::uint32_t>(answered + 1) &&
                answer->values == Values{text(answered)};
      ++answered;
    }
  }
  EXPECT_TRUE(inOrder);
  EXPECT_TRUE(inbox.empty());
  EXPECT_EQ(delegate_.object->calls, kCalls);
  EXPECT_EQ(client->call(0, {std::string("after")}, 5s).values, (Values{std::string("after")}));
}

TEST_F(ListenerTest, MalformedFramesEndOnlyTheirConnection) {
  ASSERT_TRUE(start());
  const struct {
    const char* what;
    Frame frame;
  } cases[] = {
      {"unknown operation", *encodeCall(1, 9, {})},
      {"wrong arguments", *encodeCall(1, 0, {true})},
      {"a reply", *encodeReply(1, {true})},
      {"oversized", Frame{0x00, 0x01, 0x00, 0x00, 1, 2, 3}},
      {"garbage", Frame{0, 0, 0, 3, 0xde, 0xad, 0xbe}},
  };
  auto bystander = connect();
  int ends = 0;
  for (const auto& c : cases) {
    auto client = connect();
    EXPECT_TRUE(client->sendRawAndAwaitClose(c.frame, 5s)) << c.what;
    EXPECT_TRUE(eventually([&] { return delegate_.ended == ends + 1; })) << c.what;
    ends = delegate_.ended;
  }
  EXPECT_EQ(bystander->call(0, {std::string("still")}, 5s).status, Status::kReplied);
  EXPECT_EQ(delegate_.object->calls, 1);
}

// A frame cut short, or a hello never answered, ends its connection after the time limit; a
// frame completed in time does not.
TEST_F(ListenerTest, UnfinishedFramesEndAfterTheTimeLimit) {
  frameTimeLimit_ = 300ms;
  ASSERT_TRUE(start());
  auto slow = connect();
  const Frame call = *encodeCall(1, 0, {std::string("slow")});
  ASSERT_EQ(::send(slow->nativeHandle(), call.data(), 5, 0), 5);
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(::send(slow->nativeHandle(), call.data() + 5, call.size() - 5, 0),
            static_cast<ssize_t>(call.size() - 5));
  EXPECT_EQ(slow->call(0, {std::string("fine")}, 5s).status, Status::kReplied);

  auto truncated = connect();
  EXPECT_TRUE(truncated->sendRawAndAwaitClose(Frame{0, 0, 0, 9, 1, 0}, 5s));

  const posix::UniqueFd socket = posix::connectUnix((dir_ / "svc").string());
  ASSERT_TRUE(socket);
  const int silent = socket.get();
  pollfd closed{silent, POLLIN, 0};
  std::array<std::uint8_t, kHelloFrameSize> hello{};
  ASSERT_EQ(::recv(silent, hello.data(), hello.size(), MSG_WAITALL),
            static_cast<ssize_t>(hello.size()));
  ASSERT_EQ(::poll(&closed, 1, 5000), 1);
  EXPECT_EQ(::recv(silent, hello.data(), 1, 0), 0);
  EXPECT_EQ(delegate_.object->calls, 2);
}

// Nothing a peer writes before it is greeted ever acts, even when that peer is then admitted:
// the first frame must answer the hello.
TEST_F(ListenerTest, BytesBeforeTheHandshakeNeverAct) {
  ASSERT_TRUE(start());
  const posix::UniqueFd socket = posix::connectUnix((dir_ / "svc").string());
  ASSERT_TRUE(socket);
  const int fd = socket.get();
  const Frame early = *encodeCall(1, 0, {std::string("early")});
  ASSERT_EQ(::send(fd, early.data(), early.size(), 0), static_cast<ssize_t>(early.size()));
  // Answering the hello afterwards comes too late.
  answerHello(fd, 5s);
  pollfd readable{fd, POLLIN, 0};
  std::uint8_t byte = 0;
  ASSERT_EQ(::poll(&readable, 1, 5000), 1);
  EXPECT_LE(::recv(fd, &byte, 1, 0), 0);  // closed (or reset), without an answer
  EXPECT_TRUE(eventually([&] { return delegate_.ended == 1; }));
  EXPECT_EQ(delegate_.object->calls, 0);
}

// One user's connections are bounded; the one past the bound is refused at once, and a
// connection freed makes room again.
TEST_F(ListenerTest, BoundsTheConnectionsOfOneUser) {
  maxPerUser_ = 3;
  ASSERT_TRUE(start());
  std::vector<std::unique_ptr<ClientConnection>> clients;
  clients.reserve(3);
  for (int i = 0; i < 3; ++i) clients.push_back(connect());
  for (auto& client : clients) ASSERT_TRUE(client->connected());
  EXPECT_FALSE(connect()->connected());
  clients.pop_back();
  EXPECT_TRUE(eventually([&] { return delegate_.ended == 1; }));
  EXPECT_EQ(connect()->call(0, {std::string("room")}, 5s).status, Status::kReplied);
}

TEST_F(ListenerTest, ReplacesAStaleSocketButNothingElse) {
  const auto path = dir_ / "svc";
  {
    const posix::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
    ASSERT_TRUE(posix::bindUnix(fd.get(), path.string()));  // bound, never listened on: stale
  }
  ASSERT_TRUE(start());
  EXPECT_EQ(connect()->call(0, {std::string("x")}, 5s).status, Status::kReplied);

  // A second listener must not steal a served name, nor replace a regular file.
  auto second = Listener::createForService("svc", {dir_.string(), nullptr});
  EXPECT_FALSE(second->resume());
  std::ofstream(dir_ / "plain") << "data";
  auto third = Listener::createForService("plain", {dir_.string(), nullptr});
  EXPECT_FALSE(third->resume());
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_ / "plain"));
  EXPECT_FALSE(Listener::createForService("../svc", {dir_.string(), nullptr})->resume());
}

}  // namespace
}  // namespace xpc
