// codesign: signs an executable in place, removes its signature or shows it.
//
//   codesign --sign LEAF.pem --key KEY.pem [--chain CA.pem]... --identifier ID
//            [--options runtime] FILE
//   codesign --remove-signature FILE
//   codesign --display FILE
//
// Exit status: 0 on success, 1 when the operation fails (including --display of an unsigned or
// damaged file), 2 for a wrong command line. Single-threaded.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/hex.h"
#include "platform/security/signature.h"
#include "platform/security/signing.h"

namespace {

// Turns a command line into one of three operations on an executable: signing it, removing its
// signature or printing it. main has parse fill an Options, then dispatches on its mode to sign,
// remove or display, which leave the signature work to the security library. FILE is not touched
// until parse has accepted the whole command line. Command-line mistakes leave through usageError,
// failed operations through failure, and the value either returns becomes the exit status.
enum class Mode { kNone, kSign, kRemove, kDisplay };

// An empty string means the option was not given, so --key with an empty value counts as a missing
// key.
struct Options {
  Mode mode = Mode::kNone;
  std::string leaf, key, identifier, file;
  std::vector<std::string> chain;
  bool runtime = false;
};

constexpr const char* kUsage =
    "usage: codesign --sign LEAF.pem --key KEY.pem [--chain CA.pem]... --identifier ID\n"
    "                [--options runtime] FILE\n"
    "       codesign --remove-signature FILE\n"
    "       codesign --display FILE\n";

int usageError(const std::string& message) {
  std::fprintf(stderr, "codesign: %s\n%s", message.c_str(), kUsage);
  return 2;
}

int failure(const std::string& message) {
  std::fprintf(stderr, "codesign: %s\n", message.c_str());
  return 1;
}

// Refuses a second mode even when it repeats the first, so --display --display is an error too.
bool setMode(Options& options, Mode mode) {
  if (options.mode != Mode::kNone) return false;
  options.mode = mode;
  return true;
}

// Parses the command line; a message describing the first problem otherwise.
std::optional<std::string> parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Steps i onto the next argument, so the loop does not see it again. The value is taken as it
    // stands: in --key --chain, the key becomes --chain.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--remove-signature" || arg == "--display") {
      if (!setMode(options, arg == "--display" ? Mode::kDisplay : Mode::kRemove)) {
        return "choose one of --sign, --remove-signature, --display";
      }
      continue;
    }
    // Only a double dash marks an option; a FILE whose name begins with one has to be written as
    // ./--name.
    if (!arg.starts_with("--")) {
      if (!options.file.empty()) return "one FILE only";
      options.file = arg;
      continue;
    }
    // The value is fetched before the name is checked: a last argument --foo gives "--foo needs a
    // value", while --foo x gives "unknown option --foo".
    const char* v = value();
    if (v == nullptr) return std::string(arg) + " needs a value";
    if (arg == "--sign") {
      if (!setMode(options, Mode::kSign))
        return "choose one of --sign, --remove-signature, --display";
      options.leaf = v;
    } else if (arg == "--key") {
      options.key = v;
    } else if (arg == "--chain") {
      options.chain.emplace_back(v);
    } else if (arg == "--identifier") {
      options.identifier = v;
    } else if (arg == "--options") {
      if (std::string_view(v) != "runtime") return "unknown --options value: " + std::string(v);
      options.runtime = true;
    } else {
      return "unknown option " + std::string(arg);
    }
  }
  // These checks wait for the end of the loop because options and FILE may come in any order.
  if (options.mode == Mode::kNone) return "choose one of --sign, --remove-signature, --display";
  if (options.file.empty()) return "no FILE given";
  // leaf is left out because it is set only after setMode has accepted kSign.
  bool signingOptions = !options.key.empty() || !options.chain.empty() ||
                        !options.identifier.empty() || options.runtime;
  if (options.mode == Mode::kSign && (options.key.empty() || options.identifier.empty())) {
    return "--sign needs --key and --identifier";
  }
  if (options.mode != Mode::kSign && signingOptions) return "signing options need --sign";
  return std::nullopt;
}

int sign(const Options& options) {
  security::SigningIdentity identity;
  std::string error;
  // The || stops at the first failure, so signFile is not called when the identity fails to load,
  // and error holds the message of the step that failed.
  if (!security::loadSigningIdentity(options.leaf, options.key, options.chain, identity, error) ||
      !security::signFile(options.file, identity, options.identifier, options.runtime, error)) {
    return failure(error);
  }
  return 0;
}

int remove(const Options& options) {
  std::string error;
  return security::removeSignature(options.file, error) ? 0 : failure(error);
}

int display(const Options& options) {
  int fd = open(options.file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failure("cannot open " + options.file);
  security::Signature signature;
  auto status = security::readSignature(fd, &signature);
  // Closed before the switch, so that none of its early returns leaks the descriptor.
  close(fd);
  switch (status) {
    case security::SignatureStatus::kSigned:
      break;
    case security::SignatureStatus::kUnsigned:
      return failure(options.file + ": code object is not signed");
    case security::SignatureStatus::kDamaged:
      return failure(options.file + ": invalid signature (damaged, or the file was modified)");
    case security::SignatureStatus::kUnreadable:
      return failure(options.file + ": not a readable regular file");
  }
  // Borrowed from signature, which must outlive the uses of leaf below.
  X509* leaf = signature.certificates.front().get();
  std::string team = security::teamIdentifierOf(leaf);
  std::printf("Executable=%s\nIdentifier=%s\nTeamIdentifier=%s\nLeafSHA1=%s\nRuntime=%s\n",
              options.file.c_str(), signature.identifier.c_str(),
              team.empty() ? "none" : team.c_str(),
              foundation::toHex(security::sha1Of(leaf)).c_str(), signature.runtime ? "yes" : "no");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (auto problem = parse(argc, argv, options)) return usageError(*problem);
  switch (options.mode) {
    case Mode::kSign:
      return sign(options);
    case Mode::kRemove:
      return remove(options);
    case Mode::kDisplay:
      return display(options);
    // parse rejects kNone, so this case only completes the switch.
    case Mode::kNone:
      break;
  }
  return 2;
}
