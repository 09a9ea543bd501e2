// Connects the requirement language to signatures read from open executables. Compiled
// requirements are immutable; every function is safe on any thread.
#include "platform/security/requirement_check.h"

#include "platform/security/anchor.h"
#include "platform/security/signature.h"

namespace security {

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

CompiledRequirement::Verdict CompiledRequirement::evaluate(int executableFd) const {
  Signature signature;
  if (readSignature(executableFd, &signature) != SignatureStatus::kSigned) return {};
  return {satisfies(requirement_, signature, anchors_), signature.runtime};
}

bool executableSatisfies(int executableFd, std::string_view requirementText) {
  const auto compiled = CompiledRequirement::compile(requirementText);
  return compiled && compiled->evaluate(executableFd).satisfied;
}

bool compileRequirement(std::string_view requirementText) {
  return parseRequirement(requirementText).has_value();
}

}  // namespace security
