// The client requirement: built once at start-up from the daemon's own code signature, before
// the listener starts, and only read afterwards (the admission delegate keeps it). Clients must
// carry the identifier "com.kvr.vantorel" and be signed by the daemon's own signer.
#pragma once

#include <optional>
#include <string>

namespace sleephelper {

inline constexpr const char* kClientIdentifier = "com.kvr.vantorel";

// The requirement text, or nothing when the daemon's signature is missing, damaged, has neither
// a team identifier nor a certificate, or yields a text that does not compile.
// `executablePath` names the program whose signature is read; the default (nullptr) is the
// running daemon itself. Tests pass signed files.
[[nodiscard]] std::optional<std::string> buildRequirement(const char* executablePath = nullptr);

}  // namespace sleephelper
