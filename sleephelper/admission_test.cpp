// Admission: what the delegate does to a connection, in which order, and that both end
// notifications of an admitted connection reach the hold's end step, which acts once.
#include "sleephelper/admission.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "sleephelper/hold_test_fixture.h"
#include "sleephelper/session.h"

namespace sleephelper {
namespace {

// Records what the delegate does to it; at resume() it looks at the hold's sessions from the
// hold's queue.
class FakeConnection : public xpc::Connection {
 public:
  explicit FakeConnection(Hold& hold) : hold_(hold) {}

  void setCodeSigningRequirement(std::string r) override { requirement = std::move(r); }
  void setExportedInterface(xpc::InterfaceRef i) override { interface = std::move(i); }
  void setExportedObject(std::shared_ptr<xpc::ExportedObject> o) override { object = std::move(o); }
  void setInvalidationHandler(std::function<void()> h) override { invalidation = std::move(h); }
  void setInterruptionHandler(std::function<void()> h) override { interruption = std::move(h); }
  void resume() override {
    // Anything queued before resume() has run once this sync returns.
    hold_.queue().sync([this] { sessionKnownAtResume = hold_.sessions().count(session()) == 1; });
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

 private:
  Hold& hold_;
};

class AdmissionTest : public HoldFixture {
 protected:
  std::shared_ptr<FakeConnection> connection() { return std::make_shared<FakeConnection>(hold_); }
  bool accept(Delegate& delegate, const std::shared_ptr<FakeConnection>& connection) {
    auto listener = xpc::Listener::createForService("unused");
    return delegate.shouldAcceptNewConnection(*listener, connection);
  }
};

TEST_F(AdmissionTest, WithoutARequirementEveryoneIsRefusedUntouched) {
  Delegate delegate(hold_, std::nullopt);
  auto refused = connection();
  EXPECT_FALSE(accept(delegate, refused));
  EXPECT_FALSE(refused->requirement || refused->object || refused->resumed);
  EXPECT_TRUE(sessions().empty());
}

TEST_F(AdmissionTest, AcceptedConnectionIsBoundToANewSessionKnownBeforeResume) {
  const std::string requirement = "identifier \"com.kvr.vantorel\" and certificate leaf = H\"00\"";
  Delegate delegate(hold_, requirement);
  auto first = connection();
  auto second = connection();
  ASSERT_TRUE(accept(delegate, first));
  ASSERT_TRUE(accept(delegate, second));
  EXPECT_EQ(first->requirement, requirement);
  EXPECT_EQ(first->interface, sleepHelperInterface());
  ASSERT_TRUE(first->session());
  EXPECT_NE(first->session(), second->session());
  EXPECT_TRUE(first->resumed);
  EXPECT_TRUE(first->sessionKnownAtResume);
  ASSERT_TRUE(first->invalidation && first->interruption);
}

TEST_F(AdmissionTest, BothEndNotificationsActOnce) {
  Delegate delegate(hold_, "r");
  auto admitted = connection();
  ASSERT_TRUE(accept(delegate, admitted));
  const SessionRef session = admitted->session();
  // Another holder keeps the restore out of this test.
  auto other = newSession();
  setSleepDisabled(session, true);
  setSleepDisabled(other, true);
  admitted->interruption();
  admitted->invalidation();
  EXPECT_EQ(sessions().count(session), 0u);
  EXPECT_EQ(holders(), std::set<SessionRef>{other});
  EXPECT_TRUE(on());
}

}  // namespace
}  // namespace sleephelper
