// Test support: temporary files signed with the build's signing material. Single-threaded.
#include "platform/security/test_signing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/posix/file_io.h"
#include "platform/security/signing.h"

namespace security::testing {

std::string signingDir() {
  return VT_SIGNING_DIR;
}

TempDir::TempDir() {
  std::string pattern = "/tmp/vt-security-XXXXXX";
  path_ = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::string& path, const std::string& content, mode_t mode) {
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
  const std::string base = signingDir() + "/" + signer;
  SigningIdentity identity;
  std::string error;
  return loadSigningIdentity(base + ".pem", base + ".key", {base + "-chain.pem"}, identity,
                             error) &&
         signFile(path, identity, identifier, runtime, error);
}

void flipByte(const std::string& path, long offset) {
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  off_t at = offset >= 0 ? offset : lseek(fd, 0, SEEK_END) + offset;
  unsigned char byte = 0;
  if (posix::readAt(fd, static_cast<std::uint64_t>(at), &byte, 1)) {
    byte ^= 0x5a;
    (void)!pwrite(fd, &byte, 1, at);
  }
  close(fd);
}

}  // namespace security::testing
