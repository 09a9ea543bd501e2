// Checks an executable against a code-signing requirement. This is what a connection boundary
// calls to decide whether a peer may talk to a service: the peer's executable is passed as an
// open file descriptor (for example /proc/PID/exe opened through the peer's pidfd), so the check
// reads exactly the file the peer runs and never re-opens anything by path.
//
// A requirement is compiled once, together with the root certificates that `anchor apple
// generic` accepts, and then evaluated against any number of executables. Any thread may
// evaluate a compiled requirement at any time.
//
// Every evaluation hashes the executable's signed bytes. What a signature blob vouches for, and
// whether that satisfies the requirement, depends on the blob's bytes alone, so the verdicts of
// the last few distinct blobs are remembered: a client connecting again costs the hash, not the
// certificate and CMS work again.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/security/openssl_ptr.h"
#include "platform/security/requirement_language.h"
#include "platform/security/signature.h"

namespace security {

class CompiledRequirement {
 public:
  // Nothing when the text does not compile. The anchors are read from `anchorPath` now, once;
  // the default is the platform's own root (anchor.h).
  static std::shared_ptr<const CompiledRequirement> compile(std::string_view text);
  static std::shared_ptr<const CompiledRequirement> compile(std::string_view text,
                                                            const std::string& anchorPath);

  // What an executable's signature says, for the checks that depend on it.
  struct Verdict {
    bool satisfied = false;  // signed, intact, and every clause holds
    bool runtime = false;    // signed with the hardened runtime option
  };
  // Reads and hashes the file behind `executableFd` (with pread(); its offset is left alone and
  // it stays open). Not satisfied for an unsigned, damaged or non-matching executable.
  Verdict evaluate(int executableFd) const;

  CompiledRequirement(Requirement requirement, CertificateList anchors)
      : requirement_(std::move(requirement)), anchors_(std::move(anchors)) {}

 private:
  static constexpr std::size_t kRememberedBlobs = 8;
  struct BlobVerdict {
    Sha256 digest{};  // of the signed bytes, as the blob states it
    Verdict verdict;
  };
  std::optional<BlobVerdict> verdictForBlob(const std::string& blob) const;

  const Requirement requirement_;
  const CertificateList anchors_;
  mutable std::mutex mutex_;
  mutable std::map<std::string, BlobVerdict> remembered_;  // blob bytes -> verdict
};

// True when `requirementText` compiles and the executable behind `executableFd` satisfies it.
// Compiles the text and reads the anchors on every call: for one-off checks.
bool executableSatisfies(int executableFd, std::string_view requirementText);

// True when `requirementText` is a well-formed requirement. Safe on arbitrary bytes.
bool compileRequirement(std::string_view requirementText);

}  // namespace security
