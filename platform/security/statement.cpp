// The signed statement: a few fixed lines of text, so that what a signer vouches for can be
// read by eye and decoded without a parser of its own. Only the canonical encoding is accepted.
// Stateless; safe on any thread.
#include <algorithm>

#include "platform/foundation/hex.h"
#include "platform/security/signature.h"

namespace security {
namespace {

constexpr std::string_view kHeader = "vantorel-signature 1\n";

// Removes `prefix` from the front of `text`; false when `text` does not start with it.
bool consume(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// Removes and returns everything up to the next newline (which is dropped too).
std::optional<std::string_view> consumeLine(std::string_view& text) {
  auto end = text.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  auto line = text.substr(0, end);
  text.remove_prefix(end + 1);
  return line;
}

}  // namespace

bool isValidIdentifier(std::string_view identifier) {
  return !identifier.empty() && identifier.size() <= 255 &&
         std::all_of(identifier.begin(), identifier.end(),
                     [](char c) { return c > ' ' && c < 0x7f; });
}

std::string encodeStatement(const Statement& statement) {
  std::string text(kHeader);
  text += "identifier " + statement.identifier + "\n";
  text += "sha256 " + foundation::toHex(statement.digest) + "\n";
  text += "certificates sha256 " + foundation::toHex(statement.certificates) + "\n";
  text += statement.runtime ? "runtime 1\n" : "runtime 0\n";
  return text;
}

std::optional<Statement> decodeStatement(std::string_view text) {
  const std::string_view original = text;
  Statement statement;
  if (!consume(text, kHeader) || !consume(text, "identifier ")) return std::nullopt;
  auto identifier = consumeLine(text);
  if (!identifier || !isValidIdentifier(*identifier)) return std::nullopt;
  statement.identifier = *identifier;
  if (!consume(text, "sha256 ")) return std::nullopt;
  auto digest = consumeLine(text);
  if (!digest || !foundation::fromHex(*digest, statement.digest)) return std::nullopt;
  if (!consume(text, "certificates sha256 ")) return std::nullopt;
  auto certificates = consumeLine(text);
  if (!certificates || !foundation::fromHex(*certificates, statement.certificates))
    return std::nullopt;
  statement.runtime = text == "runtime 1\n";
  // Anything but the exact canonical form (upper-case digits, extra lines, another flag value)
  // is rejected, so one statement has exactly one encoding.
  if (encodeStatement(statement) != original) return std::nullopt;
  return statement;
}

}  // namespace security
