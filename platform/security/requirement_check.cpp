// Connects the requirement language to signatures read from open executables.
// Stateless; safe on any thread.
#include "platform/security/requirement_check.h"

namespace security {

bool executableSatisfies(int executableFd, std::string_view requirementText) {
  // Refuses everything until the evaluator is in place.
  return false;
}

bool compileRequirement(std::string_view requirementText) { return false; }

}  // namespace security
