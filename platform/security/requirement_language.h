// The code-signing requirement language, limited to the forms this system writes:
//
//   requirement := clause { "and" clause }
//   clause      := "identifier" STRING
//                | "anchor" "apple" "generic"
//                | "certificate" "leaf" "[" "subject.OU" "]" "=" STRING
//                | "certificate" "leaf" "=" HASH
//   STRING      := '"' { any byte but '"' and '\', or '\"', or '\\' } '"'
//   HASH        := 'H"' 40 hexadecimal digits of either case '"'
//
// Whitespace separates tokens and is otherwise ignored. Anything else does not compile.
// Stateless; safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/security/signature.h"

namespace security {

struct IdentifierIs {
  std::string identifier;
  bool operator==(const IdentifierIs&) const = default;
};
// The signature's chain verifies up to the platform's root certificate (anchor.h).
struct AnchoredToPlatform {
  bool operator==(const AnchoredToPlatform&) const = default;
};
struct LeafSubjectOuIs {
  std::string organizationalUnit;
  bool operator==(const LeafSubjectOuIs&) const = default;
};
struct LeafHashIs {
  Sha1 sha1{};
  bool operator==(const LeafHashIs&) const = default;
};

using Clause = std::variant<IdentifierIs, AnchoredToPlatform, LeafSubjectOuIs, LeafHashIs>;

// All clauses must hold.
struct Requirement {
  std::vector<Clause> clauses;
};

std::optional<Requirement> parseRequirement(std::string_view text);

// True when the verified signature satisfies every clause. `anchors` are the root certificates
// that `anchor apple generic` accepts; the platform's own unless a test passes others.
bool satisfies(const Requirement& requirement, const Signature& signature,
               const CertificateList& anchors);

}  // namespace security
