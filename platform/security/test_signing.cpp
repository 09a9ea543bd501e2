// Test support: files signed with the build's signing material. Single-threaded.
#include "platform/security/test_signing.h"

#include <fcntl.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <tuple>

#include "platform/posix/file_io.h"
#include "platform/posix/unique_fd.h"
#include "platform/security/signing.h"

namespace security::test_signing {

// Prepares, signs and damages files for tests. signWith builds its file names under this
// directory, which the build supplies as a macro, and runs the real loading and signing code;
// loadPem and derOf read certificates back so that tests can compare them or find their bytes.
std::string signingDir() {
  return VT_SIGNING_DIR;
}

void writeFile(const std::string& path, const std::string& content, mode_t mode) {
  // The temporary stream is closed at the end of this statement, so the content is written out
  // before the mode is set.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  chmod(path.c_str(), mode);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool signWith(const std::string& path, const std::string& signer, const std::string& identifier,
              bool runtime) {
  // "signer" gives signer.pem, signer.key and signer-chain.pem; all three must load.
  const std::string base = signingDir() + "/" + signer;
  SigningIdentity identity;
  std::string error;
  return loadSigningIdentity(base + ".pem", base + ".key", {base + "-chain.pem"}, identity,
                             error) &&
         signFile(path, identity, identifier, runtime, error);
}

void flipByte(const std::string& path, long offset) {
  const posix::UniqueFd fd(open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd) return;
  // A negative offset counts back from the size: -1 is the last byte, and -16 in a 1000-byte file
  // is byte 984.
  const off_t at = offset >= 0 ? offset : lseek(fd.get(), 0, SEEK_END) + offset;
  unsigned char byte = 0;
  if (posix::readAt(fd.get(), static_cast<std::uint64_t>(at), &byte, 1)) {
    // XOR with a non-zero value changes the byte whatever it was, and a second flip restores it.
    byte ^= 0x5a;
    std::ignore = pwrite(fd.get(), &byte, 1, at);
  }
}

X509Ptr loadPem(const std::string& path) {
  const BioPtr file(BIO_new_file(path.c_str(), "r"));
  return X509Ptr(file ? PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr) : nullptr);
}

std::string derOf(const std::string& pemPath) {
  const X509Ptr certificate = loadPem(pemPath);
  // Null asks OpenSSL to allocate the buffer, freed below once copied.
  unsigned char* der = nullptr;
  const int length = i2d_X509(certificate.get(), &der);
  if (length <= 0) return {};
  std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
  OPENSSL_free(der);
  return bytes;
}

}  // namespace security::test_signing
