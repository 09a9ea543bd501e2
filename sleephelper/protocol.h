// What the daemon's clients need to talk to it, and nothing else: the service name, the operation
// numbers of its protocol on the wire, and the format of their replies. Header-only, so that
// clients include it without linking any of the daemon.
//
//   setSleepDisabled (bool) -> bool       holds (true) or releases (false) sleep disabled
//   ping () -> bool                        keep-alive; whether sleep is disabled by the daemon
//   status () -> bool, string              the system setting and the status text
//   holders () -> string                   who holds sleep disabled now (format below)
//
// The holders reply is text, one line per item, each ended by a line feed:
//   COUNT                                   how many sessions hold, in decimal
//   PID UID SINCE PROGRAM                   one line per holder, oldest hold first, at most
//                                           kMaxListedHolders of them
// PID and UID are the client's process and user as the kernel recorded them when it connected
// (-1 when unknown), SINCE the hold's start in whole seconds since the Unix epoch, PROGRAM the
// path of the client's executable as the daemon saw it (at most kMaxProgramBytes bytes, control
// characters replaced by '?', "-" when unknown); the program is last, so it may hold spaces.
// With more than kMaxListedHolders holders, COUNT says how many lines were left out. The reply
// always fits one frame.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sleephelper {

// The name the daemon listens under (the socket /run/xpc/NAME).
inline constexpr const char* kServiceName = "com.kvr.vantorel.sleephelper";

// Operation numbers on the wire: the order of the protocol's methods. New operations are added at
// the end; the numbers of the others never change.
enum class SleepHelperOp : std::uint16_t {
  kSetSleepDisabled = 0,
  kPing = 1,
  kStatus = 2,
  kHolders = 3,
};

// Bounds of the holders reply: 16 lines of at most 11 + 11 + 21 + 160 bytes stay well inside a
// frame's 4 KiB.
inline constexpr std::size_t kMaxListedHolders = 16;
inline constexpr std::size_t kMaxProgramBytes = 160;

}  // namespace sleephelper
