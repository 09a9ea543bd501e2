// Test support: files signed with the build's signing material (build/signing/) and its
// certificates. Used by the tests of this library and of the code that calls it. Single-threaded.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/security/openssl_ptr.h"

namespace security::test_signing {

// build/signing/, where the build keeps its keys and certificates.
std::string signingDir();

void writeFile(const std::string& path, const std::string& content, mode_t mode = 0755);
std::string readFile(const std::string& path);

// Signs `path` with the build signer `signer` (signer, team-signer, quote-team-signer,
// other-signer, other-team-signer) and its chain; false when signing fails.
bool signWith(const std::string& path, const std::string& signer, const std::string& identifier,
              bool runtime = false);

// Flips one byte of the file at `offset` (from the end when negative).
void flipByte(const std::string& path, long offset);

// The first certificate in the PEM file at `path`; empty when there is none.
X509Ptr loadPem(const std::string& path);

// The DER encoding of the first certificate in the PEM file at `path`.
std::string derOf(const std::string& pemPath);

}  // namespace security::test_signing
