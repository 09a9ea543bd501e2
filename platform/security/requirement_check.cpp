// Connects the requirement language to signatures read from open executables.
// Stateless; safe on any thread.
#include "platform/security/requirement_check.h"

#include "platform/security/anchor.h"
#include "platform/security/requirement_language.h"
#include "platform/security/signature.h"

namespace security {

bool executableSatisfies(int executableFd, std::string_view requirementText) {
  auto requirement = parseRequirement(requirementText);
  if (!requirement) return false;
  Signature signature;
  if (readSignature(executableFd, &signature) != SignatureStatus::kSigned) return false;
  return satisfies(*requirement, signature, loadAnchors(platformAnchorPath()));
}

bool compileRequirement(std::string_view requirementText) {
  return parseRequirement(requirementText).has_value();
}

}  // namespace security
