// The C interface of code_signing.h and common_digest.h over the signature format and the
// requirement language. Objects are immutable once created, so they may be shared between
// threads; only their reference counts change, atomically.
#include "platform/security/code_signing.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/unique_fd.h"
#include "platform/security/common_digest.h"
#include "platform/security/requirement_language.h"
#include "platform/security/sec_ptr.h"
#include "platform/security/signature.h"

// Every object begins with this base, so SecRetain/SecRelease work on any of them.
struct SecObject {
  // SecRelease deletes through a SecObject pointer, so the destructor has to be virtual for each
  // derived type's members to be freed.
  virtual ~SecObject() = default;
  // Starts at 1 for the reference handed to the caller, so a new object is not retained before it
  // is returned.
  std::atomic<long> references{1};
};

struct SecOpaqueCode : SecObject {
  explicit SecOpaqueCode(posix::UniqueFd descriptor) : fd(std::move(descriptor)) {}
  posix::UniqueFd fd;
};

struct SecOpaqueStaticCode : SecObject {
  explicit SecOpaqueStaticCode(posix::UniqueFd descriptor) : fd(std::move(descriptor)) {}
  posix::UniqueFd fd;
};

struct SecOpaqueCertificate : SecObject {
  explicit SecOpaqueCertificate(security::X509Ptr x509) : certificate(std::move(x509)) {}
  security::X509Ptr certificate;
};

struct SecOpaqueSigningInfo : SecObject {
  bool isSigned = false;
  std::string identifier;
  std::string teamIdentifier;  // empty when none or not requested
  // Each entry holds a reference of its own, dropped with this object; a certificate that a caller
  // has retained outlives it.
  std::vector<SecPtr<SecCertificateRef>> certificates;
};

struct SecOpaqueData : SecObject {
  std::vector<uint8_t> bytes;
};

struct SecOpaqueRequirement : SecObject {
  explicit SecOpaqueRequirement(security::Requirement compiled)
      : requirement(std::move(compiled)) {}
  security::Requirement requirement;
};

namespace {

constexpr const char* kSelfExecutable = "/proc/self/exe";

// A cast from void* adjusts no address, so SecObject must stay the first base of every type here.
// Const is dropped because even a const handle changes the reference count.
SecObject* objectOf(SecTypeRef object) {
  return static_cast<SecObject*>(const_cast<void*>(object));
}

// Runs `body`, turning an allocation failure into a status: nothing escapes the C interface.
template <typename Body>
OSStatus guarded(Body body) noexcept {
  try {
    return body();
  } catch (...) {
    // Catches everything, so any exception from the body, not just a failed allocation, is
    // reported as this status.
    return errSecCSNoMemory;
  }
}

// Opens the file now, so later steps work on the descriptor and still reach the same file if the
// path is replaced or removed meanwhile. The output is written only on success.
OSStatus openCode(const char* path, SecCodeRef* code) {
  posix::UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return errSecCSUnreadable;
  *code = new SecOpaqueCode(std::move(fd));
  return errSecSuccess;
}

// Fills the information from a verified signature.
void describe(const security::Signature& signature, bool withSigningInformation,
              SecOpaqueSigningInfo& info) {
  info.isSigned = true;
  info.identifier = signature.identifier;
  if (!withSigningInformation) return;
  info.teamIdentifier = security::teamIdentifierOf(signature.certificates.front().get());
  // The signature is a local of the caller and goes when that returns, so each certificate object
  // gets an X509Ptr of its own. The chain's order is kept.
  for (const auto& certificate : signature.certificates) {
    info.certificates.emplace_back(new SecOpaqueCertificate(security::retain(certificate.get())));
  }
}

}  // namespace

extern "C" {

SecTypeRef SecRetain(SecTypeRef object) {
  // Relaxed order is enough: the caller already holds a reference, so the object cannot be deleted
  // during the increment.
  if (object != nullptr) objectOf(object)->references.fetch_add(1, std::memory_order_relaxed);
  return object;
}

void SecRelease(SecTypeRef object) {
  if (object == nullptr) return;
  SecObject* target = objectOf(object);
  // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
  // Acquire-release order makes other threads' use of the object, up to their own releases, happen
  // before the delete.
  if (target->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete target;
}

OSStatus SecCodeCopySelf(SecCSFlags flags, SecCodeRef* self) {
  if (flags != 0 || self == nullptr) return errSecCSParameter;
  return guarded([&] { return openCode(kSelfExecutable, self); });
}

OSStatus SecCodeCreateWithPath(const char* path, SecCSFlags flags, SecCodeRef* code) {
  if (flags != 0 || path == nullptr || code == nullptr) return errSecCSParameter;
  return guarded([&] { return openCode(path, code); });
}

OSStatus SecCodeCopyStaticCode(SecCodeRef code, SecCSFlags flags, SecStaticCodeRef* staticCode) {
  if (flags != 0 || code == nullptr || staticCode == nullptr) return errSecCSParameter;
  return guarded([&] {
    // The duplicate refers to the same open file, and each object closes its own descriptor, so
    // code may be released before staticCode. A failed duplication, such as too many open
    // descriptors, also gives errSecCSUnreadable.
    posix::UniqueFd fd(fcntl(code->fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!fd) return errSecCSUnreadable;
    *staticCode = new SecOpaqueStaticCode(std::move(fd));
    return errSecSuccess;
  });
}

OSStatus SecCodeCopySigningInformation(SecStaticCodeRef code, SecCSFlags flags,
                                       SecSigningInformationRef* information) {
  // Clears the one known flag and refuses whatever remains: 0 and 2 leave 0 and pass, while 1 and
  // 3 leave 1.
  if ((flags & ~SecCSFlags{kSecCSSigningInformation}) != 0 || code == nullptr ||
      information == nullptr) {
    return errSecCSParameter;
  }
  return guarded([&] {
    security::Signature signature;
    // Owned by a unique_ptr until release(), so the failing returns below and an exception from
    // describe() free it and leave the caller's output untouched.
    auto info = std::make_unique<SecOpaqueSigningInfo>();
    switch (security::readSignature(code->fd.get(), &signature)) {
      case security::SignatureStatus::kSigned:
        describe(signature, (flags & kSecCSSigningInformation) != 0, *info);
        break;
      case security::SignatureStatus::kUnsigned:
        break;
      case security::SignatureStatus::kDamaged:
        return errSecCSSignatureFailed;
      case security::SignatureStatus::kUnreadable:
        return errSecCSUnreadable;
    }
    *information = info.release();
    return errSecSuccess;
  });
}

const char* SecSigningInformationGetIdentifier(SecSigningInformationRef information) {
  if (information == nullptr || !information->isSigned) return nullptr;
  return information->identifier.c_str();
}

const char* SecSigningInformationGetTeamIdentifier(SecSigningInformationRef information) {
  if (information == nullptr || information->teamIdentifier.empty()) return nullptr;
  return information->teamIdentifier.c_str();
}

size_t SecSigningInformationGetCertificateCount(SecSigningInformationRef information) {
  return information == nullptr ? 0 : information->certificates.size();
}

SecCertificateRef SecSigningInformationGetCertificateAtIndex(SecSigningInformationRef information,
                                                             size_t index) {
  if (information == nullptr || index >= information->certificates.size()) return nullptr;
  return information->certificates[index].get();
}

SecDataRef SecCertificateCopyData(SecCertificateRef certificate) {
  if (certificate == nullptr) return nullptr;
  try {
    // With a null output, i2d_X509 only reports the encoded size, which sizes the buffer for the
    // second call.
    int length = i2d_X509(certificate->certificate.get(), nullptr);
    if (length <= 0) return nullptr;
    auto data = std::make_unique<SecOpaqueData>();
    data->bytes.resize(static_cast<size_t>(length));
    // i2d_X509 moves the pointer it is given past the bytes written, so it gets a copy.
    unsigned char* cursor = data->bytes.data();
    if (i2d_X509(certificate->certificate.get(), &cursor) != length) return nullptr;
    return data.release();
  } catch (...) {
    return nullptr;
  }
}

const uint8_t* SecDataGetBytePtr(SecDataRef data) {
  return data == nullptr ? nullptr : data->bytes.data();
}

size_t SecDataGetLength(SecDataRef data) {
  return data == nullptr ? 0 : data->bytes.size();
}

OSStatus SecRequirementCreateWithString(const char* text, SecCSFlags flags,
                                        SecRequirementRef* requirement) {
  if (flags != 0 || text == nullptr || requirement == nullptr) return errSecCSParameter;
  return guarded([&] {
    auto compiled = security::parseRequirement(text);
    if (!compiled) return errSecCSReqInvalid;
    *requirement = new SecOpaqueRequirement(std::move(*compiled));
    return errSecSuccess;
  });
}

unsigned char* CC_SHA1(const void* data, CC_LONG len, unsigned char* md) {
  // Null data is accepted only with a zero length, which yields the digest of empty input.
  if (md == nullptr || (data == nullptr && len != 0)) return nullptr;
  unsigned int length = 0;
  if (EVP_Digest(data, len, md, &length, EVP_sha1(), nullptr) != 1) return nullptr;
  return md;
}

}  // extern "C"
