// Who may talk to the daemon: the listener's delegate, which admits a connection or refuses it.
//
// Delegate runs on the listener's queue. It reads only the requirement it was built with (fixed at
// start-up, before the listener starts) and reaches the hold only through blocks queued on the
// hold's queue: the session's opening, and its end when the connection ends.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/xpc/listener.h"

namespace sleephelper {

class Hold;

class Delegate final : public xpc::ListenerDelegate {
 public:
  // `requirement` is the client requirement built at start-up; without one everyone is refused.
  // `hold` must outlive the delegate and every connection it admits.
  Delegate(Hold& hold, std::optional<std::string> requirement)
      : hold_(hold), requirement_(std::move(requirement)) {}

  // Refuses everyone when the daemon has no requirement; otherwise imposes it, ties the
  // connection to a new Session whose end is the hold's end step, and resumes it.
  bool shouldAcceptNewConnection(xpc::Listener& listener,
                                 const std::shared_ptr<xpc::Connection>& connection) override;

 private:
  Hold& hold_;
  const std::optional<std::string> requirement_;
};

}  // namespace sleephelper
