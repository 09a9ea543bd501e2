// Tests of the C interface the daemon calls: signing information of real signed files, the
// certificate bytes, requirement compilation and SHA-1.
#include "platform/security/code_signing.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <cstring>

#include "platform/foundation/hex.h"
#include "platform/security/common_digest.h"
#include "platform/security/openssl_ptr.h"
#include "platform/security/sec_ptr.h"
#include "platform/security/test_signing.h"
#include "tests/support/temp_dir.h"

namespace {

namespace test_signing = security::test_signing;
using test_support::TempDir;

// The signing information of the file at `path`, or the failing status.
OSStatus informationOf(const std::string& path, SecCSFlags flags,
                       SecPtr<SecSigningInformationRef>& information) {
  SecCodeRef code = nullptr;
  OSStatus status = SecCodeCreateWithPath(path.c_str(), 0, &code);
  // Takes ownership before the status is checked; a failed call leaves code null, and the owner
  // then holds nothing.
  SecPtr<SecCodeRef> codeOwner(code);
  if (status != errSecSuccess) return status;
  SecStaticCodeRef staticCode = nullptr;
  status = SecCodeCopyStaticCode(code, 0, &staticCode);
  SecPtr<SecStaticCodeRef> staticOwner(staticCode);
  if (status != errSecSuccess) return status;
  SecSigningInformationRef info = nullptr;
  status = SecCodeCopySigningInformation(staticCode, flags, &info);
  // Done even when this last call fails: info is then still null, so the caller does not keep an
  // earlier result. The two early returns above leave information as it was.
  information.reset(info);
  return status;
}

class CodeSigningTest : public ::testing::Test {
 protected:
  // Declared before path_, whose initializer uses it; members are built in declaration order.
  TempDir dir_{"code_signing_test"};
  std::string path_ = dir_.file("program");
};

// Signs a file as a signer with a team, then reads it back with and without the
// signing-information flag to show which fields the flag controls.
TEST_F(CodeSigningTest, DescribesASignedFile) {
  test_signing::writeFile(path_, "program");
  ASSERT_TRUE(test_signing::signWith(path_, "team-signer", "com.kvr.vantorel"));
  SecPtr<SecSigningInformationRef> info;
  ASSERT_EQ(informationOf(path_, kSecCSSigningInformation, info), errSecSuccess);
  EXPECT_STREQ(SecSigningInformationGetIdentifier(info.get()), "com.kvr.vantorel");
  EXPECT_STREQ(SecSigningInformationGetTeamIdentifier(info.get()), "TEAMID1234");
  ASSERT_EQ(SecSigningInformationGetCertificateCount(info.get()), 3u);
  // Three certificates have indexes 0 to 2, so 3 is the first one out of range.
  EXPECT_EQ(SecSigningInformationGetCertificateAtIndex(info.get(), 3), nullptr);

  SecPtr<SecDataRef> der(
      SecCertificateCopyData(SecSigningInformationGetCertificateAtIndex(info.get(), 0)));
  ASSERT_TRUE(der);
  std::string bytes(reinterpret_cast<const char*>(SecDataGetBytePtr(der.get())),
                    SecDataGetLength(der.get()));
  // Index 0 must be the signer's own certificate, since the chain is reported leaf first.
  EXPECT_EQ(bytes, test_signing::derOf(test_signing::signingDir() + "/team-signer.pem"));

  // Without the signing-information flag only the identifier is reported.
  ASSERT_EQ(informationOf(path_, 0, info), errSecSuccess);
  EXPECT_STREQ(SecSigningInformationGetIdentifier(info.get()), "com.kvr.vantorel");
  EXPECT_EQ(SecSigningInformationGetTeamIdentifier(info.get()), nullptr);
  EXPECT_EQ(SecSigningInformationGetCertificateCount(info.get()), 0u);
}

// Takes one file through unsigned, signed and then altered states, so the order of the steps
// matters.
TEST_F(CodeSigningTest, ReportsUnsignedDamagedAndMissingCode) {
  SecPtr<SecSigningInformationRef> info;
  test_signing::writeFile(path_, "program");
  ASSERT_EQ(informationOf(path_, kSecCSSigningInformation, info), errSecSuccess);
  EXPECT_EQ(SecSigningInformationGetIdentifier(info.get()), nullptr);
  EXPECT_EQ(SecSigningInformationGetCertificateCount(info.get()), 0u);

  ASSERT_TRUE(test_signing::signWith(path_, "signer", "com.kvr.vantorel"));
  // Changing the file after signing makes the stored signature disagree with it, which must be an
  // error and not pass as unsigned.
  test_signing::flipByte(path_, 1);
  EXPECT_EQ(informationOf(path_, kSecCSSigningInformation, info), errSecCSSignatureFailed);
  EXPECT_EQ(informationOf(dir_.file("missing"), kSecCSSigningInformation, info),
            errSecCSUnreadable);
  // The file still opens, so this status comes from SecCodeCopySigningInformation, which refuses
  // flag 1 before it reads the signature; otherwise the result would be errSecCSSignatureFailed
  // again.
  EXPECT_EQ(informationOf(path_, 1, info), errSecCSParameter);
}

TEST(CodeSigningSelfTest, ReadsTheRunningProgram) {
  SecCodeRef self = nullptr;
  ASSERT_EQ(SecCodeCopySelf(0, &self), errSecSuccess);
  SecPtr<SecCodeRef> owner(self);
  SecStaticCodeRef staticCode = nullptr;
  ASSERT_EQ(SecCodeCopyStaticCode(self, 0, &staticCode), errSecSuccess);
  SecPtr<SecStaticCodeRef> staticOwner(staticCode);
  SecSigningInformationRef info = nullptr;
  // The test program is not signed.
  ASSERT_EQ(SecCodeCopySigningInformation(staticCode, kSecCSSigningInformation, &info),
            errSecSuccess);
  SecPtr<SecSigningInformationRef> infoOwner(info);
  EXPECT_EQ(SecSigningInformationGetIdentifier(info), nullptr);
  // The flags are refused before self is written, so owner still holds the only reference to the
  // first object.
  EXPECT_EQ(SecCodeCopySelf(1, &self), errSecCSParameter);
}

// The count goes from 1 at creation to 2 with SecRetain, then to 1 and 0 with the two releases;
// the second one deletes the object.
TEST(CodeSigningObjectTest, RetainKeepsAnObjectAliveUntilTheLastRelease) {
  SecRequirementRef requirement = nullptr;
  ASSERT_EQ(SecRequirementCreateWithString("anchor apple generic", 0, &requirement), errSecSuccess);
  EXPECT_EQ(SecRetain(requirement), requirement);
  SecRelease(requirement);
  SecRelease(requirement);  // the sanitizers report a leak or a double free here
  SecRelease(nullptr);
}

TEST(CodeSigningRequirementTest, StatusTellsWhetherTheTextCompiles) {
  SecRequirementRef requirement = nullptr;
  EXPECT_EQ(
      SecRequirementCreateWithString(R"(identifier "a" and anchor apple generic)", 0, &requirement),
      errSecSuccess);
  SecPtr<SecRequirementRef> owner(requirement);
  SecRequirementRef bad = nullptr;
  // The identifier lacks the quotes that the text above has, so parsing fails and bad is never
  // assigned.
  EXPECT_EQ(SecRequirementCreateWithString("identifier a", 0, &bad), errSecCSReqInvalid);
  EXPECT_EQ(bad, nullptr);
  EXPECT_EQ(SecRequirementCreateWithString(nullptr, 0, &bad), errSecCSParameter);
}

TEST(CommonDigestTest, Sha1MatchesKnownDigests) {
  struct Case {
    std::string input;
    const char* hex;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
  };
  // Empty input passes a length of 0 and still has a digest. On success the call returns md
  // itself, which the first check relies on.
  for (const auto& c : cases) {
    unsigned char md[CC_SHA1_DIGEST_LENGTH];
    ASSERT_EQ(CC_SHA1(c.input.data(), static_cast<CC_LONG>(c.input.size()), md), md);
    EXPECT_EQ(foundation::toHex(md), c.hex);
  }
}

}  // namespace
