// libFuzzer target for reading embedded signatures: any file contents (a trailer, a CMS blob, a
// statement) must be judged signed, unsigned or damaged, never crash, leak or read out of
// bounds. The bytes are served from an in-memory file, read the way a peer's executable is.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "platform/posix/file_io.h"
#include "platform/posix/unique_fd.h"
#include "platform/security/signature.h"

// NOLINTNEXTLINE(readability-identifier-naming): libFuzzer looks this name up.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const posix::UniqueFd fd(memfd_create("signature-fuzz", MFD_CLOEXEC));
  if (!fd) return 0;
  if (posix::writeAll(fd.get(), {reinterpret_cast<const char*>(data), size})) {
    security::Signature signature;
    security::readSignature(fd.get(), &signature);
  }
  return 0;
}
