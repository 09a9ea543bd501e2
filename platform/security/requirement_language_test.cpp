// Tests of the requirement language: which texts compile to what, robustness on arbitrary
// bytes, and evaluation against real signatures from the build's signers.
#include "platform/security/requirement_language.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <random>

#include "platform/foundation/hex.h"
#include "platform/security/requirement_check.h"
#include "platform/security/test_signing.h"
#include "tests/support/temp_dir.h"

namespace security {
namespace {

// Exercises the requirement language from text to running process. The parse tests compare
// compiled clauses with expected ones and feed in refused, cut and random texts. The evaluation
// tests share one directory of files, prepared once with different signers, and check pairs of
// file and requirement through open descriptors; they also cover the file offset and a changed
// copy offered to a requirement that accepted the original. The last test checks a live process
// through /proc after its path has been given to another file.
const std::string kHashText = "0123456789abcdef0123456789ABCDEF01234567";

// Ignores the result of fromHex(), so it suits only well-formed digits such as kHashText, whose
// mix of cases also covers both kinds of letter.
Sha1 hashOf(std::string_view text) {
  Sha1 sha1{};
  foundation::fromHex(text, sha1);
  return sha1;
}

TEST(RequirementParseTest, CompilesTheSupportedForms) {
  // Pairs a text with the clauses it must give, in order. The later cases show that no space is
  // needed between a closing quote and `and` or around the brackets and `=`, and that escapes are
  // undone in the stored value.
  struct Case {
    std::string text;
    std::vector<Clause> clauses;
  } cases[] = {
      {R"(identifier "com.kvr.vantorel")", {IdentifierIs{"com.kvr.vantorel"}}},
      {"anchor apple generic", {AnchoredToPlatform{}}},
      {R"(certificate leaf[subject.OU] = "TEAMID1234")", {LeafSubjectOuIs{"TEAMID1234"}}},
      {"certificate leaf = H\"" + kHashText + "\"", {LeafHashIs{hashOf(kHashText)}}},
      {R"(identifier "com.kvr.vantorel" and anchor apple generic and certificate leaf[subject.OU] = "T")",
       {IdentifierIs{"com.kvr.vantorel"}, AnchoredToPlatform{}, LeafSubjectOuIs{"T"}}},
      {"\n identifier\t\"a\"and certificate leaf=H\"" + kHashText + "\" ",
       {IdentifierIs{"a"}, LeafHashIs{hashOf(kHashText)}}},
      {R"(certificate leaf [ subject.OU ] = "a \"quoted\" \\ name")",
       {LeafSubjectOuIs{R"(a "quoted" \ name)"}}},
  };
  for (const auto& c : cases) {
    auto requirement = parseRequirement(c.text);
    ASSERT_TRUE(requirement) << c.text;
    // Clauses are variants with defaulted equality, so the kind, the content and the order must
    // all agree.
    EXPECT_EQ(requirement->clauses, c.clauses) << c.text;
    EXPECT_TRUE(compileRequirement(c.text));
  }
}

TEST(RequirementParseTest, RejectsEverythingElse) {
  const std::string hash = "H\"" + kHashText + "\"";
  // Many entries are one change away from a valid text: 39 or 41 digits instead of 40, a `g` among
  // the digits, or a space between H and its quote. The last one passes a length of 15, the 14
  // visible characters plus the NUL, because a plain literal would end before the NUL and compile.
  const std::string rejected[] = {
      "",
      "   ",
      "and",
      "identifier",
      "identifier com.kvr.vantorel",
      R"(identifier "a" and)",
      R"(and identifier "a")",
      R"(identifier "a" or identifier "b")",
      R"(identifier "a" identifier "b")",
      R"(identifier "a" "b")",
      R"(identifier = "a")",
      R"(! identifier "a")",
      R"((identifier "a"))",
      R"(identifier "unterminated)",
      R"(identifier "bad \n escape")",
      R"(identifier "a" and anchor apple)",
      "anchor apple generic generic",
      "anchor trusted",
      "ANCHOR APPLE GENERIC",
      "certificate leaf",
      "certificate root = " + hash,
      "certificate 0 = " + hash,
      "certificate leaf = \"" + kHashText + "\"",
      "certificate leaf = H\"" + kHashText.substr(1) + "\"",
      "certificate leaf = H\"" + kHashText + "0\"",
      "certificate leaf = H\"" + kHashText.substr(1) + "g\"",
      "certificate leaf = H \"" + kHashText + "\"",
      R"(certificate leaf[subject.CN] = "a")",
      R"(certificate leaf[subject.OU] "a")",
      R"(certificate leaf[subject.OU = "a")",
      R"(certificate leaf[subject.OU] = H"00")",
      R"(info [x] = "a")",
      std::string("identifier \"a\"\0", 15),
  };
  for (const auto& text : rejected) {
    EXPECT_FALSE(parseRequirement(text)) << text;
    EXPECT_FALSE(compileRequirement(text)) << text;
  }
}

// Arbitrary bytes, and valid texts cut or corrupted anywhere, end in a result, never a crash.
TEST(RequirementParseTest, SurvivesArbitraryInput) {
  // Contains all four clause forms and an escaped quote, so cuts and changed bytes can land inside
  // words, strings, an escape and a hash.
  const std::string valid =
      "identifier \"com.kvr.vantorel\" and anchor apple generic and "
      "certificate leaf[subject.OU] = \"T\\\"\" and certificate leaf = H\"" +
      kHashText + "\"";
  ASSERT_TRUE(compileRequirement(valid));
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(1234);
  for (std::size_t cut = 0; cut < valid.size(); ++cut) {
    compileRequirement(std::string_view(valid).substr(0, cut));
    std::string corrupted = valid;
    corrupted[cut] = static_cast<char>(random());
    // The result is not checked, because the random byte may leave the text valid, for instance
    // inside the identifier string.
    compileRequirement(corrupted);
  }
  for (int i = 0; i < 2000; ++i) {
    // Lengths run from 0 to 63, so the empty text can occur too.
    std::string bytes(random() % 64, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    compileRequirement(bytes);
  }
}

// Real signed files, one per build signer, read once for all evaluation tests.
class RequirementEvaluationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gSignedFiles = new test_support::TempDir("requirement_language_test");
    for (const char* signer : {"signer", "team-signer", "other-signer", "other-team-signer"}) {
      test_signing::writeFile(gSignedFiles->file(signer), "program of " + std::string(signer));
      // The four files carry the same identifier, so a difference in their verdicts comes from the
      // certificates. Each file is named after its signer, which is how the tests pick one.
      ASSERT_TRUE(test_signing::signWith(gSignedFiles->file(signer), signer, "com.kvr.vantorel"));
    }
    test_signing::writeFile(gSignedFiles->file("other-identifier"), "program");
    ASSERT_TRUE(
        test_signing::signWith(gSignedFiles->file("other-identifier"), "signer", "com.kvr.other"));
    test_signing::writeFile(gSignedFiles->file("unsigned"), "program");
    test_signing::writeFile(gSignedFiles->file("damaged"), "program");
    ASSERT_TRUE(
        test_signing::signWith(gSignedFiles->file("damaged"), "signer", "com.kvr.vantorel"));
    // Changed after signing, so the file still carries a signature but no longer has the bytes
    // that were signed.
    test_signing::flipByte(gSignedFiles->file("damaged"), 0);
  }
  static void TearDownTestSuite() { delete gSignedFiles; }

  // Goes through executableSatisfies(), so the requirement is compiled and the roots are read
  // again on each call, and no verdict carries over from one case to the next.
  static bool check(const std::string& file, const std::string& requirement) {
    int fd = open(gSignedFiles->file(file).c_str(), O_RDONLY | O_CLOEXEC);
    bool satisfied = executableSatisfies(fd, requirement);
    close(fd);
    return satisfied;
  }

  // Computes the hash from the signer's certificate file, so the pinned requirement follows
  // whatever certificate the build uses.
  static std::string leafHash(const std::string& signer) {
    const X509Ptr leaf = test_signing::loadPem(test_signing::signingDir() + "/" + signer + ".pem");
    return foundation::toHex(sha1Of(leaf.get()));
  }

  // Usable only between SetUpTestSuite(), which creates it, and TearDownTestSuite(), which deletes
  // it. Being static, it is shared by the tests of the suite although each of them gets its own
  // fixture object.
  static inline test_support::TempDir* gSignedFiles = nullptr;
};

TEST_F(RequirementEvaluationTest, MatchesOnlyTheSignaturesTheRequirementNames) {
  const std::string team =
      R"(identifier "com.kvr.vantorel" and anchor apple generic and certificate leaf[subject.OU] = "TEAMID1234")";
  const std::string pinned =
      "identifier \"com.kvr.vantorel\" and certificate leaf = H\"" + leafHash("signer") + "\"";
  std::string pinnedUpper = pinned;
  // Starts two characters after the H, past the opening quote, and stops before the closing quote,
  // so only the hash digits change case.
  for (std::size_t i = pinned.find("H\"") + 2; i < pinned.size() - 1; ++i) {
    pinnedUpper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(pinned[i])));
  }
  // The refused pairs separate the clauses: `other-identifier` shares its signer with `signer` and
  // fails on the name alone, while `other-signer` has the right name and fails on the anchor or
  // the pinned hash. The text with `or` does not compile, so it is refused although its first
  // clause would hold by itself.
  struct Case {
    const char* file;
    std::string requirement;
    bool expected;
  } cases[] = {
      {"signer", R"(identifier "com.kvr.vantorel")", true},
      {"other-identifier", R"(identifier "com.kvr.vantorel")", false},
      {"signer", "anchor apple generic", true},
      {"other-signer", "anchor apple generic", false},
      {"team-signer", team, true},
      {"other-team-signer", team, false},  // same OU, but not under the platform's root
      {"signer", team, false},             // no OU at all
      {"team-signer", R"(certificate leaf[subject.OU] = "TEAMID9999")", false},
      {"signer", R"(certificate leaf[subject.OU] = "")", false},
      {"signer", pinned, true},
      {"signer", pinnedUpper, true},
      {"other-identifier", pinned, false},
      {"team-signer", pinned, false},
      {"other-signer", pinned, false},
      {"unsigned", R"(identifier "com.kvr.vantorel")", false},
      {"damaged", R"(identifier "com.kvr.vantorel")", false},
      {"signer", R"(identifier "com.kvr.vantorel" or anchor apple generic)", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check(c.file, c.requirement), c.expected) << c.file << " against " << c.requirement;
  }
}

TEST_F(RequirementEvaluationTest, ReadsThroughTheDescriptorWithoutMovingIt) {
  int fd = open(gSignedFiles->file("signer").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // An offset other than zero tells a descriptor left alone from one that was rewound to the
  // start.
  ASSERT_EQ(lseek(fd, 5, SEEK_SET), 5);
  EXPECT_TRUE(executableSatisfies(fd, R"(identifier "com.kvr.vantorel")"));
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 5);
  close(fd);
  // An invalid descriptor must give a plain refusal.
  EXPECT_FALSE(executableSatisfies(-1, R"(identifier "com.kvr.vantorel")"));
}

// A compiled requirement remembers what a signature blob vouches for, but never the file's bytes:
// a file whose blob it has seen before, with one signed byte changed, is refused.
TEST_F(RequirementEvaluationTest, ACompiledRequirementHashesTheBytesEveryTime) {
  const auto requirement = CompiledRequirement::compile(R"(identifier "com.kvr.vantorel")");
  ASSERT_TRUE(requirement);
  const std::string copy = gSignedFiles->file("changed-copy");
  // Works on a copy, so the shared `signer` file stays intact for the other tests.
  test_signing::writeFile(copy, test_signing::readFile(gSignedFiles->file("signer")));
  int fd = open(copy.c_str(), O_RDONLY | O_CLOEXEC);
  // Both evaluations use the same compiled object, so a verdict remembered during this one is
  // available to the second.
  const auto first = requirement->evaluate(fd);
  EXPECT_TRUE(first.satisfied);
  close(fd);
  test_signing::flipByte(copy, 100);
  fd = open(copy.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_FALSE(requirement->evaluate(fd).satisfied);
  close(fd);
  // A text that does not compile gives a null pointer, not a requirement without clauses.
  EXPECT_FALSE(CompiledRequirement::compile("identifier"));
}

// The way a connection boundary checks a peer: through /proc/PID/exe of the running process,
// which stays the program the process runs even after its path is given to another file.
TEST(RequirementProcessTest, ChecksARunningProcessThroughItsExecutable) {
  test_support::TempDir dir{"requirement_language_test"};
  const std::string program = dir.file("sleeper");
  // A copy of a real program is signed because the test needs a process that stays alive while it
  // is checked.
  test_signing::writeFile(program, test_signing::readFile("/bin/sleep"));
  ASSERT_TRUE(test_signing::signWith(program, "signer", "com.kvr.vantorel"));
  pid_t child = fork();
  if (child == 0) {
    execl(program.c_str(), program.c_str(), "30", static_cast<char*>(nullptr));
    // Reached only if execl() fails. _exit() ends the child without running the exit handlers it
    // inherited from the test process.
    _exit(127);
  }
  ASSERT_GT(child, 0);
  // Wait (bounded) until the child runs the signed program rather than the test's own image.
  const std::string exe = "/proc/" + std::to_string(child) + "/exe";
  std::error_code error;
  for (int i = 0; i < 500; ++i) {
    // Until execl() takes effect the link still names the test binary. The wait is at most 500
    // rounds of 10 ms, about five seconds, and the error code keeps a failed read from throwing.
    if (std::filesystem::read_symlink(exe, error).filename() == "sleeper") break;
    usleep(10000);
  }
  test_signing::writeFile(dir.file("impostor"), "unsigned");
  // rename() gives the path a new file, while the running process keeps the old one. A check that
  // reopened the path would read the unsigned impostor, and the first expectation below would
  // fail.
  std::filesystem::rename(dir.file("impostor"), program);

  int fd = open(exe.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_TRUE(executableSatisfies(fd, R"(identifier "com.kvr.vantorel")"));
  EXPECT_FALSE(executableSatisfies(fd, R"(identifier "com.kvr.other")"));
  close(fd);
  // The child would otherwise sleep for 30 seconds; waitpid() then collects it so that no zombie
  // is left.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace security
