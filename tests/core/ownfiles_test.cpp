// Where the program's own files may go: the disk being read now and every disk read earlier in the run,
// the watchers told of each change, the person told once when a place of ours lies on the disk, and the
// one opener of our files and folders, which makes nothing on a disk read in this run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/ownfiles.h"
#include "tests/support/tempdir.h"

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

// Every way a file or folder of ours is made, onto a disk read now, one read earlier, one never read,
// and with the person's Yes: on a disk read in this run nothing is made (no file, no folder on the way)
// and the disk is named; elsewhere the file is made as asked.
TEST_F(OwnFilesTest, TheOpenerMakesNothingOnADiskReadInThisRun) {
  namespace fs = std::filesystem;
  TTempDir dir;
  for (const char* d : {"card", "home", "other"}) fs::create_directories(dir / d);
  std::ofstream(dir / "home/old.txt") << "kept until emptied";
  SetRecoverySource(DiskHolding(dir / "home"), "HOME DISK");
  SetRecoverySource(DiskHolding(dir / "card"), "CARD");
  enum TWhat { File, Folder };
  struct TRow {
    const char* Place;  // below dir
    TWhat What;
    TOwnOpen How;
    bool Allowed;
    const char* RefusedBy;  // "" when it is made
  } rows[] = {
      {"card/new/report.txt", File, TOwnOpen::Create, false, "CARD"},
      {"home/old.txt", File, TOwnOpen::Create, false, "HOME DISK"},
      {"home/old.txt", File, TOwnOpen::Append, false, "HOME DISK"},
      {"home/.config/k/k.ini.XXXXXX", File, TOwnOpen::Unique, false, "HOME DISK"},
      {"card/a/b", Folder, TOwnOpen::Create, false, "CARD"},
      {"home/tmp/korvesta-XXXXXX", Folder, TOwnOpen::Unique, false, "HOME DISK"},
      {"other/report.txt", File, TOwnOpen::Create, false, ""},
      {"other/log.txt", File, TOwnOpen::Append, false, ""},
      {"other/.config/k/k.ini.XXXXXX", File, TOwnOpen::Unique, false, ""},
      {"other/a/b", Folder, TOwnOpen::Create, false, ""},
      {"other/tmp/korvesta-XXXXXX", Folder, TOwnOpen::Unique, false, ""},
      {"home/.config/k/k.ini.XXXXXX", File, TOwnOpen::Unique, true, ""},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.Place);
    const std::string path = dir / r.Place;
    const std::string top = dir / std::string(r.Place).substr(0, std::string(r.Place).find('/'));
    std::vector<std::string> before;
    for (const auto& e : fs::recursive_directory_iterator(top)) before.push_back(e.path().string());
    const TOwnFile made = r.What == File ? OpenOwnFile(path, r.How, 0600, r.Allowed) : MakeOwnFolder(path, r.How, r.Allowed);
    if (*r.RefusedBy) {
      EXPECT_TRUE(made.Refused);
      EXPECT_EQ(made.Disk, r.RefusedBy);
      EXPECT_LT(made.Handle, 0);
      std::vector<std::string> after;
      for (const auto& e : fs::recursive_directory_iterator(top)) after.push_back(e.path().string());
      EXPECT_EQ(after, before) << "made something on the disk";
      continue;
    }
    EXPECT_FALSE(made.Refused);
    EXPECT_EQ(made.Error, 0);
    if (r.What == File) {
      ASSERT_GE(made.Handle, 0);
      EXPECT_EQ(write(made.Handle, "x", 1), 1);
      EXPECT_TRUE((fcntl(made.Handle, F_GETFD) & FD_CLOEXEC) != 0);
      close(made.Handle);
      EXPECT_EQ(TTempDir::ReadFile(made.Path), "x");
    } else {
      EXPECT_TRUE(fs::is_directory(made.Path));
    }
    if (r.How == TOwnOpen::Unique) {
      EXPECT_EQ(made.Path.size(), path.size());
      EXPECT_EQ(made.Path.find("XXXXXX"), std::string::npos) << made.Path;
    } else {
      EXPECT_EQ(made.Path, path);
    }
  }
  EXPECT_EQ(TTempDir::ReadFile(dir / "home/old.txt"), "kept until emptied");
  // The stream form says which disk refused, and makes nothing.
  try {
    TOwnFileStream stream(dir / "card/selection.img");
    ADD_FAILURE() << "opened on the card";
  } catch (const EOwnPlaceRefused& e) {
    EXPECT_EQ(e.Disk, "CARD");
    EXPECT_EQ(e.Path, dir / "card/selection.img");
  }
  EXPECT_FALSE(fs::exists(dir / "card/selection.img"));
  {
    TOwnFileStream stream(dir / "other/selection.img");
    stream.WriteBuffer("80 bytes", 8);
  }
  EXPECT_EQ(TTempDir::ReadFile(dir / "other/selection.img"), "80 bytes");
  // Before any disk is chosen, and in a new run, the opener refuses nothing of itself.
  ResetRecoverySources();
  const TOwnFile again = OpenOwnFile(dir / "card/after.txt", TOwnOpen::Create);
  EXPECT_GE(again.Handle, 0);
  close(again.Handle);
  EXPECT_EQ(OpenOwnFile("", TOwnOpen::Create).Error, ENOENT);
}

}  // namespace ownfiles_test
