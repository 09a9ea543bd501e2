// Parsing and evaluating requirement texts (grammar in requirement_language.h). The parser reads
// every byte at most once, never recurses and never trusts a length, so any input (however long
// or malformed) ends in a result or a refusal. Stateless; safe on any thread.
#include "platform/security/requirement_language.h"

#include <cctype>

#include "platform/foundation/hex.h"
#include "platform/security/anchor.h"

namespace security {
namespace {

// Compiles requirement text in two passes and checks signatures against the outcome. tokenize()
// turns the bytes into tokens, Parser walks them from left to right with a single index and builds
// the list of clauses, and satisfies() applies ClauseCheck to the clauses in order. A failure in
// either pass travels up as an empty optional, so a caller does not see a partly parsed
// requirement.
enum class TokenKind { kWord, kString, kHash, kOpenBracket, kCloseBracket, kEquals };

struct Token {
  TokenKind kind;
  std::string text;  // the word, or the string's unescaped bytes, or the hash digits
};

// The dot makes `subject.OU` a single word. The cast is needed because isalnum() is undefined for
// negative char values.
bool isWordChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '_';
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Reads a quoted string starting at the opening quote; advances past the closing quote.
std::optional<std::string> readString(std::string_view text, std::size_t& at) {
  std::string value;
  for (++at; at < text.size(); ++at) {
    char c = text[at];
    if (c == '"') {
      ++at;
      return value;
    }
    if (c == '\\') {
      // A backslash may only precede a quote or another backslash. The size test comes first so
      // that a backslash as the last byte is refused before text[at] is read.
      if (++at == text.size() || (text[at] != '"' && text[at] != '\\')) return std::nullopt;
      c = text[at];
    }
    value.push_back(c);
  }
  return std::nullopt;  // unterminated
}

std::optional<std::vector<Token>> tokenize(std::string_view text) {
  static constexpr std::pair<char, TokenKind> kPunctuation[] = {
      {'[', TokenKind::kOpenBracket}, {']', TokenKind::kCloseBracket}, {'=', TokenKind::kEquals}};
  std::vector<Token> tokens;
  std::size_t at = 0;
  while (at < text.size()) {
    char c = text[at];
    if (isSpace(c)) {
      ++at;
    } else if (c == 'H' && at + 1 < text.size() && text[at + 1] == '"') {
      // Steps over the H so that readString() starts on the quote. An H with a space before the
      // quote does not get here: it becomes a word followed by a string.
      ++at;
      auto digits = readString(text, at);
      if (!digits) return std::nullopt;
      tokens.push_back({TokenKind::kHash, std::move(*digits)});
    } else if (c == '"') {
      auto value = readString(text, at);
      if (!value) return std::nullopt;
      tokens.push_back({TokenKind::kString, std::move(*value)});
    } else if (isWordChar(c)) {
      std::size_t start = at;
      while (at < text.size() && isWordChar(text[at])) ++at;
      tokens.push_back({TokenKind::kWord, std::string(text.substr(start, at - start))});
    } else {
      bool known = false;
      for (auto [character, kind] : kPunctuation) {
        if (c == character) {
          tokens.push_back({kind, {}});
          known = true;
        }
      }
      // A byte that starts no token, such as `(`, `!` or NUL, refuses the whole text.
      if (!known) return std::nullopt;
      ++at;
    }
  }
  return tokens;
}

// Keeps a reference to the tokens, so they must outlive the parser; parseRequirement() holds them
// in a local for that reason.
class Parser {
 public:
  explicit Parser(const std::vector<Token>& tokens) : tokens_(tokens) {}

  std::optional<Requirement> parse() {
    Requirement requirement;
    // The body runs before the test, so at least one clause is required, and an `and` with nothing
    // after it fails in parseClause().
    do {
      auto clause = parseClause();
      if (!clause) return std::nullopt;
      requirement.clauses.push_back(std::move(*clause));
    } while (acceptWord("and"));
    // Leftover tokens refuse the text: `identifier "a" "b"` gives three tokens, and the single
    // clause ends with next_ at 2.
    if (next_ != tokens_.size()) return std::nullopt;
    return requirement;
  }

 private:
  std::optional<Clause> parseClause() {
    if (acceptWord("identifier")) {
      auto value = accept(TokenKind::kString);
      if (!value) return std::nullopt;
      return IdentifierIs{*value};
    }
    if (acceptWord("anchor")) {
      if (!acceptWord("apple") || !acceptWord("generic")) return std::nullopt;
      return AnchoredToPlatform{};
    }
    // A failed match may already have consumed a token, as `certificate root` does. That is
    // harmless because parse() gives up at the first failed clause.
    if (acceptWord("certificate") && acceptWord("leaf")) return parseLeafClause();
    return std::nullopt;
  }

  std::optional<Clause> parseLeafClause() {
    if (accept(TokenKind::kEquals)) {
      auto digits = accept(TokenKind::kHash);
      LeafHashIs clause;
      // The tokenizer accepts any quoted text after H, so a wrong number of digits or a
      // non-hexadecimal byte is refused only here.
      if (!digits || !foundation::fromHex(*digits, clause.sha1)) return std::nullopt;
      return clause;
    }
    if (!accept(TokenKind::kOpenBracket) || !acceptWord("subject.OU") ||
        !accept(TokenKind::kCloseBracket) || !accept(TokenKind::kEquals)) {
      return std::nullopt;
    }
    auto value = accept(TokenKind::kString);
    if (!value) return std::nullopt;
    return LeafSubjectOuIs{*value};
  }

  // Consumes the next token when it has `kind`, returning its text.
  std::optional<std::string> accept(TokenKind kind) {
    if (next_ == tokens_.size() || tokens_[next_].kind != kind) return std::nullopt;
    return tokens_[next_++].text;
  }

  // Compares case-sensitively and consumes nothing on a mismatch, which lets parseClause() try one
  // keyword after another.
  bool acceptWord(std::string_view word) {
    if (next_ == tokens_.size() || tokens_[next_].kind != TokenKind::kWord ||
        tokens_[next_].text != word) {
      return false;
    }
    ++next_;
    return true;
  }

  const std::vector<Token>& tokens_;
  std::size_t next_ = 0;
};

// One evaluator per clause kind, chosen by overload.
struct ClauseCheck {
  const Signature& signature;
  const CertificateList& anchors;

  // The first certificate in the chain is taken as the leaf. The result is null for an empty
  // chain, so callers test it before use.
  X509* leaf() const {
    return signature.certificates.empty() ? nullptr : signature.certificates.front().get();
  }
  bool operator()(const IdentifierIs& clause) const {
    return signature.identifier == clause.identifier;
  }
  bool operator()(const AnchoredToPlatform&) const {
    return chainsToAnchor(signature.certificates, anchors);
  }
  bool operator()(const LeafSubjectOuIs& clause) const {
    // A leaf without an OU has no team, which no clause (not even = "") matches.
    if (leaf() == nullptr) return false;
    std::string team = teamIdentifierOf(leaf());
    return !team.empty() && team == clause.organizationalUnit;
  }
  bool operator()(const LeafHashIs& clause) const {
    return leaf() != nullptr && sha1Of(leaf()) == clause.sha1;
  }
};

}  // namespace

std::optional<Requirement> parseRequirement(std::string_view text) {
  auto tokens = tokenize(text);
  if (!tokens) return std::nullopt;
  return Parser(*tokens).parse();
}

bool satisfies(const Requirement& requirement, const Signature& signature,
               const CertificateList& anchors) {
  ClauseCheck check{signature, anchors};
  for (const auto& clause : requirement.clauses) {
    if (!std::visit(check, clause)) return false;
  }
  // Without this test a requirement with no clauses would pass the loop and accept any signature.
  return !requirement.clauses.empty();
}

}  // namespace security
