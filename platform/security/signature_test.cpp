// Tests of the embedded signature: signing, reading back, damage, re-signing and removal, on
// real files signed with the build's signing material.
#include "platform/security/signature.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/security/signing.h"
#include "platform/security/test_signing.h"
#include "tests/support/temp_dir.h"

namespace security {
namespace {

using test_signing::derOf;
using test_signing::flipByte;
using test_signing::loadPem;
using test_signing::readFile;
using test_signing::signWith;
using test_signing::writeFile;

// Checks signatures by making real ones and then disturbing them. StatementTest works on text
// alone; the SignatureTest cases start from a fresh unsigned program file, sign it through
// signWith and judge it through statusOf. Expected positions and certificates are taken from the
// same PEM files that the signer loads. The program bytes hold a NUL, kept by the explicit length
// of 27, and add up to 70027 bytes, more than the 65536 that the signing code copies at a time.
const std::string kProgram =
    std::string("program bytes \0 with a NUL\n", 27) + std::string(70000, 'x');

// Opens the file afresh on each call, so the verdict reflects what is on disk now, even after a
// rewrite has put a new file at the path. Callers that only want the status pass no signature, and
// the details go to a local that is dropped.
SignatureStatus statusOf(const std::string& path, Signature* signature = nullptr) {
  Signature ignored;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  auto status = readSignature(fd, signature != nullptr ? signature : &ignored);
  close(fd);
  return status;
}

class SignatureTest : public ::testing::Test {
 protected:
  // Runs before each test, so no test sees bytes that another one signed or flipped. The file gets
  // writeFile's default mode, 0755.
  void SetUp() override { writeFile(path_, kProgram); }
  // Declared before path_, whose initializer calls it; members are initialized in declaration
  // order.
  test_support::TempDir dir_{"signature_test"};
  std::string path_ = dir_.file("program");
};

// Encodes a statement, decodes it and compares the fields, then feeds in near misses. Digests of
// repeated 0xab and 0xcd make the hex predictable, so the text can be edited by searching for it.
TEST(StatementTest, RoundTripsAndAcceptsOnlyTheCanonicalForm) {
  Statement statement{"com.kvr.vantorel", {}, {}, true};
  statement.digest.fill(0xab);
  statement.certificates.fill(0xcd);
  std::string text = encodeStatement(statement);
  auto decoded = decodeStatement(text);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->identifier, statement.identifier);
  EXPECT_EQ(decoded->digest, statement.digest);
  EXPECT_EQ(decoded->certificates, statement.certificates);
  EXPECT_TRUE(decoded->runtime);

  std::string upper = text;
  upper.replace(upper.find("abab"), 4, "ABAB");
  // Dropping the final newline leaves "runtime 1", which does not equal the expected last line;
  // the flag decodes as 0, the statement encodes differently and the comparison rejects it. The
  // extra line fails the same way, and the last two inputs lack the header.
  for (const std::string& bad : {upper, text + "extra\n", text.substr(0, text.size() - 1),
                                 std::string("runtime 1\n"), std::string()}) {
    EXPECT_FALSE(decodeStatement(bad)) << bad;
  }
}

TEST_F(SignatureTest, ReadsBackWhatWasSignedWithTheChainLeafFirst) {
  ASSERT_TRUE(signWith(path_, "team-signer", "com.kvr.vantorel", true));
  Signature signature;
  ASSERT_EQ(statusOf(path_, &signature), SignatureStatus::kSigned);
  EXPECT_EQ(signature.identifier, "com.kvr.vantorel");
  EXPECT_TRUE(signature.runtime);
  // Three certificates are expected for this signer: the leaf, the intermediate and the root,
  // compared below in that order. The size is asserted first because the indexing would otherwise
  // run past the end.
  ASSERT_EQ(signature.certificates.size(), 3u);
  const std::string keys = test_signing::signingDir();
  EXPECT_EQ(X509_cmp(signature.certificates[0].get(), loadPem(keys + "/team-signer.pem").get()), 0);
  EXPECT_EQ(X509_cmp(signature.certificates[1].get(), loadPem(keys + "/intermediate.pem").get()),
            0);
  EXPECT_EQ(X509_cmp(signature.certificates[2].get(), loadPem(keys + "/root.pem").get()), 0);
  EXPECT_EQ(teamIdentifierOf(signature.certificates[0].get()), "TEAMID1234");
  EXPECT_EQ(teamIdentifierOf(signature.certificates[1].get()), "");
}

// Signs once, locates the interesting parts inside the signed bytes, then damages one part at a
// time. Damage that leaves the closing magic in place must give kDamaged; once the magic is gone,
// the file counts as unsigned.
TEST_F(SignatureTest, ChangedBytesMakeTheSignatureUnusable) {
  ASSERT_TRUE(signWith(path_, "signer", "com.kvr.vantorel"));
  const std::string signedContent = readFile(path_);
  const std::string leafDer = derOf(test_signing::signingDir() + "/signer.pem");
  const long statement = static_cast<long>(signedContent.find("vantorel-signature"));
  const std::string intermediateDer = derOf(test_signing::signingDir() + "/intermediate.pem");
  const long leaf = static_cast<long>(signedContent.find(leafDer));
  const long intermediate = static_cast<long>(signedContent.find(intermediateDer));
  // A failed find returns npos, which becomes -1 as a long. Without these checks it would quietly
  // turn into an offset near the start or end of the file.
  ASSERT_GT(statement, 0);
  ASSERT_GT(leaf, 0);
  ASSERT_GT(intermediate, 0);
  struct Case {
    // Shown when the case fails, to tell which flip was judged wrongly.
    const char* what;
    long offset;  // byte to flip; from the end when negative
    SignatureStatus expected;
  } cases[] = {
      {"first program byte", 0, SignatureStatus::kDamaged},
      {"last program byte", static_cast<long>(kProgram.size()) - 1, SignatureStatus::kDamaged},
      {"signed statement", statement + 40, SignatureStatus::kDamaged},
      {"signer's certificate", leaf + static_cast<long>(leafDer.size()) / 2,
       SignatureStatus::kDamaged},
      {"intermediate certificate", intermediate + static_cast<long>(intermediateDer.size()) - 10,
       SignatureStatus::kDamaged},
      {"signature value", -static_cast<long>(kTrailerSize) - 1, SignatureStatus::kDamaged},
      {"blob length in the trailer", -16, SignatureStatus::kDamaged},
      {"high byte of the blob length", -9, SignatureStatus::kDamaged},
      {"magic in the trailer", -1, SignatureStatus::kUnsigned},
  };
  // Each round starts again from the intact signed content, so flips never pile up. A flip that
  // did not happen would leave the file signed, which no case expects. The statement case hits
  // byte 40, the "v" of the identifier, and turns it into a comma, so the text still decodes and
  // its signature has to give the change away.
  for (const auto& c : cases) {
    writeFile(path_, signedContent);
    flipByte(path_, c.offset);
    EXPECT_EQ(statusOf(path_), c.expected) << c.what;
  }
  // Losing one byte, or gaining eight below, moves the magic away from the end of the file, so the
  // result is unsigned rather than damaged.
  writeFile(path_, signedContent.substr(0, signedContent.size() - 1));
  EXPECT_EQ(statusOf(path_), SignatureStatus::kUnsigned) << "truncated";
  writeFile(path_, signedContent + "appended");
  EXPECT_EQ(statusOf(path_), SignatureStatus::kUnsigned) << "appended to";
}

TEST_F(SignatureTest, ResigningReplacesTheSignatureAndKeepsTheMode) {
  // Differs from the 0755 that SetUp gives, so a rewrite that fell back to the default mode would
  // be noticed.
  chmod(path_.c_str(), 0751);
  ASSERT_TRUE(signWith(path_, "signer", "first.identifier"));
  ASSERT_TRUE(signWith(path_, "other-signer", "second.identifier"));
  Signature signature;
  ASSERT_EQ(statusOf(path_, &signature), SignatureStatus::kSigned);
  EXPECT_EQ(signature.identifier, "second.identifier");
  EXPECT_FALSE(signature.runtime);
  EXPECT_EQ(signature.certificates.size(), 2u);

  int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  // The second signing must cover the 70027 program bytes only. A larger size would mean that the
  // first signature had been signed as part of the program.
  EXPECT_EQ(locateSignature(fd).signedSize, kProgram.size()) << "signatures must not nest";
  close(fd);
  struct stat status {};
  ASSERT_EQ(stat(path_.c_str(), &status), 0);
  // The mask drops the file type bits, which st_mode also carries.
  EXPECT_EQ(status.st_mode & 07777, 0751u);
}

TEST_F(SignatureTest, RemovingRestoresTheOriginalBytes) {
  std::string error;
  ASSERT_TRUE(removeSignature(path_, error)) << "unsigned files are left alone: " << error;
  EXPECT_EQ(readFile(path_), kProgram);
  ASSERT_TRUE(signWith(path_, "signer", "com.kvr.vantorel"));
  ASSERT_TRUE(removeSignature(path_, error)) << error;
  EXPECT_EQ(readFile(path_), kProgram);
  EXPECT_EQ(statusOf(path_), SignatureStatus::kUnsigned);
}

// Tries a key from another signer, a missing certificate and three bad identifiers. The good load
// in between is needed so that signFile fails because of the identifier and not the identity; the
// final read shows that the refusals left the file alone.
TEST_F(SignatureTest, RefusesBadIdentitiesAndIdentifiers) {
  const std::string keys = test_signing::signingDir();
  SigningIdentity identity;
  std::string error;
  EXPECT_FALSE(
      loadSigningIdentity(keys + "/signer.pem", keys + "/other-signer.key", {}, identity, error));
  EXPECT_NE(error.find("not the private key"), std::string::npos) << error;
  EXPECT_FALSE(
      loadSigningIdentity(keys + "/missing.pem", keys + "/signer.key", {}, identity, error));
  ASSERT_TRUE(loadSigningIdentity(keys + "/signer.pem", keys + "/signer.key", {}, identity, error));
  for (const char* identifier : {"", "has space", "new\nline"}) {
    EXPECT_FALSE(signFile(path_, identity, identifier, false, error)) << identifier;
  }
  EXPECT_EQ(readFile(path_), kProgram);
}

// Signs a copy of a real program and runs it, since the appended signature must not disturb
// loading.
TEST_F(SignatureTest, SignedExecutableStillRuns) {
  writeFile(path_, readFile("/bin/true"));
  ASSERT_TRUE(signWith(path_, "signer", "com.kvr.vantorel"));
  ASSERT_EQ(statusOf(path_), SignatureStatus::kSigned);
  pid_t child = fork();
  if (child == 0) {
    execl(path_.c_str(), path_.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit ends the child without running the test process's exit
    // handlers, and 127 fails the check for zero below.
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace security
