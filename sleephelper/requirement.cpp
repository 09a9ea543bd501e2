// The client requirement built from the daemon's own signature. Runs once, on the main thread,
// during start-up; it keeps no state and releases every code-signing object it obtains.
#include "sleephelper/requirement.h"

#include <cstdint>

#include "platform/foundation/hex.h"
#include "platform/security/code_signing.h"
#include "platform/security/common_digest.h"
#include "platform/security/sec_ptr.h"

namespace sleephelper {
namespace {

// The running code, its code on disk and its signing information, in that order; nothing when
// any step fails. The code and static code objects are released on the way out.
SecPtr<SecSigningInformationRef> copySigningInformation(const char* executablePath) {
  SecCodeRef code = nullptr;
  OSStatus status = executablePath != nullptr ? SecCodeCreateWithPath(executablePath, 0, &code)
                                              : SecCodeCopySelf(0, &code);
  SecPtr<SecCodeRef> codeOwner(status == errSecSuccess ? code : nullptr);
  if (!codeOwner) return nullptr;

  SecStaticCodeRef staticCode = nullptr;
  status = SecCodeCopyStaticCode(code, 0, &staticCode);
  SecPtr<SecStaticCodeRef> staticCodeOwner(status == errSecSuccess ? staticCode : nullptr);
  if (!staticCodeOwner) return nullptr;

  SecSigningInformationRef information = nullptr;
  status = SecCodeCopySigningInformation(staticCode, kSecCSSigningInformation, &information);
  return SecPtr<SecSigningInformationRef>(status == errSecSuccess ? information : nullptr);
}

// The SHA-1 of the certificate's DER bytes as 40 lowercase hex digits; nothing when the bytes
// cannot be copied.
std::optional<std::string> leafHash(SecCertificateRef leaf) {
  SecPtr<SecDataRef> der(SecCertificateCopyData(leaf));
  if (!der || SecDataGetLength(der.get()) > UINT32_MAX) return std::nullopt;
  unsigned char digest[CC_SHA1_DIGEST_LENGTH];
  if (CC_SHA1(SecDataGetBytePtr(der.get()), static_cast<CC_LONG>(SecDataGetLength(der.get())),
              digest) == nullptr) {
    return std::nullopt;
  }
  return foundation::toHex(digest);
}

// The requirement text for a signature: the team form when the signer has a team identifier,
// else the form pinning the leaf certificate; nothing when neither applies.
std::optional<std::string> textFor(SecSigningInformationRef information) {
  const char* team = SecSigningInformationGetTeamIdentifier(information);
  if (team != nullptr && team[0] != '\0') {
    // The team identifier is written as it stands; one that does not fit in the quotes makes a
    // text that does not compile, and the caller then refuses everyone.
    return std::string("identifier \"") + kClientIdentifier +
           "\" and anchor apple generic and certificate leaf[subject.OU] = \"" + team + "\"";
  }
  if (SecSigningInformationGetCertificateCount(information) == 0) return std::nullopt;
  auto hash = leafHash(SecSigningInformationGetCertificateAtIndex(information, 0));
  if (!hash) return std::nullopt;
  return std::string("identifier \"") + kClientIdentifier + "\" and certificate leaf = H\"" +
         *hash + "\"";
}

bool compiles(const std::string& text) {
  SecRequirementRef requirement = nullptr;
  OSStatus status = SecRequirementCreateWithString(text.c_str(), 0, &requirement);
  SecPtr<SecRequirementRef> owner(status == errSecSuccess ? requirement : nullptr);
  return status == errSecSuccess;
}

}  // namespace

std::optional<std::string> buildRequirement(const char* executablePath) {
  std::optional<std::string> text;
  if (auto information = copySigningInformation(executablePath)) text = textFor(information.get());
  if (text && !compiles(*text)) text.reset();
  return text;
}

}  // namespace sleephelper
