// Connects the requirement language to signatures read from open executables. Compiled
// requirements are immutable; every function is safe on any thread.
#include "platform/security/requirement_check.h"

#include "platform/security/anchor.h"
#include "platform/security/signature.h"

namespace security {

// Decides whether an open executable meets a requirement. Compiling parses the text and loads the
// root certificates once. Evaluating locates the signature in the file, takes the blob's verdict
// from a small cache or works it out by full verification, and then compares the file's own hash
// with the digest the blob states. The cache is the only state that changes after compiling, and
// one mutex guards it.
std::shared_ptr<const CompiledRequirement> CompiledRequirement::compile(std::string_view text) {
  return compile(text, platformAnchorPath());
}

std::shared_ptr<const CompiledRequirement> CompiledRequirement::compile(
    std::string_view text, const std::string& anchorPath) {
  auto requirement = parseRequirement(text);
  if (!requirement) return nullptr;
  return std::make_shared<const CompiledRequirement>(std::move(*requirement),
                                                     loadAnchors(anchorPath));
}

std::optional<CompiledRequirement::BlobVerdict> CompiledRequirement::verdictForBlob(
    const std::string& blob) const {
  {
    // Held only for the lookup, so verifying one blob does not hold up other threads. Two threads
    // may then verify the same new blob, and emplace() below keeps the first result.
    std::lock_guard lock(mutex_);
    if (auto found = remembered_.find(blob); found != remembered_.end()) return found->second;
  }
  auto verified = verifySignatureBlob(blob);
  // A blob that fails verification is not remembered, so it is verified again next time.
  if (!verified) return std::nullopt;
  Signature signature{verified->statement.identifier, verified->statement.runtime,
                      std::move(verified->chain)};
  const BlobVerdict result{verified->statement.digest,
                           {satisfies(requirement_, signature, anchors_), signature.runtime}};
  std::lock_guard lock(mutex_);
  // The map is emptied rather than trimmed: with eight blobs held, the next one stored starts it
  // afresh.
  if (remembered_.size() >= kRememberedBlobs) remembered_.clear();
  remembered_.emplace(blob, result);
  return result;
}

CompiledRequirement::Verdict CompiledRequirement::evaluate(int executableFd) const {
  const Located located = locateSignature(executableFd);
  if (located.status != SignatureStatus::kSigned) return {};
  const auto blob = verdictForBlob(located.blob);
  if (!blob) return {};
  // The file's bytes are hashed every time: the blob vouches only for the bytes it names.
  const auto digest = digestPrefix(executableFd, located.signedSize);
  if (!digest || *digest != blob->digest) return {};
  return blob->verdict;
}

bool executableSatisfies(int executableFd, std::string_view requirementText) {
  const auto compiled = CompiledRequirement::compile(requirementText);
  return compiled && compiled->evaluate(executableFd).satisfied;
}

bool compileRequirement(std::string_view requirementText) {
  return parseRequirement(requirementText).has_value();
}

}  // namespace security
