// What the daemon's clients need to talk to it, and nothing else: the service name and the
// operation numbers of its protocol on the wire. Header-only, so that clients include it without
// linking any of the daemon.
//
//   setSleepDisabled (bool) -> bool       holds (true) or releases (false) sleep disabled
//   ping () -> bool                        keep-alive; whether sleep is disabled by the daemon
//   status () -> bool, string              the system setting and the status text
#pragma once

#include <cstdint>

namespace sleephelper {

// The name the daemon listens under (the socket /run/xpc/NAME).
inline constexpr const char* kServiceName = "com.kvr.vantorel.sleephelper";

// Operation numbers on the wire: the order of the protocol's methods.
enum class SleepHelperOp : std::uint16_t { kSetSleepDisabled = 0, kPing = 1, kStatus = 2 };

}  // namespace sleephelper
