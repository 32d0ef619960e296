// ctest-labels: ui-shell
// End to end: the program body starts from a program folder, a deleted-files scan of a FAT image made
// with the tools runs through the main window and its progress window, and the tree shows what fls -rd
// lists as deleted. The large run expands and repaints the tree every 10 ms while the worker adds to it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <QTimer>
#include <QTreeView>
#include <filesystem>
#include <set>
#include <sstream>

#include "engine/recovery.h"
#include "engine/volumes.h"
#include "storage/diskmanager.h"
#include "storage/imagedisk.h"
#include "tests/support/run_capture.h"
#include "tests/ui/mainwindow/programfolder.h"
#include "ui/mainwindow/forms.h"
#include "ui/mainwindow/mainform.h"
#include "ui/mainwindow/programbody.h"
#include "ui/views/progressform.h"
#include "ui/views/volumemodel.h"

namespace scan_test {
bool HaveTools() {
  for (const char* tool : {"mkfs.vfat", "mcopy", "mdel", "fls"}) {
    int code = -1;
    RunCapture({"sh", "-c", std::string("command -v ") + tool}, &code);
    if (code != 0) return false;
  }
  return true;
}

// Names of the deleted entries anywhere below the item (the item's own name left out).
void DeletedNames(TVolumeItem* item, std::multiset<std::string>& out, int depth = 0) {
  if (!item || depth > 64) return;
  for (uint32_t i = 0; i < item->getChildCount(true); ++i) {
    TVolumeItem* child = item->getChild(i, true);
    if (child->isDeleted() && !child->isContainer()) out.insert(child->getName());
    DeletedNames(child, out, depth + 1);
  }
}

std::multiset<std::string> FlsDeletedFiles(const std::string& img) {
  std::multiset<std::string> out;
  std::istringstream lines(RunCapture({"fls", "-rd", img}));
  std::string line;
  while (std::getline(lines, line)) {
    const size_t tab = line.find(":\t");
    if (tab == std::string::npos || line.find("r/r * ") == std::string::npos) continue;
    const std::string path = line.substr(tab + 2);
    out.insert(path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1));
  }
  return out;
}

// Gives every source file and folder one fixed time, which mcopy -m keeps. With the copy's own clock,
// a burst of entries sharing a time stamp whose bytes hold 0x47 every 64 bytes reads as an MPEG
// transport stream, and the carved "streams" made the result depend on the minute the test ran.
// Noon on 2024-01-01 UTC has no 0x47 byte in any time zone of whole quarter hours.
void StampFixedTime(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return;
  const timespec noon{1704110400, 0};
  const timespec times[2] = {noon, noon};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  if (!std::filesystem::is_directory(path, ec)) return;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path, ec))
    ::utimensat(AT_FDCWD, entry.path().c_str(), times, 0);
}

// The same scan by the engine alone on the calling thread, without a window.
std::multiset<std::string> EngineAlone(const std::string& img) {
  std::multiset<std::string> out;
  TImageDisk disk(img);
  TRecovery engine;
  if (!engine.setDisk(&disk)) return out;
  engine.FScanType = TScanType::scanDeletedFiles;
  engine.doScan();
  DeletedNames(engine.FRootItem, out);
  engine.setDisk(nullptr);
  return out;
}

class ScanTest : public UiTest {
protected:
  // src: folder of files to copy; deleted: mdel patterns. Answers the image's path, "" on failure.
  static std::string MakeImage(const std::string& dir, int sizeKiB, const std::vector<std::string>& copyArgs,
                               const std::vector<std::string>& deleted) {
    const std::string img = dir + "/fat.img";
    int code = -1;
    RunCapture({"mkfs.vfat", "-C", img, std::to_string(sizeKiB)}, &code);
    if (code != 0) return "";
    std::vector<std::string> copy = {"mcopy", "-m", "-i", img};
    copy.insert(copy.end(), copyArgs.begin(), copyArgs.end());
    for (const std::string& arg : copyArgs)
      if (!arg.empty() && arg[0] != '-' && arg.rfind("::", 0) != 0) StampFixedTime(arg);
    RunCapture(copy, &code);
    if (code != 0) return "";
    std::vector<std::string> del = {"mdel", "-i", img};
    del.insert(del.end(), deleted.begin(), deleted.end());
    RunCapture(del, &code);
    return code == 0 ? img : "";
  }

  // Runs the program body; the hook scans the image once the main window is shown, then closes it.
  int RunScan(TProgramFolder& folder, const std::string& img, std::multiset<std::string>& shown,
              const std::function<void(TForm1&)>& duringScan = nullptr) {
    TProgramBodyOptions options;
    options.LockFolder = folder.Locks;
    options.ShowLanguageForm = [](TLanguageForm&) {};
    options.AfterShow = [&](TForm1& form) {
      TDisk* disk = DiskManager->addImageDisk(img, true, false);
      ASSERT_NE(disk, nullptr);
      ASSERT_TRUE(form.selectSourceDisk(disk));
      form.selectScenario(TScanType::scanDeletedFiles);
      if (duringScan) duringScan(form);
      form.processScenario();  // returns once RecoveryThreadFinished closed the progress window
      ScanDone = form.fScanDone;
      ProgressVisible = ProgressForm->isVisible();
      ASSERT_NE(form.fTreeModel, nullptr);
      DeletedNames(TVolumeTreeModel::AsItem(form.fTreeModel->getRoot()), shown);
      RootRows = form.fFolderTree->model()->rowCount();
      QTimer::singleShot(0, &form, [&form] { form.close(); });
    };
    return RunProgramBody(*qApp, options);
  }
  static void CompareWithFls(const std::multiset<std::string>& shown, const std::multiset<std::string>& expected) {
    EXPECT_EQ(shown, expected);
  }
  bool ScanDone = false;
  bool ProgressVisible = true;
  int RootRows = 0;
};

TEST_F(ScanTest, DeletedFilesScanShowsWhatFlsListsAndEndsCleanlyAtDebug2) {
  if (!HaveTools()) GTEST_SKIP() << "mkfs.vfat, mtools and fls are needed";
  TProgramFolder folder({{"main", "mutexname", "kvtest-scan"}, {"lang", "locale", "en"}});
  std::vector<std::string> files;
  for (const char* name : {"keep one.txt", "deleted one.txt", "deleted two.txt", "UPPER.TXT", "photo 2024.jpg"}) {
    const std::string path = folder.Dir.Path + "/" + name;
    std::ofstream(path) << "contents of " << name << std::string(3000, 'z');
    files.push_back(path);
  }
  files.push_back("::/");
  const std::string img =
      MakeImage(folder.Dir.Path, 4096, files, {"::/deleted one.txt", "::/deleted two.txt", "::/UPPER.TXT", "::/photo 2024.jpg"});
  ASSERT_FALSE(img.empty());
  const auto expected = FlsDeletedFiles(img);
  ASSERT_EQ(expected.size(), 4u);

  const TLogLevel old = Logger->Level.load();
  Logger->SetLogLevel(TLogLevel::DEBUG2);
  std::multiset<std::string> shown;
  EXPECT_EQ(RunScan(folder, img, shown), 0);
  Logger->SetLogLevel(old);
  EXPECT_TRUE(ScanDone);
  EXPECT_FALSE(ProgressVisible);
  EXPECT_GE(RootRows, 1);
  // The window shows what the engine finds; what the engine finds is the FAT reader's to match fls.
  EXPECT_EQ(shown, EngineAlone(img));
  CompareWithFls(shown, expected);
  ASSERT_FALSE(Fake.Asked.empty());
  bool finished = false;
  for (const auto& a : Fake.Asked)
    if (a.Text.rfind(Tr("other_scandeletedfiles_finishedmsg"), 0) == 0) finished = true;
  EXPECT_TRUE(finished) << "the scan's finished message";
}

// The tree is expanded and repainted every 10 ms while the worker adds 2,500 deleted names to it; the
// sanitizers watch the reads, the result must equal fls -rd.
TEST_F(ScanTest, TreeRepaintedDuringALargeScanShowsEveryDeletedName) {
  if (!HaveTools()) GTEST_SKIP() << "mkfs.vfat, mtools and fls are needed";
  TProgramFolder folder({{"main", "mutexname", "kvtest-scan-large"}, {"lang", "locale", "en"}});
  const std::string src = folder.Dir.Path + "/data";
  std::filesystem::create_directories(src);
  for (int i = 0; i < 5000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%04d.txt", i % 2 ? "keep" : "gone", i);
    std::ofstream(src + "/" + name) << name;
  }
  const std::string img = MakeImage(folder.Dir.Path, 32768, {"-s", src, "::/"}, {"::/data/gone*"});
  ASSERT_FALSE(img.empty());
  const auto expected = FlsDeletedFiles(img);
  ASSERT_EQ(expected.size(), 2500u);

  int repaints = 0;
  QTimer painter;
  std::multiset<std::string> shown;
  EXPECT_EQ(RunScan(folder, img, shown,
                    [&](TForm1& form) {
                      QObject::connect(&painter, &QTimer::timeout, &form, [&form, &repaints] {
                        form.fFolderTree->expandAll();
                        form.fFolderTree->viewport()->repaint();
                        ++repaints;
                      });
                      painter.start(10);
                    }),
            0);
  painter.stop();
  EXPECT_TRUE(ScanDone);
  EXPECT_GT(repaints, 0);
  EXPECT_EQ(shown, EngineAlone(img));
  CompareWithFls(shown, expected);
}

}  // namespace scan_test
