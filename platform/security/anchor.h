// The platform's root certificate: what `anchor apple generic` means on this system. A signature
// satisfies that clause when its certificate chain verifies up to a certificate in this file.
//
// Location (a platform constant): share/vantorel/anchor.pem next to the directory that holds
// this library, i.e. $ORIGIN/../share/vantorel/anchor.pem, found through dladdr() on the
// library itself. The build writes it to build/share/vantorel/anchor.pem beside build/lib and
// installs it to <prefix>/share/vantorel/anchor.pem beside <prefix>/lib. On macOS the anchor is
// the operating system's own root, built into the system. Keeping it relative to the library
// means no setting or environment variable can point the check at another root.
//
// Stateless; safe on any thread.
#pragma once

#include <string>

#include "platform/security/openssl_ptr.h"

namespace security {

inline constexpr const char* kAnchorRelativePath = "../share/vantorel/anchor.pem";

// The absolute path of the anchor file; empty when the library's own location is unknown.
std::string platformAnchorPath();

// Every certificate of a PEM file; empty when it cannot be read.
CertificateList loadAnchors(const std::string& path);

// True when `chain` (leaf first, then untrusted intermediates) verifies up to one of `anchors`.
bool chainsToAnchor(const CertificateList& chain, const CertificateList& anchors);

}  // namespace security
