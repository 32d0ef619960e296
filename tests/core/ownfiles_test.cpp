// Where the program's own files may go: the disk being read now and every disk read earlier in the run,
// the watchers told of each change, and the person told once when a place of ours lies on the disk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ownfiles.h"

namespace ownfiles_test {

// A disk that holds every path below its folder.
TSourceTest DiskHolding(const std::string& folder) {
  return [folder](const std::string& path) { return path.rfind(folder + "/", 0) == 0; };
}

class OwnFilesTest : public ::testing::Test {
protected:
  void SetUp() override { ResetRecoverySources(); }
  void TearDown() override {
    for (const char* what : {"log", "settings", "temp"}) SetOwnPlace(what, "");
    ResetRecoverySources();
  }
};

TEST_F(OwnFilesTest, TheDiskReadNowAndTheDisksReadBefore) {
  EXPECT_FALSE(RecoverySourceKnown());
  EXPECT_FALSE(LiesOnRecoverySource("/card/log.txt"));
  SetRecoverySource(DiskHolding("/card"));
  SetRecoverySource(DiskHolding("/home"));
  struct TRow {
    const char* Path;
    bool Now, Any;
  } rows[] = {{"/home/log.txt", true, true}, {"/card/log.txt", false, true}, {"/other/log.txt", false, false}, {"", false, false}};
  for (const TRow& r : rows) {
    EXPECT_EQ(LiesOnRecoverySource(r.Path), r.Now) << r.Path;
    EXPECT_EQ(LiesOnAnyRecoverySource(r.Path), r.Any) << r.Path;
  }
  // No disk read any more: the ones read before still count.
  SetRecoverySource(nullptr);
  EXPECT_TRUE(RecoverySourceKnown());
  EXPECT_FALSE(LiesOnRecoverySource("/home/log.txt"));
  EXPECT_TRUE(LiesOnAnyRecoverySource("/home/log.txt"));
  // A new run starts with none.
  ResetRecoverySources();
  EXPECT_FALSE(RecoverySourceKnown());
  EXPECT_FALSE(LiesOnAnyRecoverySource("/home/log.txt"));
}

TEST_F(OwnFilesTest, WatchersHearEveryChangeUntilRemoved) {
  int heard = 0;
  bool sawNewDisk = false;
  const int id = AddSourceWatcher([&] {
    ++heard;
    sawNewDisk = LiesOnRecoverySource("/card/x");
  });
  SetRecoverySource(DiskHolding("/card"));
  EXPECT_EQ(heard, 1);
  EXPECT_TRUE(sawNewDisk) << "a watcher runs after the change";
  SetRecoverySource(nullptr);
  EXPECT_EQ(heard, 2);
  RemoveSourceWatcher(id);
  SetRecoverySource(DiskHolding("/card"));
  EXPECT_EQ(heard, 2);
}

TEST_F(OwnFilesTest, ThePersonIsToldOnceOfThePlacesOnTheDiskBeingRead) {
  SetOwnPlace("log", "/home/.local/state/korvesta/korvesta_log.txt");
  SetOwnPlace("settings", "/home/.config/korvesta/korvesta.ini");
  SetOwnPlace("temp", "/tmp/korvesta/");
  EXPECT_TRUE(TakeOwnPlacesOnSourceNotice().empty()) << "no disk is read yet";
  SetRecoverySource(DiskHolding("/card"));
  EXPECT_TRUE(TakeOwnPlacesOnSourceNotice().empty()) << "the card holds nothing of ours";
  SetRecoverySource(DiskHolding("/home"));
  const std::vector<TOwnPlace> told = TakeOwnPlacesOnSourceNotice();
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0].What, "log");
  EXPECT_EQ(told[1].What, "settings");
  EXPECT_EQ(told[1].Path, "/home/.config/korvesta/korvesta.ini");
  EXPECT_TRUE(TakeOwnPlacesOnSourceNotice().empty()) << "told twice";
  SetRecoverySource(DiskHolding("/tmp"));
  EXPECT_TRUE(TakeOwnPlacesOnSourceNotice().empty()) << "told twice in one run";
  ResetRecoverySources();
  SetRecoverySource(DiskHolding("/tmp"));
  ASSERT_EQ(TakeOwnPlacesOnSourceNotice().size(), 1u) << "a new run tells again";
}

}  // namespace ownfiles_test
