// The code-signing check of a connecting peer; see codeSigningCheck() in connection.h. Stateless;
// runs on a listener's check queue.
#include <sys/stat.h>

#include "platform/security/running_code.h"
#include "platform/xpc/connection.h"

namespace xpc {

std::string codeSigningCheck(const PeerProcess& peer,
                             const security::CompiledRequirement* requirement) {
  if (requirement == nullptr) return "the requirement does not compile";
  if (!peer.procDir || !peer.executable || !peer.maps || !peer.pagemap) {
    return "the peer's executable is unknown";
  }
  // The file is judged through the descriptor about to be hashed, before it is hashed: what a
  // user could have written, or a file too large for a client, is never read at all.
  struct stat file {};
  if (::fstat(peer.executable.get(), &file) != 0) return "the peer's executable is unreadable";
  if (auto problem = security::executableFileProblem(file); !problem.empty()) return problem;
  if (auto problem = security::namespaceProblem(peer.procDir.get()); !problem.empty()) {
    return problem;
  }
  const auto verdict = requirement->evaluate(peer.executable.get());
  if (!verdict.satisfied) return "the executable does not satisfy the requirement";
  // A signed program that its user may debug, or whose memory its user may open before it
  // protects itself, would carry anyone's code under the signature.
  if (!verdict.runtime) return "the executable is not signed with the hardened runtime";
  if (auto problem = security::unreadableExecutableProblem(file); !problem.empty()) {
    return problem;
  }
  // Last, so that what runs in the peer is judged as late as possible before it is admitted.
  return security::runningCodeProblem(
      {peer.procDir.get(), peer.maps.get(), peer.pagemap.get(), peer.executable.get()}, file, true);
}

}  // namespace xpc
