// Finding, reading and verifying the signature appended to an executable (layout in
// signature.h). Stateless; safe on any thread. Every OpenSSL error left on this thread's error
// queue by a failed check is cleared before returning, so callers see only the result value.
#include "platform/security/signature.h"

#include <openssl/err.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/posix/file_io.h"

namespace security {
namespace {

// Control runs backwards from the end of a file: readSignature() has locateSignature() find the
// trailer and load the blob in front of it, verifySignatureBlob() checks that blob on its own, and
// digestPrefix() then ties the result to the bytes before it. Inside the blob check, verifyCms()
// yields content and chain, and chainDigest() must reproduce the chain digest the content states.
// The trailer's last eight bytes are this magic, whose final byte is the number 1, not a
// character; encodeTrailer() and locateSignature() must agree on it.
constexpr unsigned char kMagic[8] = {'V', 'T', 'C', 'O', 'D', 'E', 'S', 1};

// Works by scope: declared first in a function, it is destroyed last, so it also clears errors
// raised on early returns.
struct ErrorQueueCleaner {
  ~ErrorQueueCleaner() { ERR_clear_error(); }
};

struct SignerStackFree {
  // CMS_get0_signers() returns a new stack of borrowed certificates: free the stack only.
  void operator()(STACK_OF(X509) * stack) const { sk_X509_free(stack); }
};

struct VerifiedCms {
  std::string content;
  CertificateList chain;
};

// Parses the blob as a CMS SignedData with one signer and checks the signature over its
// content with the signer certificate's key (the signer's trust is not checked here).
std::optional<VerifiedCms> verifyCms(const std::string& blob) {
  const auto* cursor = reinterpret_cast<const unsigned char*>(blob.data());
  CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(blob.size())));
  // Parsing moves the cursor past what it consumed. It must stop exactly at the end: a 1000-byte
  // blob whose DER ends after 990 bytes is refused.
  if (!cms || cursor != reinterpret_cast<const unsigned char*>(blob.data()) + blob.size()) {
    return std::nullopt;
  }
  if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) return std::nullopt;
  STACK_OF(CMS_SignerInfo)* signerInfos = CMS_get0_SignerInfos(cms.get());
  // With exactly one signer there is no doubt whose key vouches for the content or which
  // certificate is the leaf.
  if (signerInfos == nullptr || sk_CMS_SignerInfo_num(signerInfos) != 1) return std::nullopt;

  BioPtr content(BIO_new(BIO_s_mem()));
  if (!content || CMS_verify(cms.get(), nullptr, nullptr, nullptr, content.get(),
                             CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) != 1) {
    return std::nullopt;
  }
  // The signers are known only after CMS_verify() has succeeded, so this cannot move above it.
  std::unique_ptr<STACK_OF(X509), SignerStackFree> signers(CMS_get0_signers(cms.get()));
  X509StackPtr certificates(CMS_get1_certs(cms.get()));
  if (!signers || sk_X509_num(signers.get()) != 1 || !certificates) return std::nullopt;
  CertificateList candidates;
  for (int i = 0; i < sk_X509_num(certificates.get()); ++i) {
    candidates.push_back(retain(sk_X509_value(certificates.get(), i)));
  }

  char* bytes = nullptr;
  long length = BIO_get_mem_data(content.get(), &bytes);
  VerifiedCms verified;
  // The bytes still belong to the memory BIO, so they are copied before it is freed.
  verified.content.assign(bytes, static_cast<std::size_t>(std::max(length, 0L)));
  verified.chain = orderChain(sk_X509_value(signers.get(), 0), candidates);
  return verified;
}

}  // namespace

CertificateList orderChain(X509* leaf, const CertificateList& candidates) {
  auto contains = [](const CertificateList& list, X509* certificate) {
    return std::any_of(list.begin(), list.end(),
                       [&](const X509Ptr& c) { return X509_cmp(c.get(), certificate) == 0; });
  };
  CertificateList chain;
  chain.push_back(retain(leaf));
  X509* current = leaf;
  // Each pass adds one certificate or stops, so the number of candidates bounds the walk.
  for (std::size_t step = 0; step < candidates.size(); ++step) {
    if (X509_check_issued(current, current) == X509_V_OK) break;  // reached a root
    X509* issuer = nullptr;
    for (const auto& candidate : candidates) {
      // Skipping certificates already in the chain keeps two that issued each other from being
      // added in turn.
      if (X509_check_issued(candidate.get(), current) == X509_V_OK &&
          !contains(chain, candidate.get())) {
        issuer = candidate.get();
        break;
      }
    }
    if (issuer == nullptr) break;
    chain.push_back(retain(issuer));
    current = issuer;
  }
  return chain;
}

// The encodings are hashed as one stream, so the same certificates in another order give another
// digest.
std::optional<Sha256> chainDigest(const CertificateList& chain) {
  EvpMdCtxPtr context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return std::nullopt;
  }
  for (const auto& certificate : chain) {
    // A null pointer makes i2d_X509() allocate the buffer, which is freed below before the
    // update's result is looked at.
    unsigned char* der = nullptr;
    int length = i2d_X509(certificate.get(), &der);
    if (length <= 0) return std::nullopt;
    int updated = EVP_DigestUpdate(context.get(), der, static_cast<std::size_t>(length));
    OPENSSL_free(der);
    if (updated != 1) return std::nullopt;
  }
  Sha256 digest{};
  if (EVP_DigestFinal_ex(context.get(), digest.data(), nullptr) != 1) return std::nullopt;
  return digest;
}

std::array<unsigned char, kTrailerSize> encodeTrailer(std::uint64_t blobSize) {
  std::array<unsigned char, kTrailerSize> trailer{};
  // Lowest byte first: 0x1234 is stored as 34 12 followed by six zero bytes. locateSignature()
  // reverses this.
  for (int i = 0; i < 8; ++i) trailer[i] = static_cast<unsigned char>(blobSize >> (8 * i));
  std::memcpy(trailer.data() + 8, kMagic, sizeof kMagic);
  return trailer;
}

Located locateSignature(int fd) {
  Located located;
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return located;
  const auto size = static_cast<std::uint64_t>(status.st_size);
  located.signedSize = size;
  // From here on the file counts as unsigned until the magic is found; before this, the default
  // kUnreadable stands.
  located.status = SignatureStatus::kUnsigned;
  std::array<unsigned char, kTrailerSize> trailer{};
  if (size < kTrailerSize) return located;
  if (!posix::readAt(fd, size - kTrailerSize, trailer.data(), trailer.size())) {
    located.status = SignatureStatus::kUnreadable;
    return located;
  }
  if (std::memcmp(trailer.data() + 8, kMagic, sizeof kMagic) != 0) return located;

  std::uint64_t blobSize = 0;
  for (int i = 0; i < 8; ++i) blobSize |= std::uint64_t{trailer[i]} << (8 * i);
  // The size is known to be at least kTrailerSize, so the subtraction cannot wrap. A 1000-byte
  // file leaves at most 984 bytes for the blob. Checking before the resize also bounds the
  // allocation.
  if (blobSize == 0 || blobSize > kMaxSignatureSize || blobSize > size - kTrailerSize) {
    located.status = SignatureStatus::kDamaged;
    return located;
  }
  // For a 1000-byte file with a 200-byte blob, the signed bytes are the first 784 and the blob
  // starts at offset 784.
  located.signedSize = size - kTrailerSize - blobSize;
  located.blob.resize(blobSize);
  located.status = posix::readAt(fd, located.signedSize, located.blob.data(), located.blob.size())
                       ? SignatureStatus::kSigned
                       : SignatureStatus::kUnreadable;
  return located;
}

std::optional<Sha256> digestPrefix(int fd, std::uint64_t size) {
  EvpMdCtxPtr context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return std::nullopt;
  }
  std::vector<unsigned char> chunk(1 << 16);
  for (std::uint64_t offset = 0; offset < size;) {
    // Reads at most 64 KiB at a time, so memory use does not grow with the file: 150,000 bytes are
    // read as 65,536, 65,536 and 18,928.
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - offset));
    if (!posix::readAt(fd, offset, chunk.data(), n)) return std::nullopt;
    if (EVP_DigestUpdate(context.get(), chunk.data(), n) != 1) return std::nullopt;
    offset += n;
  }
  Sha256 digest{};
  if (EVP_DigestFinal_ex(context.get(), digest.data(), nullptr) != 1) return std::nullopt;
  return digest;
}

std::optional<VerifiedBlob> verifySignatureBlob(const std::string& blob) {
  ErrorQueueCleaner cleaner;
  auto verified = verifyCms(blob);
  if (!verified) return std::nullopt;
  auto statement = decodeStatement(verified->content);
  if (!statement) return std::nullopt;
  auto certificates = chainDigest(verified->chain);
  // The CMS signature covers the content, not the certificates carried beside it; this comparison
  // binds the chain to what was signed.
  if (!certificates || *certificates != statement->certificates) return std::nullopt;
  return VerifiedBlob{std::move(*statement), std::move(verified->chain)};
}

// The blob is checked before the whole file is hashed, so a bad one costs little. `signature` is
// written only when the result is kSigned. A failed read gives kUnreadable, a mismatch kDamaged.
SignatureStatus readSignature(int fd, Signature* signature) {
  Located located = locateSignature(fd);
  if (located.status != SignatureStatus::kSigned) return located.status;
  auto verified = verifySignatureBlob(located.blob);
  if (!verified) return SignatureStatus::kDamaged;
  auto digest = digestPrefix(fd, located.signedSize);
  if (!digest) return SignatureStatus::kUnreadable;
  if (*digest != verified->statement.digest) return SignatureStatus::kDamaged;
  signature->identifier = std::move(verified->statement.identifier);
  signature->runtime = verified->statement.runtime;
  signature->certificates = std::move(verified->chain);
  return SignatureStatus::kSigned;
}

std::string teamIdentifierOf(X509* certificate) {
  X509_NAME* subject = X509_get_subject_name(certificate);
  // Starting from -1 searches from the first entry, so with several OU entries the first one
  // counts.
  int index = X509_NAME_get_index_by_NID(subject, NID_organizationalUnitName, -1);
  if (index < 0) return {};
  ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
  unsigned char* utf8 = nullptr;
  int length = ASN1_STRING_to_UTF8(&utf8, value);
  if (length < 0) return {};
  // The subject's entry is borrowed, but the UTF-8 form is a new buffer, copied here and then
  // freed.
  std::string team(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length));
  OPENSSL_free(utf8);
  return team;
}

Sha1 sha1Of(X509* certificate) {
  Sha1 digest{};
  unsigned int length = 0;
  // SHA-1 yields 20 bytes, exactly the size of the array it is written into.
  X509_digest(certificate, EVP_sha1(), digest.data(), &length);
  return digest;
}

}  // namespace security
