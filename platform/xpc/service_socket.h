// The listening socket of a named service: taken over from systemd socket activation, or bound
// by the process itself. Internal to the xpc layer; called once per listener, on any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/xpc/peer.h"

namespace xpc {

// True for a service name that is one plain path component.
bool isValidServiceName(std::string_view name);

struct ServiceSocket {
  posix::UniqueFd fd;  // a listening AF_UNIX stream socket, close-on-exec; empty on failure
  std::string error;   // why there is none
  bool activated = false;
  // Whether reads are stamped with a pidfd of their writer too (SO_PASSPIDFD): where the kernel
  // cannot, writers are known by pid alone.
  bool stampsPidfds = false;
};

// The socket comes with SO_PASSCRED set, and SO_PASSPIDFD where the kernel has it, so that every
// read names the process that wrote. Accepted connections inherit both, which spares two system
// calls per connection.
ServiceSocket openServiceSocket(const std::string& path);

// Sets SO_PASSCRED on a socket; false on failure.
bool enableSenderCredentials(int fd);

}  // namespace xpc
