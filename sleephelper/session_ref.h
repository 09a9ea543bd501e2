// How the hold, the holders reply and the logind lock refer to a session: by a shared handle to
// the exported object of its connection (session.h), which is also its identity in their sets.
#pragma once

#include <memory>

namespace sleephelper {

class Session;
using SessionRef = std::shared_ptr<Session>;

}  // namespace sleephelper
