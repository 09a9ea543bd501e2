// Admission and the connection end step: what the delegate does to a connection, in which
// order, and that the end of a connection releases its hold once.
#include "sleephelper/admission.h"

#include <gtest/gtest.h>

#include "sleephelper/session.h"
#include "sleephelper/session_test_fixture.h"

namespace sleephelper {
namespace {

// Records what the delegate does to it; at resume() it looks at gSessions from gQueue.
class FakeConnection : public xpc::Connection {
 public:
  void setCodeSigningRequirement(std::string r) override { requirement = std::move(r); }
  void setExportedInterface(xpc::InterfaceRef i) override { interface = std::move(i); }
  void setExportedObject(std::shared_ptr<xpc::ExportedObject> o) override { object = std::move(o); }
  void setInvalidationHandler(std::function<void()> h) override { invalidation = std::move(h); }
  void setInterruptionHandler(std::function<void()> h) override { interruption = std::move(h); }
  void resume() override {
    // Anything queued before resume() has run once this sync returns.
    gQueue->sync([this] { sessionKnownAtResume = gSessions.count(session()) == 1; });
    resumed = true;
  }
  void invalidate() override {}
  pid_t processIdentifier() const override { return -1; }

  SessionRef session() const { return std::dynamic_pointer_cast<Session>(object); }

  std::optional<std::string> requirement;
  xpc::InterfaceRef interface;
  std::shared_ptr<xpc::ExportedObject> object;
  std::function<void()> invalidation, interruption;
  bool resumed = false;
  bool sessionKnownAtResume = false;
};

class AdmissionTest : public ProtocolFixture {
 protected:
  void TearDown() override {
    gRequirement.reset();
    ProtocolFixture::TearDown();
  }
  bool accept(const std::shared_ptr<FakeConnection>& connection) {
    auto listener = xpc::Listener::createForService("unused");
    return delegate_.shouldAcceptNewConnection(*listener, connection);
  }
  void endConnectionOnQueue(const SessionRef& session) {
    onQueue([&] { endConnection(session, seams_); });
  }
  Delegate delegate_;
};

TEST_F(AdmissionTest, WithoutARequirementEveryoneIsRefusedUntouched) {
  gRequirement.reset();
  auto connection = std::make_shared<FakeConnection>();
  EXPECT_FALSE(accept(connection));
  EXPECT_FALSE(connection->requirement || connection->object || connection->resumed);
  gQueue->sync([] {});
  EXPECT_TRUE(gSessions.empty());
}

TEST_F(AdmissionTest, AcceptedConnectionIsBoundToANewSessionKnownBeforeResume) {
  gRequirement = "identifier \"com.kvr.vantorel\" and certificate leaf = H\"00\"";
  auto first = std::make_shared<FakeConnection>();
  auto second = std::make_shared<FakeConnection>();
  ASSERT_TRUE(accept(first));
  ASSERT_TRUE(accept(second));
  EXPECT_EQ(first->requirement, gRequirement);
  EXPECT_EQ(first->interface, sleepHelperInterface());
  ASSERT_TRUE(first->session());
  EXPECT_NE(first->session(), second->session());
  EXPECT_TRUE(first->resumed);
  EXPECT_TRUE(first->sessionKnownAtResume);
  ASSERT_TRUE(first->invalidation && first->interruption);
}

TEST_F(AdmissionTest, BothEndNotificationsActOnce) {
  gRequirement = "r";
  auto connection = std::make_shared<FakeConnection>();
  ASSERT_TRUE(accept(connection));
  const SessionRef session = connection->session();
  // Another holder keeps the production restore out of this test.
  auto other = newSession();
  gQueue->sync([&] {
    gHolders.insert(session);
    gHolders.insert(other);
  });
  connection->interruption();
  connection->invalidation();
  gQueue->sync([] {});
  EXPECT_EQ(gSessions.count(session), 0u);
  EXPECT_EQ(gHolders, std::set<SessionRef>{other});
}

TEST_F(AdmissionTest, EndOfTheLastHolderRestoresOnce) {
  auto a = newSession(), b = newSession();
  setSleepDisabled(a, true);
  setSleepDisabled(b, true);
  endConnectionOnQueue(a);
  EXPECT_EQ(gFakePower.sleepDisabled(), true);  // b still holds
  endConnectionOnQueue(b);
  EXPECT_EQ(gFakePower.sleepDisabled(), false);
  EXPECT_FALSE(std::filesystem::exists(markerPath()));
  EXPECT_TRUE(gSessions.empty() && gHolders.empty());

  // A late second notification finds nothing to do, even with a marker back in place.
  std::ofstream(markerPath()) << "1\n";
  gFakePower.copyCalls = 0;
  gFakePower.setCalls.clear();
  endConnectionOnQueue(b);
  EXPECT_TRUE(gFakePower.setCalls.empty());
  EXPECT_EQ(gFakePower.copyCalls, 0);
  EXPECT_TRUE(std::filesystem::exists(markerPath()));
}

}  // namespace
}  // namespace sleephelper
