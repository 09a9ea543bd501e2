// Signing executables in place: what the codesign tool and the tests use to write the signature
// described in signature.h. Every change to a file is atomic: the new file is written beside the
// old one, given the old one's mode, flushed, and renamed over it, so a failed or interrupted
// run leaves the original untouched. Stateless; safe on any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/security/openssl_ptr.h"

namespace security {

struct SigningIdentity {
  X509Ptr leaf;
  EvpPkeyPtr key;
  CertificateList chain;  // issuers to embed beside the leaf
};

// Loads a PEM leaf certificate, its PEM private key and PEM chain files (each may hold several
// certificates). False with a message in `error` when a file cannot be read or the key does not
// belong to the leaf.
bool loadSigningIdentity(const std::string& leafPath, const std::string& keyPath,
                         const std::vector<std::string>& chainPaths, SigningIdentity& identity,
                         std::string& error);

// Signs the file at `path`, replacing any signature it already has.
bool signFile(const std::string& path, const SigningIdentity& identity, std::string_view identifier,
              bool runtime, std::string& error);

// Removes the file's signature; an unsigned file is left as it is.
bool removeSignature(const std::string& path, std::string& error);

}  // namespace security
