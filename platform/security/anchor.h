// The platform's root certificate: what `anchor apple generic` means on this system. A signature
// satisfies that clause when its certificate chain verifies up to a certificate in this file.
//
// Location (a platform constant): the anchor file at a fixed path relative to the directory that
// holds this library, found through dladdr() on the library itself. The build passes the path
// from the project's private library directory to share/vantorel/anchor.pem (with the Debian
// layout, ../../../share/vantorel/anchor.pem from /usr/lib/<multiarch>/vantorel); the build tree
// has the same shape, so the built and the installed library both find their own anchor. On
// macOS the anchor is the operating system's own root, built into the system. Keeping it
// relative to the library means no setting or environment variable can point the check at
// another root.
//
// Stateless; safe on any thread.
#pragma once

#include <string>

#include "platform/security/openssl_ptr.h"

namespace security {

// The absolute path of the anchor file; empty when the library's own location is unknown.
std::string platformAnchorPath();

// Every certificate of a PEM file; empty when it cannot be read.
CertificateList loadAnchors(const std::string& path);

// True when `chain` (leaf first, then untrusted intermediates) verifies up to one of `anchors`.
bool chainsToAnchor(const CertificateList& chain, const CertificateList& anchors);

}  // namespace security
