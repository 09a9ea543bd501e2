// Writing signatures (format in signature.h). Stateless; safe on any thread.
#include "platform/security/signing.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/posix/file_io.h"
#include "platform/posix/unique_fd.h"
#include "platform/security/signature.h"

namespace security {
namespace {

using posix::UniqueFd;

// Signs and unsigns files by writing a whole replacement. signFile and removeSignature both call
// locateTarget first, to learn where the program's own bytes end, and rewrite last, with the old
// file kept open because the copy reads from it. In between, signFile hashes those bytes and the
// certificate chain, puts both hashes in a statement, has makeCms sign it and adds the trailer.
// loadSigningIdentity must have filled the identity beforehand. StackOnlyFree releases a stack but
// not its certificates, which still belong to a CertificateList.
struct StackOnlyFree {
  void operator()(STACK_OF(X509) * stack) const { sk_X509_free(stack); }
};

// Appends to the list instead of replacing it, so several chain files can be gathered into one.
// The list takes ownership of each certificate read.
bool readCertificates(const std::string& path, CertificateList& certificates, std::string& error) {
  BioPtr file(BIO_new_file(path.c_str(), "r"));
  if (!file) {
    error = "cannot read " + path;
    return false;
  }
  // Remembered so that a file without certificates is an error even when earlier files already
  // filled the list.
  std::size_t before = certificates.size();
  while (X509* certificate = PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr)) {
    certificates.emplace_back(certificate);
  }
  ERR_clear_error();  // the read that ends the loop always fails
  if (certificates.size() == before) {
    error = "no PEM certificate in " + path;
    return false;
  }
  return true;
}

// Never prompts: an encrypted key simply fails to load.
int noPassphrase(char*, int, int, void*) {
  // Zero is the length of the passphrase supplied. With a null callback OpenSSL would ask on the
  // terminal instead.
  return 0;
}

// The CMS SignedData over `content`, embedding `chain` (the leaf first, which CMS_sign adds).
std::optional<std::string> makeCms(const SigningIdentity& identity, const CertificateList& chain,
                                   const std::string& content) {
  std::unique_ptr<STACK_OF(X509), StackOnlyFree> issuers(sk_X509_new_null());
  if (!issuers) return std::nullopt;
  // Starts at 1 because CMS_sign embeds the signer's certificate itself; a chain of leaf,
  // intermediate and root pushes two. The stack only borrows the pointers, so the chain must
  // outlive it.
  for (std::size_t i = 1; i < chain.size(); ++i) sk_X509_push(issuers.get(), chain[i].get());
  // The memory BIO reads straight from the string without copying it, so content must stay alive
  // until CMS_sign has consumed it.
  BioPtr data(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
  // CMS_BINARY keeps the statement's bytes as they are, without converting line ends. As
  // CMS_DETACHED is not given, the statement itself travels inside the blob.
  CmsPtr cms(CMS_sign(identity.leaf.get(), identity.key.get(), issuers.get(), data.get(),
                      CMS_BINARY | CMS_NOSMIMECAP));
  if (!cms) return std::nullopt;
  // Starting from null makes i2d_CMS_ContentInfo allocate the buffer, which is why it is released
  // with OPENSSL_free after the copy.
  unsigned char* der = nullptr;
  int length = i2d_CMS_ContentInfo(cms.get(), &der);
  if (length <= 0) return std::nullopt;
  std::string blob(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
  OPENSSL_free(der);
  return blob;
}

// Writes the first `size` bytes of `from` to `to`; false, with errno set, when that fails.
bool copyPrefix(int from, int to, std::uint64_t size) {
  std::vector<char> chunk(1 << 16);
  for (std::uint64_t offset = 0; offset < size;) {
    // The minimum is taken in 64 bits and only then narrowed, so large sizes are not cut. With
    // 70027 bytes the passes copy 65536 and then 4491; a size of zero copies nothing and succeeds.
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - offset));
    if (!posix::readAt(from, offset, chunk.data(), n) || !posix::writeAll(to, {chunk.data(), n})) {
      return false;
    }
    offset += n;
  }
  return true;
}

// Replaces `path` by its first `keep` bytes (read from `source`) followed by `appended`, with the
// source's owner and mode.
bool rewrite(const std::string& path, int source, std::uint64_t keep, const std::string& appended,
             std::string& error) {
  // Asks the open descriptor, not the path, so owner and mode belong to the very file whose bytes
  // are copied.
  struct stat status {};
  if (fstat(source, &status) != 0) {
    error = posix::errnoText(path);
    return false;
  }
  // The callback fills the new file: first the kept prefix, then the appended bytes, which are
  // skipped if the copy fails. Removing a signature passes nothing to append. The mode mask keeps
  // the permission and set-id bits and drops the file type.
  const posix::WriteResult result = posix::replaceAtomically(
      path,
      [&](int out) { return copyPrefix(source, out, keep) && posix::writeAll(out, appended); },
      {.mode = status.st_mode & 07777, .owner = std::pair(status.st_uid, status.st_gid)});
  if (!result.ok) error = "cannot replace " + result.error;
  return result.ok;
}

// Finds where the target's own bytes end; false with a message when it cannot.
bool locateTarget(const std::string& path, const UniqueFd& fd, Located& located,
                  std::string& error) {
  // Must come straight after the caller's open, since the message is built from the errno it left.
  if (fd.get() < 0) {
    error = posix::errnoText("cannot open " + path);
    return false;
  }
  located = locateSignature(fd.get());
  switch (located.status) {
    case SignatureStatus::kSigned:
    case SignatureStatus::kUnsigned:
      return true;
    // With a damaged trailer the end of the program's own bytes is in doubt, so neither signing
    // nor removal goes ahead.
    case SignatureStatus::kDamaged:
      error = path + ": the signature trailer is damaged; rebuild the file";
      return false;
    case SignatureStatus::kUnreadable:
      break;
  }
  error = path + ": not a readable regular file";
  return false;
}

}  // namespace

// Builds everything in locals and moves it into identity only at the end, so a failed load leaves
// the caller's identity as it was.
bool loadSigningIdentity(const std::string& leafPath, const std::string& keyPath,
                         const std::vector<std::string>& chainPaths, SigningIdentity& identity,
                         std::string& error) {
  CertificateList leaf;
  if (!readCertificates(leafPath, leaf, error)) return false;
  BioPtr keyFile(BIO_new_file(keyPath.c_str(), "r"));
  // A key file that cannot be opened and one that cannot be parsed both end as a null key and
  // share one message.
  EvpPkeyPtr key(keyFile ? PEM_read_bio_PrivateKey(keyFile.get(), nullptr, noPassphrase, nullptr)
                         : nullptr);
  ERR_clear_error();
  if (!key) {
    error = "cannot read an unencrypted PEM private key from " + keyPath;
    return false;
  }
  // Compares the public half of the key with the one in the certificate. Only the first
  // certificate of the leaf file is used.
  if (X509_check_private_key(leaf.front().get(), key.get()) != 1) {
    ERR_clear_error();
    error = keyPath + " is not the private key of " + leafPath;
    return false;
  }
  CertificateList chain;
  for (const auto& path : chainPaths) {
    if (!readCertificates(path, chain, error)) return false;
  }
  identity.leaf = std::move(leaf.front());
  identity.key = std::move(key);
  identity.chain = std::move(chain);
  return true;
}

// Refuses a bad identifier before opening anything, and touches the file only in the final
// rewrite, so each earlier failure leaves it unchanged.
bool signFile(const std::string& path, const SigningIdentity& identity, std::string_view identifier,
              bool runtime, std::string& error) {
  if (!isValidIdentifier(identifier)) {
    error = "invalid identifier \"" + std::string(identifier) +
            "\": use 1 to 255 printable ASCII characters without spaces";
    return false;
  }
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  Located located;
  if (!locateTarget(path, fd, located, error)) return false;
  // Hashes only up to signedSize. On a signed file that stops before the old signature, which the
  // rewrite then drops.
  auto digest = digestPrefix(fd.get(), located.signedSize);
  if (!digest) {
    error = posix::errnoText("cannot read " + path);
    return false;
  }
  // Only the leaf's own path to its root is embedded, in the order a reader rebuilds it.
  CertificateList chain = orderChain(identity.leaf.get(), identity.chain);
  // Taken over the ordered chain, the same list that is embedded, and put in the statement so that
  // the signature covers the certificates too. If it fails, no blob is made and the check below
  // reports it.
  auto certificates = chainDigest(chain);
  auto blob =
      certificates
          ? makeCms(identity, chain,
                    encodeStatement({std::string(identifier), *digest, *certificates, runtime}))
          : std::nullopt;
  ERR_clear_error();
  if (!blob) {
    error = "cannot create the signature for " + path;
    return false;
  }
  // Carries the blob's length and goes last, so that a reader can start at the end of the file and
  // step back to the blob.
  auto trailer = encodeTrailer(blob->size());
  blob->append(reinterpret_cast<const char*>(trailer.data()), trailer.size());
  return rewrite(path, fd.get(), located.signedSize, *blob, error);
}

bool removeSignature(const std::string& path, std::string& error) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  Located located;
  if (!locateTarget(path, fd, located, error)) return false;
  // Success without a rewrite, so removing twice is harmless and an unsigned file is not replaced.
  if (located.status == SignatureStatus::kUnsigned) return true;
  return rewrite(path, fd.get(), located.signedSize, {}, error);
}

}  // namespace security
