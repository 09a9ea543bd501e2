// Tests of the settings file: reading every kind of file, and the atomic replace.
#include "platform/iokit/settings_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a directory of its own and a path in it. The file is not created up front: a
// test that skips writeFile starts with it absent.
class SettingsFile : public testing::Test {
 protected:
  void SetUp() override { path_ = (dir_ / "powermanagement.json").string(); }

  // The temporary stream closes at the end of the statement, so the content is on disk before the
  // next call reads it. Earlier content is truncated.
  void writeFile(const std::string& content) { std::ofstream(path_) << content; }
  std::string fileContent() const {
    std::ostringstream out;
    out << std::ifstream(path_).rdbuf();
    return out.str();
  }

  test_support::TempDir temp_{"settings_file_test"};
  // Members are initialized in declaration order, so temp_ has to stay above this reference.
  const fs::path& dir_ = temp_.path();
  std::string path_;
};

// Absent has to differ from unreadable: the settings are present but empty.
TEST_F(SettingsFile, AbsentFileHoldsNoSettings) {
  iokit::ReadResult read = iokit::readSettings(path_);
  ASSERT_TRUE(read.settings);
  EXPECT_TRUE(read.settings->empty());
}

TEST_F(SettingsFile, ConvertsEachJsonType) {
  // "u" is the largest unsigned 64-bit number, beyond the signed range, so it is expected back as
  // a double; "i" stays an integer.
  writeFile(R"({"b": true, "f": false, "i": -5, "u": 18446744073709551615, "d": 0.5,
                "s": "text", "n": null, "a": [1, "x"], "o": {"k": 1}})");
  iokit::ReadResult read = iokit::readSettings(path_);
  ASSERT_TRUE(read.settings) << read.error;
  const foundation::Value settings(*read.settings);
  EXPECT_EQ(*settings["b"].boolean(), true);
  EXPECT_EQ(*settings["f"].boolean(), false);
  EXPECT_EQ(*settings["i"].integer(), -5);
  EXPECT_DOUBLE_EQ(*settings["u"].real(), 18446744073709551615.0);
  EXPECT_DOUBLE_EQ(*settings["d"].real(), 0.5);
  EXPECT_EQ(*settings["s"].string(), "text");
  EXPECT_TRUE(settings["n"].isNil());
  EXPECT_EQ(settings["a"].array()->size(), 2u);
  EXPECT_EQ(*settings["o"]["k"].integer(), 1);
}

// The empty and cut-off texts fail in the parser, while the array, the string and the number parse
// but are not objects. The last one is valid JSON whose 1000 nested arrays exceed the depth limit
// of 32.
TEST_F(SettingsFile, UnreadableFilesGiveNoSettingsAndAReason) {
  const std::string deep = std::string(1000, '[') + std::string(1000, ']');
  const std::string unreadable[] = {
      "", "not json", "{\"a\": ", "[1, 2]", "\"text\"", "7", "{\"a\": " + deep + "}"};
  for (const std::string& content : unreadable) {
    writeFile(content);
    iokit::ReadResult read = iokit::readSettings(path_);
    EXPECT_FALSE(read.settings) << content;
    EXPECT_NE(read.error, "") << content;
  }
  fs::remove(path_);
  // A directory at the path fails in the read itself, before any parsing.
  fs::create_directory(path_);
  EXPECT_FALSE(iokit::readSettings(path_).settings);
}

// The settings file treats SleepDisabled like any other key; only the power store sends it
// elsewhere.
TEST_F(SettingsFile, WriteCreatesTheFile) {
  ASSERT_TRUE(iokit::writeSetting("SleepDisabled", true, path_).ok);
  EXPECT_EQ(*foundation::Value(*iokit::readSettings(path_).settings)["SleepDisabled"].boolean(),
            true);
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// "other" holds a nested array, which writeSetting would refuse as a new value but has to keep as
// an existing one.
TEST_F(SettingsFile, WriteReplacesAtomicallyKeepingOtherEntries) {
  writeFile(R"({"SleepDisabled": true, "other": [1, {"x": "y"}], "d": 2.5})");
  struct stat before {};
  ASSERT_EQ(stat(path_.c_str(), &before), 0);

  iokit::WriteResult write = iokit::writeSetting("SleepDisabled", false, path_);
  ASSERT_TRUE(write.ok) << write.error;

  struct stat after {};
  ASSERT_EQ(stat(path_.c_str(), &after), 0);
  // The old file still exists while its replacement is written, so the two cannot share an inode
  // number. An in-place rewrite would keep the number.
  EXPECT_NE(before.st_ino, after.st_ino) << "replaced by rename, not rewritten in place";
  const foundation::Value settings(*iokit::readSettings(path_).settings);
  EXPECT_EQ(*settings["SleepDisabled"].boolean(), false);
  EXPECT_EQ(*settings["other"].array()->at(1)["x"].string(), "y");
  EXPECT_DOUBLE_EQ(*settings["d"].real(), 2.5);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1)
      << "no temporary file left behind";
}

TEST_F(SettingsFile, WriteNeverReplacesAnUnreadableFile) {
  writeFile("{\"SleepDisabled\": tru");
  iokit::WriteResult write = iokit::writeSetting("SleepDisabled", true, path_);
  EXPECT_FALSE(write.ok);
  EXPECT_NE(write.error, "");
  // Compared as raw text, since the damaged content cannot be parsed.
  EXPECT_EQ(fileContent(), "{\"SleepDisabled\": tru");
}

// Nil and an array have no form in toJson, so those calls fail before the file is touched.
TEST_F(SettingsFile, WriteRefusesUnsupportedValuesAndMissingDirectories) {
  writeFile("{}");
  EXPECT_FALSE(iokit::writeSetting("k", foundation::Value(), path_).ok);
  EXPECT_FALSE(iokit::writeSetting("k", foundation::Value(foundation::Array{}), path_).ok);
  EXPECT_EQ(fileContent(), "{}");
  // A file in a missing directory reads as absent, so it is the replace that fails: it does not
  // create directories.
  EXPECT_FALSE(iokit::writeSetting("k", true, (dir_ / "missing" / "p.json").string()).ok);
}

}  // namespace
