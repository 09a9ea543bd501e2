// Tests of the sleep drop-in (telling ours from anyone else's, writing and removing it) and of
// the store that joins it with the settings file, in a temporary directory.
#include "platform/iokit/sleep_dropin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/iokit/power_store.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Points the drop-in and the settings file into one temporary root. The settings file sits outside
// dir_, so entries() counts only what the drop-in code leaves behind. dir_ itself is not created
// here, which lets a test check that turning sleep off creates it.
class SleepDropIn : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = root_ / "sleep.conf.d";
    path_ = (dir_ / "zz-test.conf").string();
    paths_ = {(root_ / "settings.json").string(), path_};
  }

  // Creates missing parent directories, so a test that starts with this helper does not exercise
  // the directory creation in writeSleepDisabled.
  void writeFile(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << content;
  }
  static std::string content(const fs::path& path) {
    std::ostringstream out;
    out << std::ifstream(path).rdbuf();
    return out.str();
  }
  // The directory iterator throws when dir_ does not exist, so call this only after something has
  // created it.
  std::size_t entries() const {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }

  test_support::TempDir temp_{"sleep_dropin_test"};
  // Bound to temp_, which therefore has to be declared first.
  const fs::path& root_ = temp_.path();
  fs::path dir_;
  std::string path_;
  iokit::StorePaths paths_;
};

TEST_F(SleepDropIn, OnlyOurOwnFileReadsAsDisabled) {
  EXPECT_EQ(iokit::readSleepDisabled(path_).disabled, false) << "absent: sleep allowed";
  writeFile(path_, iokit::sleepDropInContent());
  EXPECT_EQ(iokit::readSleepDisabled(path_).disabled, true);

  const std::string ours(iokit::sleepDropInContent());
  // Near misses on purpose: one byte too many goes over the read limit, and one byte too few is
  // read whole but compares unequal. Both have to end in the same message. A file that merely
  // forbids suspend is foreign as well.
  const std::string foreign[] = {"", "[Sleep]\nAllowSuspend=no\n", ours + "\n",
                                 ours.substr(0, ours.size() - 1)};
  for (const std::string& text : foreign) {
    writeFile(path_, text);
    const iokit::SleepRead read = iokit::readSleepDisabled(path_);
    EXPECT_FALSE(read.disabled) << text;
    EXPECT_NE(read.error.find("not written by this system"), std::string::npos) << text;
  }
}

// Each case puts another kind of entry at the same path, so the previous one is removed first.
TEST_F(SleepDropIn, WhatIsNotARegularFileIsUnreadable) {
  const fs::path target = root_ / "elsewhere.conf";
  writeFile(target, iokit::sleepDropInContent());
  fs::create_directories(dir_);
  // The target holds exactly our content, so only the refusal to follow links can make this
  // unreadable.
  fs::create_symlink(target, path_);
  EXPECT_FALSE(iokit::readSleepDisabled(path_).disabled) << "a link, even to our content";
  fs::remove(path_);
  // Opening a FIFO for reading normally blocks until a writer appears, and there is none here: a
  // blocking open would hang the test.
  ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
  EXPECT_FALSE(iokit::readSleepDisabled(path_).disabled) << "a FIFO, read without waiting";
  fs::remove(path_);
  fs::create_directory(path_);
  EXPECT_FALSE(iokit::readSleepDisabled(path_).disabled);
}

// Walks through all four transitions: off to on, on to on, on to off, off to off. The two that
// change nothing have to succeed without writing.
TEST_F(SleepDropIn, TurningOnWritesOurFileAtomicallyAndOffRemovesIt) {
  ASSERT_TRUE(iokit::writeSleepDisabled(true, path_).ok) << "creates the missing directory";
  EXPECT_EQ(content(path_), iokit::sleepDropInContent());
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(entries(), 1u) << "no temporary file left behind";

  ASSERT_TRUE(iokit::writeSleepDisabled(true, path_).ok);
  struct stat again {};
  ASSERT_EQ(stat(path_.c_str(), &again), 0);
  // A second replace would have produced a new inode, so an equal number shows that the write
  // returned early.
  EXPECT_EQ(st.st_ino, again.st_ino) << "already on: left as it is";

  ASSERT_TRUE(iokit::writeSleepDisabled(false, path_).ok);
  EXPECT_FALSE(fs::exists(path_));
  EXPECT_TRUE(iokit::writeSleepDisabled(false, path_).ok) << "already off";
  EXPECT_EQ(entries(), 0u);
}

TEST_F(SleepDropIn, SomebodyElsesFileIsNeverReplacedOrRemoved) {
  // Both directions matter: turning off must not delete a foreign file, and turning on must not
  // overwrite it. The state of such a file cannot be told, so writeSleepDisabled stops before it
  // compares or writes anything.
  for (const bool disable : {true, false}) {
    writeFile(path_, "[Sleep]\nAllowSuspend=yes\n");
    const iokit::WriteResult write = iokit::writeSleepDisabled(disable, path_);
    EXPECT_FALSE(write.ok);
    EXPECT_NE(write.error.find("left unchanged"), std::string::npos);
    EXPECT_EQ(content(path_), "[Sleep]\nAllowSuspend=yes\n");
  }
}

// The missing drop-in reads as off, so the write goes on to create the directory. mkdir makes only
// the last component, and with "no-systemd" absent it fails.
TEST_F(SleepDropIn, WithoutSystemdsRuntimeDirectoryNothingIsWritten) {
  const std::string orphan = (root_ / "no-systemd" / "sleep.conf.d" / "zz.conf").string();
  EXPECT_FALSE(iokit::writeSleepDisabled(true, orphan).ok);
  EXPECT_FALSE(fs::exists(root_ / "no-systemd"));
}

TEST_F(SleepDropIn, TheStoreTakesSleepDisabledFromTheDropInAndTheRestFromTheFile) {
  // The file claims SleepDisabled is true while no drop-in exists, so the two sources disagree and
  // the result shows which one wins.
  writeFile(paths_.settings, R"({"SleepDisabled": true, "displaysleep": 10})");
  iokit::ReadResult read = iokit::readPowerSettings(paths_);
  ASSERT_TRUE(read.settings) << read.error;
  foundation::Value settings(*read.settings);
  EXPECT_EQ(*settings["SleepDisabled"].boolean(), false) << "the file's entry is out of date";
  EXPECT_EQ(*settings["displaysleep"].integer(), 10);

  ASSERT_TRUE(iokit::writePowerSetting("SleepDisabled", 5, paths_).ok) << "non-zero: on";
  ASSERT_TRUE(iokit::writePowerSetting("displaysleep", 3, paths_).ok);
  // The map read earlier is a snapshot; both writes show only after a new read.
  settings = *iokit::readPowerSettings(paths_).settings;
  EXPECT_EQ(*settings["SleepDisabled"].boolean(), true);
  EXPECT_EQ(*settings["displaysleep"].integer(), 3);
  EXPECT_EQ(content(path_), iokit::sleepDropInContent()) << "only SleepDisabled goes there";

  // A string and a double are refused even where they look like a switch. In particular 0.0 does
  // not count as off, so the drop-in from the write of 5 has to survive.
  EXPECT_FALSE(iokit::writePowerSetting("SleepDisabled", "yes", paths_).ok);
  EXPECT_FALSE(iokit::writePowerSetting("SleepDisabled", 0.0, paths_).ok);
  EXPECT_TRUE(fs::exists(path_));
  ASSERT_TRUE(iokit::writePowerSetting("SleepDisabled", false, paths_).ok);
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(SleepDropIn, SleepDisabledDependsOnTheDropInAlone) {
  // A foreign drop-in empties the whole result, not just SleepDisabled: the store gives up before
  // it reads the settings file.
  writeFile(path_, "[Sleep]\n");
  EXPECT_FALSE(iokit::readPowerSettings(paths_).settings) << "a drop-in not ours";
  fs::remove(path_);
  // A damaged, unreadable (a directory in its place) or missing settings file: SleepDisabled is
  // still told, and only it.
  const auto damaged = [&] { writeFile(paths_.settings, "{damaged"); };
  const auto unreadable = [&] { fs::create_directory(paths_.settings); };
  // The two lambdas have different types, so both are wrapped in std::function to share one list.
  for (const auto& spoil : {std::function<void()>(damaged), std::function<void()>(unreadable)}) {
    // Clears what the previous round left, file or directory; create_directory needs the path to
    // be free.
    fs::remove_all(paths_.settings);
    spoil();
    // Ending on false removes the drop-in, so the next kind of damage starts from the same state.
    for (const bool disable : {true, false}) {
      // SleepDisabled is written to the drop-in alone, so a broken settings file does not stand in
      // the way.
      ASSERT_TRUE(iokit::writePowerSetting("SleepDisabled", disable, paths_).ok);
      const iokit::ReadResult read = iokit::readPowerSettings(paths_);
      ASSERT_TRUE(read.settings);
      EXPECT_TRUE(read.partial);
      // The read succeeds yet carries an error, which has to name the settings file and not the
      // drop-in.
      EXPECT_NE(read.error.find(paths_.settings), std::string::npos) << read.error;
      ASSERT_EQ(read.settings->size(), 1u);
      EXPECT_EQ(*read.settings->at("SleepDisabled").boolean(), disable);
    }
  }
  // The last round left a directory here; without this the read would still be partial.
  fs::remove_all(paths_.settings);
  const iokit::ReadResult missing = iokit::readPowerSettings(paths_);
  ASSERT_TRUE(missing.settings);
  EXPECT_FALSE(missing.partial) << "no file holds no settings; nothing is missing";
}

}  // namespace
