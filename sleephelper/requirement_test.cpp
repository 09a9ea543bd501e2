// Tests of the client requirement built from a signature: the team form, the leaf-hash form,
// no requirement without a usable signature, and what the built text admits.
#include "sleephelper/requirement.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <unistd.h>

#include "platform/foundation/hex.h"
#include "platform/security/requirement_check.h"
#include "platform/security/signature.h"
#include "platform/security/test_signing.h"
#include "tests/support/temp_dir.h"

namespace sleephelper {
namespace {

namespace test_signing = security::test_signing;

// Signs small throwaway files and compares the text buildRequirement derives from each signature
// with the expected one. Each file is written before it is signed, because the signature must
// match the content. The last test goes further: it applies the built text to separately signed
// client files, so a text that looks right but admits the wrong client fails too.
class RequirementTest : public ::testing::Test {
 protected:
  // A daemon-like program signed by `signer` under the daemon's own identifier.
  std::string daemonSignedBy(const std::string& signer) {
    // The name depends on the signer, so files of different signers coexist in one test, while a
    // second call for the same signer overwrites the first file.
    std::string path = dir_.file("dozeward-" + signer);
    test_signing::writeFile(path, "daemon program");
    // EXPECT rather than ASSERT, since gtest's ASSERT macros need a function returning void; a
    // failed signing is recorded and the path still returned.
    EXPECT_TRUE(test_signing::signWith(path, signer, "com.kvr.vantorel.sleephelper", true));
    return path;
  }

  // Takes the hash from the signer's PEM file instead of the signed program, which gives an
  // expected value that does not pass through buildRequirement.
  static std::string leafSha1(const std::string& signer) {
    const security::X509Ptr leaf =
        test_signing::loadPem(test_signing::signingDir() + "/" + signer + ".pem");
    return foundation::toHex(security::sha1Of(leaf.get()));
  }

  test_support::TempDir dir_{"requirement_test"};
};

TEST_F(RequirementTest, SignerWithATeamGivesTheTeamForm) {
  EXPECT_EQ(buildRequirement(daemonSignedBy("team-signer").c_str()),
            R"(identifier "com.kvr.vantorel" and anchor apple generic and )"
            R"(certificate leaf[subject.OU] = "TEAMID1234")");
}

TEST_F(RequirementTest, SignerWithoutATeamPinsTheLeafCertificate) {
  auto requirement = buildRequirement(daemonSignedBy("signer").c_str());
  ASSERT_TRUE(requirement);
  const std::string hash = leafSha1("signer");
  ASSERT_EQ(hash.size(), 40u);
  EXPECT_EQ(*requirement,
            "identifier \"com.kvr.vantorel\" and certificate leaf = H\"" + hash + "\"");
}

TEST_F(RequirementTest, NoUsableSignatureGivesNoRequirement) {
  const std::string unsignedPath = dir_.file("unsigned");
  test_signing::writeFile(unsignedPath, "daemon program");
  const std::string broken = daemonSignedBy("signer");
  // The byte changes after signing, so the content no longer matches its signature.
  test_signing::flipByte(broken, 3);
  // textFor copies the team between the quotes unescaped; compiles() then rejects the text and
  // buildRequirement resets it.
  const std::string oddTeam = daemonSignedBy("quote-team-signer");  // text would not compile

  for (const std::string& path : {unsignedPath, broken, oddTeam, dir_.file("missing")}) {
    EXPECT_EQ(buildRequirement(path.c_str()), std::nullopt) << path;
  }
}

// The build signs this test program like the daemon, with the team signer.
TEST(RequirementSelfTest, ReadsTheRunningProgramsOwnSignatureByDefault) {
  // Without an argument the path is nullptr, which selects SecCodeCopySelf instead of a file.
  EXPECT_EQ(buildRequirement(), R"(identifier "com.kvr.vantorel" and anchor apple generic and )"
                                R"(certificate leaf[subject.OU] = "TEAMID1234")");
}

// The built texts admit exactly the clients of the daemon's signer that carry the client
// identifier.
TEST_F(RequirementTest, BuiltRequirementAdmitsOnlyTheSignersClients) {
  // Each refused row differs from the admitted row of the same daemon signer in one thing, either
  // the client's signer or its identifier. The second row shows that even the daemon's own
  // identifier is refused.
  struct Case {
    const char* daemonSigner;
    const char* clientSigner;
    const char* clientIdentifier;
    bool admitted;
  } cases[] = {
      {"team-signer", "team-signer", "com.kvr.vantorel", true},
      {"team-signer", "team-signer", "com.kvr.vantorel.sleephelper", false},
      {"team-signer", "other-team-signer", "com.kvr.vantorel", false},
      {"team-signer", "signer", "com.kvr.vantorel", false},
      {"signer", "signer", "com.kvr.vantorel", true},
      {"signer", "signer", "com.kvr.other", false},
      {"signer", "team-signer", "com.kvr.vantorel", false},
      {"signer", "other-signer", "com.kvr.vantorel", false},
  };
  for (const auto& c : cases) {
    auto requirement = buildRequirement(daemonSignedBy(c.daemonSigner).c_str());
    ASSERT_TRUE(requirement);
    std::string client = dir_.file("client");
    test_signing::writeFile(client, "client program");
    ASSERT_TRUE(test_signing::signWith(client, c.clientSigner, c.clientIdentifier));
    int fd = open(client.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(security::executableSatisfies(fd, *requirement), c.admitted)
        << c.clientSigner << " as " << c.clientIdentifier << " against " << *requirement;
    close(fd);
  }
}

}  // namespace
}  // namespace sleephelper
