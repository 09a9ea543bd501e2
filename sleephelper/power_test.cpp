// Tests of the sleep setting: the decisions of readActual and applyDisabled over fake power
// functions backed by a settings file in a temporary directory and a scriptable test pmset; the
// marker file; the restore routine; and the real chain in a private mount namespace.
#include "sleephelper/power.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/iokit/power_settings.h"
#include "platform/iokit/settings_file.h"
#include "platform/iokit/sleep_dropin.h"
#include "platform/log/log.h"
#include "tests/support/fake_power.h"
#include "tests/support/temp_dir.h"

namespace sleephelper {
namespace {

namespace fs = std::filesystem;

using test_support::gFakePower;

// What the test pmset does once it has recorded its arguments.
enum class Pmset { kMissing, kExit0, kExit1, kSetsExit0, kSetsExit1, kKilled };

class PowerTest : public testing::Test {
 protected:
  void SetUp() override {
    // The table tests call TearDown() and SetUp() between cases: each case gets a fresh directory.
    temp_.emplace("power_test");
    dir_ = temp_->path();
    test_support::resetFakePower(*temp_);
    seams_ = {temp_->file("marker"), temp_->file("pmset"), &test_support::fakePowerLookup};
  }
  void TearDown() override { temp_.reset(); }

  void writeFile(const fs::path& path, const std::string& content) {
    std::ofstream(path) << content;
  }
  static std::string readFile(const fs::path& path) {
    std::ostringstream out;
    out << std::ifstream(path).rdbuf();
    return out.str();
  }
  // nullopt: no settings file at all.
  void setSettings(const std::optional<std::string>& json) {
    if (json) writeFile(gFakePower.settingsPath, *json);
  }
  void installPmset(Pmset does) {
    if (does == Pmset::kMissing) return;
    static const std::map<Pmset, std::string> kActions = {
        {Pmset::kExit0, "exit 0"},
        {Pmset::kExit1, "exit 1"},
        {Pmset::kSetsExit0, "set_setting \"$@\"; exit 0"},
        {Pmset::kSetsExit1, "set_setting \"$@\"; exit 1"},
        {Pmset::kKilled, "kill -KILL $$"},
    };
    const fs::path script = seams_.pmsetPath;
    writeFile(script,
              "#!/bin/sh\n"
              "echo \"$@\" >> '" +
                  pmsetLog().string() +
                  "'\n"
                  "set_setting() {\n"
                  "  if [ \"$3\" = 1 ]; then v=true; else v=false; fi\n"
                  "  echo \"{\\\"SleepDisabled\\\": $v}\" > '" +
                  gFakePower.settingsPath +
                  "'\n"
                  "}\n" +
                  kActions.at(does) + "\n");
    fs::permissions(script, fs::perms::owner_all);
  }
  fs::path pmsetLog() const { return dir_ / "pmset.log"; }
  // The argument lines the test pmset was started with.
  std::string pmsetRuns() const { return fs::exists(pmsetLog()) ? readFile(pmsetLog()) : ""; }

  std::optional<test_support::TempDir> temp_;
  fs::path dir_;
  PowerSeams seams_;
};

TEST_F(PowerTest, ReadActualMapsEachStoredValue) {
  struct Case {
    std::optional<std::string> settings;
    int expected;
  } cases[] = {
      {std::nullopt, 0},
      {"{}", 0},
      {R"({"Other": 1})", 0},
      {R"({"SleepDisabled": true})", 1},
      {R"({"SleepDisabled": false})", 0},
      {R"({"SleepDisabled": 0})", 0},
      {R"({"SleepDisabled": 5})", 1},
      {R"({"SleepDisabled": -3})", 1},
      {R"({"SleepDisabled": 0.5})", 0},
      // Out of the int range: saturates, so it never wraps to 0.
      {R"({"SleepDisabled": 4294967296})", 1},
      {R"({"SleepDisabled": 1e300})", 1},
      {R"({"SleepDisabled": -1e300})", 1},
      {R"({"SleepDisabled": "1"})", -1},
      {R"({"SleepDisabled": [1]})", -1},
      {"not json", -1},
  };
  for (const Case& c : cases) {
    fs::remove(gFakePower.settingsPath);
    setSettings(c.settings);
    EXPECT_EQ(readActual(seams_), c.expected) << c.settings.value_or("(no file)");
  }
}

TEST_F(PowerTest, ReadActualWithoutTheCopyFunctionCannotRead) {
  gFakePower.copyPresent = false;
  setSettings(R"({"SleepDisabled": true})");
  EXPECT_EQ(readActual(seams_), -1);
}

TEST_F(PowerTest, ApplyDisabledDecidesFromTheReadBack) {
  struct Case {
    const char* name;
    bool disable;
    bool copyPresent, setPresent, setTakesEffect;
    std::optional<std::string> settings;
    Pmset pmset;
    bool expected;
    bool pmsetRuns;
  } cases[] = {
      {"direct call works", true, true, true, true, "{}", Pmset::kExit0, true, false},
      {"direct call works, enabling", false, true, true, true, R"({"SleepDisabled": true})",
       Pmset::kExit0, true, false},
      {"setter missing, already as asked", true, true, false, false, R"({"SleepDisabled": 1})",
       Pmset::kExit0, true, false},
      {"pmset exits 0, still wrong", true, true, true, false, "{}", Pmset::kExit0, false, true},
      {"pmset changes it", true, true, true, false, "{}", Pmset::kSetsExit0, true, true},
      {"pmset fails but it reads back right", false, true, true, false,
       R"({"SleepDisabled": true})", Pmset::kSetsExit1, true, true},
      {"pmset missing, still wrong", true, true, true, false, "{}", Pmset::kMissing, false, false},
      {"unreadable, pmset exits 0", true, true, true, true, "not json", Pmset::kExit0, true, true},
      {"unreadable, pmset exits 1", true, true, true, true, "not json", Pmset::kExit1, false, true},
      {"unreadable, pmset killed", false, true, true, true, "[]", Pmset::kKilled, false, true},
      {"unreadable, pmset missing", true, true, true, true, "not json", Pmset::kMissing, false,
       false},
      {"functions missing, pmset exits 0", true, false, false, false, "{}", Pmset::kSetsExit0, true,
       true},
      {"functions missing, pmset exits 1", false, false, false, false, "{}", Pmset::kSetsExit1,
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    gFakePower.copyPresent = c.copyPresent;
    gFakePower.setPresent = c.setPresent;
    gFakePower.setTakesEffect = c.setTakesEffect;
    setSettings(c.settings);
    installPmset(c.pmset);

    EXPECT_EQ(applyDisabled(c.disable, seams_), c.expected);

    EXPECT_EQ(pmsetRuns(),
              c.pmsetRuns ? std::string("-a disablesleep ") + (c.disable ? "1" : "0") + "\n" : "");
    ASSERT_EQ(gFakePower.setCalls.size(), c.setPresent ? 1u : 0u);
    if (c.setPresent) {
      EXPECT_EQ(gFakePower.setCalls[0].first, "SleepDisabled");
      ASSERT_NE(gFakePower.setCalls[0].second.boolean(), nullptr);
      EXPECT_EQ(*gFakePower.setCalls[0].second.boolean(), c.disable);
    }
  }
}

TEST_F(PowerTest, MarkerWriteIsDurableOwnerOnlyAndTruncates) {
  const mode_t savedMask = umask(022);
  writeMarker(seams_);
  struct stat st {};
  ASSERT_EQ(stat(seams_.markerPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(readFile(seams_.markerPath), "1\n");

  writeFile(seams_.markerPath, "older and longer content");
  writeMarker(seams_);
  EXPECT_EQ(readFile(seams_.markerPath), "1\n");
  umask(savedMask);
}

TEST_F(PowerTest, MarkerWriteSkipsSilentlyWhatItCannotOpen) {
  seams_.markerPath = (dir_ / "missing" / "marker").string();
  writeMarker(seams_);
  EXPECT_FALSE(fs::exists(seams_.markerPath));

  // A link planted at the marker path is not followed.
  const fs::path victim = dir_ / "victim";
  writeFile(victim, "keep");
  seams_.markerPath = (dir_ / "link").string();
  fs::create_symlink(victim, seams_.markerPath);
  writeMarker(seams_);
  EXPECT_EQ(readFile(victim), "keep");
}

TEST_F(PowerTest, RestoreFollowsItsStateTable) {
  struct Case {
    bool disabled, markerPresent, restoreWorks;
    bool disabledAfter, markerAfter, logged;
  } cases[] = {
      {false, false, true, false, false, false},  // nothing to undo
      {true, true, true, false, false, false},    // sleep disabled by the daemon
      {false, true, true, false, false, false},   // left behind by an earlier run
      {true, false, true, false, false, false},   // the marker write had failed
      {true, true, false, true, true, true},      // restore fails: everything kept
      {false, true, false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "disabled " << c.disabled << ", marker " << c.markerPresent
                                    << ", works " << c.restoreWorks);
    TearDown();
    SetUp();
    setSettings(R"({"SleepDisabled": true})");
    gFakePower.setPresent = c.restoreWorks;
    installPmset(Pmset::kExit1);
    if (c.markerPresent) writeMarker(seams_);
    bool disabled = c.disabled;
    vtlog::Capture log;

    EXPECT_EQ(restoreIfNeeded(disabled, seams_), !c.logged);

    EXPECT_EQ(disabled, c.disabledAfter);
    EXPECT_EQ(fs::exists(seams_.markerPath), c.markerAfter);
    EXPECT_EQ(log.lines(), c.logged ? std::vector<std::string>{"SleepHelper: restore failed, "
                                                               "marker kept"}
                                    : std::vector<std::string>{});
    if (!c.disabled && !c.markerPresent) {
      EXPECT_EQ(gFakePower.copyCalls, 0);
      EXPECT_TRUE(gFakePower.setCalls.empty());
    } else {
      EXPECT_EQ(readActual(seams_), c.restoreWorks ? 0 : 1);
    }
  }
}

TEST(PowerLookup, FindsThePlatformPowerFunctionsByName) {
  EXPECT_NE(lookupLoaded(iokit::kCopySystemPowerSettingsName), nullptr);
  EXPECT_NE(lookupLoaded(iokit::kSetSystemPowerSettingName), nullptr);
  EXPECT_EQ(lookupLoaded("IOPMNoSuchFunction"), nullptr);
}

// Hides the setter so that the change has to go through the real pmset.
void* lookupWithoutSetter(const char* name) {
  return std::strcmp(name, iokit::kSetSystemPowerSettingName) == 0 ? nullptr : lookupLoaded(name);
}

// The production paths and functions end to end. CTest runs it on its own inside a private mount
// namespace (tests/run-in-namespace.sh) with fresh tmpfs mounts on /var/db and the sleep drop-in
// directory; anywhere else it would change the host's settings, marker and sleep configuration,
// so it runs only there.
TEST(PowerOnThisSystem, DisablesAndRestoresThroughTheRealSettings) {
  // Safe: this test program runs no other thread.
  if (getenv("VT_PRIVATE_NAMESPACE") == nullptr)  // NOLINT(concurrency-mt-unsafe)
    GTEST_SKIP() << "runs only in a private namespace (tests/run-in-namespace.sh)";
  ASSERT_EQ(readActual(), 0) << "a fresh system has no settings";
  bool disabled = false;
  writeMarker();
  disabled = applyDisabled(true);
  EXPECT_TRUE(disabled);
  EXPECT_EQ(readActual(), 1);
  EXPECT_TRUE(fs::exists(kMarkerPath));
  EXPECT_TRUE(fs::exists(iokit::kSleepDropInPath));

  // Restoring through the real pmset.
  PowerSeams viaPmset;
  viaPmset.lookup = &lookupWithoutSetter;
  EXPECT_TRUE(restoreIfNeeded(disabled, viaPmset));
  EXPECT_FALSE(disabled);
  EXPECT_FALSE(fs::exists(kMarkerPath));
  EXPECT_FALSE(fs::exists(iokit::kSleepDropInPath));
  EXPECT_EQ(readActual(), 0);

  // A drop-in of somebody else's at our path: nothing can change it, and nothing overwrites it.
  std::ofstream(iokit::kSleepDropInPath) << "[Sleep]\nAllowSuspend=yes\n";
  EXPECT_EQ(readActual(), -1);
  EXPECT_FALSE(applyDisabled(true));
  std::ostringstream content;
  content << std::ifstream(iokit::kSleepDropInPath).rdbuf();
  EXPECT_EQ(content.str(), "[Sleep]\nAllowSuspend=yes\n");
}

}  // namespace
}  // namespace sleephelper
