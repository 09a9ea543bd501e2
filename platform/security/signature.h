// The signature embedded in an executable, and how it is found and checked.
//
// A signed file is the program's own bytes followed by the signature and a fixed trailer:
//
//   [signed bytes][CMS SignedData, DER][blob length: 8 bytes little-endian][magic: 8 bytes]
//
// The CMS SignedData carries its content (the statement below) and the signer's certificate
// chain. The statement names the signing identifier, the SHA-256 of every signed byte, the
// SHA-256 of the embedded chain and the signing options, so changing any byte of the program,
// of the statement, of a certificate or of the signature makes the signature unusable. A file
// without the magic at its end is unsigned; a file whose trailer is there but does not describe
// a well-formed, verifying signature is damaged. Whether the chain leads to a trusted root, and
// so whether the signer is trusted, is not decided here but by the requirement
// (`anchor apple generic`).
//
// Stateless; safe on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/security/openssl_ptr.h"

namespace security {

using Sha256 = std::array<unsigned char, 32>;
using Sha1 = std::array<unsigned char, 20>;

inline constexpr std::size_t kTrailerSize = 16;
// A signature blob larger than this is treated as damaged rather than read into memory.
inline constexpr std::uint64_t kMaxSignatureSize = 1 << 20;

// What the signer vouches for: the content of the CMS SignedData.
struct Statement {
  std::string identifier;
  Sha256 digest{};        // of the signed bytes
  Sha256 certificates{};  // of the chain's DER encodings, leaf first (chainDigest)
  bool runtime = false;   // the hardened runtime option
};

std::string encodeStatement(const Statement& statement);
// Nothing for anything that encodeStatement() could not have produced.
std::optional<Statement> decodeStatement(std::string_view text);

// True for a signing identifier a signature may carry: printable ASCII without spaces.
bool isValidIdentifier(std::string_view identifier);

enum class SignatureStatus { kSigned, kUnsigned, kDamaged, kUnreadable };

// Where a file's signature sits. For kSigned, `blob` holds the CMS bytes (not yet verified).
struct Located {
  SignatureStatus status = SignatureStatus::kUnreadable;
  std::uint64_t signedSize = 0;  // bytes before the signature: the whole file when unsigned
  std::string blob;
};
Located locateSignature(int fd);

std::array<unsigned char, kTrailerSize> encodeTrailer(std::uint64_t blobSize);

// SHA-256 of the first `size` bytes of the file.
std::optional<Sha256> digestPrefix(int fd, std::uint64_t size);

// A verified signature.
struct Signature {
  std::string identifier;
  bool runtime = false;
  CertificateList certificates;  // leaf (the signer) first, then each issuer present in the CMS
};

// Reads and fully checks the signature of the file behind `fd`: kSigned only when the CMS
// signature verifies with the leaf's key and the statement's digest matches the signed bytes.
SignatureStatus readSignature(int fd, Signature* signature);

// What a signature blob vouches for, once its CMS signature and embedded chain check out; it
// depends on the blob's bytes alone, so it may be remembered for identical bytes. Whether the
// file's bytes match `statement.digest` is the caller's to check.
struct VerifiedBlob {
  Statement statement;
  CertificateList chain;
};
std::optional<VerifiedBlob> verifySignatureBlob(const std::string& blob);

// `leaf`, then its issuer among `candidates`, and so on up to a self-issued certificate or one
// whose issuer is not among them. Certificates outside that path are left out.
CertificateList orderChain(X509* leaf, const CertificateList& candidates);
// SHA-256 over the DER encodings of the chain, in order.
std::optional<Sha256> chainDigest(const CertificateList& chain);

// The leaf's subject OU: the team identifier; empty when the subject has none.
std::string teamIdentifierOf(X509* certificate);
// SHA-1 of the certificate's DER encoding.
Sha1 sha1Of(X509* certificate);

}  // namespace security
