// Locating the platform's root certificate and verifying chains to it. Stateless; safe on any
// thread (the anchor file is read on each use so that nothing is cached across calls).
#include "platform/security/anchor.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include "platform/posix/program_path.h"

namespace security {
namespace {

// From this library's directory to the anchor file; the build passes it (see anchor.h).
constexpr const char* kAnchorRelativePath = VT_ANCHOR_RELATIVE_PATH;

struct StackOnlyFree {
  void operator()(STACK_OF(X509) * stack) const { sk_X509_free(stack); }
};

}  // namespace

std::string platformAnchorPath() {
  return posix::besideLoadedFile(reinterpret_cast<const void*>(&platformAnchorPath),
                                 kAnchorRelativePath);
}

CertificateList loadAnchors(const std::string& path) {
  CertificateList anchors;
  BioPtr file(BIO_new_file(path.c_str(), "r"));
  if (!file) {
    ERR_clear_error();
    return anchors;
  }
  while (X509* certificate = PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr)) {
    anchors.emplace_back(certificate);
  }
  ERR_clear_error();
  return anchors;
}

bool chainsToAnchor(const CertificateList& chain, const CertificateList& anchors) {
  if (chain.empty() || anchors.empty()) return false;
  X509StorePtr store(X509_STORE_new());
  std::unique_ptr<STACK_OF(X509), StackOnlyFree> untrusted(sk_X509_new_null());
  X509StoreCtxPtr context(X509_STORE_CTX_new());
  if (!store || !untrusted || !context) return false;
  for (const auto& anchor : anchors) X509_STORE_add_cert(store.get(), anchor.get());
  for (std::size_t i = 1; i < chain.size(); ++i) sk_X509_push(untrusted.get(), chain[i].get());
  bool verified =
      X509_STORE_CTX_init(context.get(), store.get(), chain.front().get(), untrusted.get()) == 1 &&
      X509_verify_cert(context.get()) == 1;
  ERR_clear_error();
  return verified;
}

}  // namespace security
