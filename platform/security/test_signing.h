// Test support: temporary files signed with the build's signing material (build/signing/).
// Used by the tests of this library and of the code that calls it. Single-threaded.
#pragma once

#include <sys/types.h>

#include <string>

namespace security::testing {

// build/signing/, where the build keeps its keys and certificates.
std::string signingDir();

// A fresh directory under /tmp, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void writeFile(const std::string& path, const std::string& content, mode_t mode = 0755);
std::string readFile(const std::string& path);

// Signs `path` with the build signer `signer` (signer, team-signer, other-signer,
// other-team-signer) and its chain; false when signing fails.
bool signWith(const std::string& path, const std::string& signer, const std::string& identifier,
              bool runtime = false);

// Flips one byte of the file at `offset` (from the end when negative).
void flipByte(const std::string& path, long offset);

}  // namespace security::testing
