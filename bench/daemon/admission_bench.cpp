// admission-bench: what admitting a new connection costs a running daemon, against the work it
// cannot avoid: hashing the peer's signed bytes. Signed as the application with the hardened
// runtime, like sleepctl, so the daemon admits it and checks it exactly as it checks sleepctl.
// Prints "name value" lines for admission.py.
//
//   admission-bench admit N   N connections one after another, each timed from connect() to
//                             the daemon's hello (the hello comes once the peer is admitted),
//                             then closed: median and p90 (µs)
//   admission-bench hash N    SHA-256 of this program's signed bytes, read from its file like
//                             the daemon reads it, N times: median and p90 (µs)
//   admission-bench parts N   the parts of the check, each N times on this very process:
//                             the signature check with its requirement compiled once, and
//                             the look at what runs in the process (/proc/self: maps,
//                             pagemap, status)
#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/posix/unique_fd.h"
#include "platform/security/requirement_check.h"
#include "platform/security/running_code.h"
#include "platform/security/signature.h"
#include "platform/xpc/client.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kService = "com.kvr.vantorel.sleephelper";
constexpr int kWarmUp = 50;

void printPercentiles(const char* name, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  std::printf("%s_median_us %.2f\n%s_p90_us %.2f\n", name, samples[samples.size() / 2], name,
              samples[samples.size() * 9 / 10]);
}

template <typename Work>
int measure(const char* name, int n, const Work& work) {
  std::vector<double> samples;
  for (int i = 0; i < kWarmUp + n; ++i) {
    const auto start = Clock::now();
    if (!work()) {
      std::fprintf(stderr, "%s failed\n", name);
      return 1;
    }
    if (i >= kWarmUp) {
      samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
  }
  printPercentiles(name, samples);
  return 0;
}

bool admitOnce() {
  return xpc::ClientConnection::connectToService(kService)->connected();
}

bool hashOnce() {
  const posix::UniqueFd fd(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  const auto located = security::locateSignature(fd.get());
  return located.status == security::SignatureStatus::kSigned &&
         security::digestPrefix(fd.get(), located.signedSize).has_value();
}

int parts(int n) {
  const posix::UniqueFd exe(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  const posix::UniqueFd dir(::open("/proc/self", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const posix::UniqueFd maps(::open("/proc/self/maps", O_RDONLY | O_CLOEXEC));
  const posix::UniqueFd pagemap(::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC));
  struct stat file {};
  ::fstat(exe.get(), &file);
  const auto requirement =
      security::CompiledRequirement::compile(R"(identifier "com.kvr.vantorel")");
  if (!requirement) return 1;
  const int failed =
      measure("signature_check", n, [&] { return requirement->evaluate(exe.get()).satisfied; });
  return failed + measure("running_code_check", n, [&] {
           return security::runningCodeProblem({dir.get(), maps.get(), pagemap.get(), exe.get()},
                                               file, true)
               .empty();
         });
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 3 ? argv[1] : "";
  const int n = argc == 3 ? std::stoi(argv[2]) : 0;
  if (mode == "admit" && n > 0) return measure("admission", n, admitOnce);
  if (mode == "hash" && n > 0) return measure("signed_bytes_hash", n, hashOnce);
  if (mode == "parts" && n > 0) return parts(n);
  std::fprintf(stderr, "usage: admission-bench admit|hash N\n");
  return 2;
}
