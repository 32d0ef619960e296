// ctest-labels: ui-results
// Saving through the main window. The save page's volume tree, its proposals, free-space and folder
// checks run on a fake device tree; the round trip scans a FAT image made with the tools, saves every
// existing and deleted file through the save command and compares the bytes with the originals and with
// icat; the folder report and the listing added to the scan report are read back.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QLineEdit>
#include <QStandardItemModel>
#include <QStackedWidget>
#include <QTreeView>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "core/logfile.h"
#include "core/unicodeprocess.h"
#include "core/unicodestream.h"
#include "core/utils.h"
#include "engine/recovery.h"
#include "engine/volumes.h"
#include "storage/diskmanager.h"
#include "storage/imagedisk.h"
#include "tests/engine/engine_fakes.h"
#include "tests/support/capture_sink.h"
#include "tests/support/fakedevices.h"
#include "tests/support/regex.h"
#include "tests/support/smallvolume.h"
#include "tests/support/tempdir.h"
#include "tests/ui/mainwindow/mainformfixture.h"
#include "ui/mainwindow/folderreport.h"
#include "ui/views/volumeadapters.h"

namespace saving_test {

namespace fs = std::filesystem;

bool HaveTools(std::initializer_list<const char*> tools) {
  for (const char* tool : tools) {
    int code = -1;
    RunCapture({"sh", "-c", std::string("command -v ") + tool}, &code);
    if (code != 0) return false;
  }
  return true;
}

std::string ReadFile(const std::string& path) {
  return TTempDir::ReadFile(path);
}

// Bytes that differ from file to file and from position to position.
std::string Pattern(size_t size, uint32_t seed) {
  std::string s(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

// A capture sink on the shared logger for the life of the object.
struct TLogCapture {
  TCaptureSink* Sink = nullptr;
  TLogCapture() {
    auto s = std::make_unique<TCaptureSink>(TLogLevel::DEBUG);
    Sink = s.get();
    Logger->AddSink(std::move(s));
  }
  ~TLogCapture() { Logger->RemoveSink(Sink); }
};

class SavingTest : public MainFormTest {
protected:
  void Open(const TChanges& changes = {}) {
    Start(changes);
    Form->FormActivate();
  }
  void TearDown() override {
    SetDesktopOpener(nullptr);
    MainFormTest::TearDown();
  }
  QStandardItemModel* Tree() const { return Form->fSaveTreeModel; }
  // "sda[sda1,sda2] sdc[sdc1]": the tree's names as shown.
  std::string TreeText() const {
    std::string out;
    for (int r = 0; r < Tree()->rowCount(); ++r) {
      const QModelIndex top = Tree()->index(r, 0);
      out += (out.empty() ? "" : " ") + top.data().toString().toStdString() + "[";
      for (int c = 0; c < Tree()->rowCount(top); ++c)
        out += (c ? "," : "") + Tree()->index(c, 0, top).data().toString().toStdString();
      out += "]";
    }
    return out;
  }
  QModelIndex NodeNamed(const std::string& name) const {
    const auto found = Tree()->match(Tree()->index(0, 0), Qt::DisplayRole, QString::fromStdString(name), 1,
                                     Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? QModelIndex() : found.first();
  }
  void Click(const QModelIndex& node) {
    Form->SaveVolTreeListView->selectionModel()->setCurrentIndex(
        node, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  // Boxes of the save's finished message, whatever the count and the folder in it.
  int SaveFinishedBoxes() const {
    auto head = [](const std::string& key) {
      const std::string text = Tr(key);
      return text.substr(0, text.find('{'));
    };
    const std::string text = Tr("other_savethread_finishedmsg");
    const std::string middle = text.substr(text.find("{0}") + 3, text.find("{1}") - text.find("{0}") - 3);
    int n = 0;
    for (const auto& a : Fake.Asked)
      n += a.Text.find(middle) != std::string::npos || a.Text.rfind(head("other_savethread_finishedmsg_one"), 0) == 0;
    return n;
  }
  std::string Edit() const { return Form->EditSaveVolPath->text().toStdString(); }
  // Makes the item the one the commands work on: the current item, and for a folder also the folder
  // tree's selected node (the selection falls back to that node when no entry of a view is selected).
  void Choose(TVolumeItem* item) {
    TVolumeTreeAdapter* adapter = Form->fFolderTreeAdapter;
    if (item && item->isContainer() && adapter) {
      std::vector<TVolumeItem*> chain;
      for (TVolumeItem* p = item; p; p = p->getParent()) chain.push_back(p);
      for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        if (const QModelIndex i = adapter->IndexOf(*it); i.isValid()) adapter->LoadNode(i);
      if (const QModelIndex node = adapter->IndexOf(item); node.isValid())
        Form->fFolderTree->selectionModel()->setCurrentIndex(node, QItemSelectionModel::ClearAndSelect);
    }
    Form->fCurrItem = item;
  }
  int Boxes(const std::string& textKey) const {
    int n = 0;
    for (const auto& a : Fake.Asked) n += a.Text == Tr(textKey);
    return n;
  }
};

// ---------------------------------------------------------------------------------------------------
// The save page on a fake device tree

class SavePageTest : public SavingTest {
protected:
  void SetUp() override {
    SavingTest::SetUp();
    Dev = std::make_unique<TFakeDevices>();
  }
  void TearDown() override {
    SavingTest::TearDown();
    Dev.reset();
  }
  // sda: the system disk (sda1 the system volume, sda2 data); sdb: the source (sdb1, sdb2 mounted); sdc:
  // sdc1 mounted at a folder whose name begins like sdb1's, sdc2 not mounted; sdd: nothing mounted; sde:
  // a removable card. Then sdb is chosen as the source.
  void BuildDisks() {
    struct TPart {
      const char* Disk;
      const char* Name;
      int Number, Minor;
      const char* Mount;
    };
    const std::pair<const char*, int> disks[] = {{"sda", 0}, {"sdb", 16}, {"sdc", 32}, {"sdd", 48}, {"sde", 64}};
    const TPart parts[] = {{"sda", "sda1", 1, 1, "root"},      {"sda", "sda2", 2, 2, "data"},
                           {"sdb", "sdb1", 1, 17, "media/a"},  {"sdb", "sdb2", 2, 18, "media/b2"},
                           {"sdc", "sdc1", 1, 33, "media/ab"}, {"sdc", "sdc2", 2, 34, nullptr},
                           {"sdd", "sdd1", 1, 49, nullptr},    {"sde", "sde1", 1, 65, "media/card"}};
    DiskManager->clearDisks();
    for (auto [name, minor] : disks) {
      Dev->Disk(name, 8192, 8, minor);
      auto disk = TFakeDevices::Platform(TWinDisk::kDrive, name);
      disk->SetName(name);
      disk->SetIsPhysical(true);
      disk->SetMediaType(std::string(name) == "sde" ? 1 : 3);
      disk->FIsSystem = std::string(name) == "sda";
      for (const TPart& p : parts) {
        if (std::string(p.Disk) != name) continue;
        Dev->Partition(name, p.Name, p.Number, 2048 * p.Number, 2048, 8, p.Minor);
        auto part = TFakeDevices::Platform(TWinDisk::kVolume, p.Name, name);
        part->SetName(p.Name);
        part->SetIsPhysical(false);
        part->devicePath = std::string("/dev/") + p.Name;
        part->mountpoint = p.Mount ? Dev->MountOn(p.Mount, 8, p.Minor) : "";
        if (p.Mount) Mounts[p.Name] = part->mountpoint;
        part->FIsSystem = std::string(p.Name) == "sda1";
        disk->addPartition(std::move(part));
      }
      Disks[name] = disk.get();
      ASSERT_TRUE(DiskManager->addDisk(std::move(disk)));
    }
    // A lost volume and an image are never save targets.
    Dev->Partition("sdc", "sdc9", 9, 6144, 1024, 8, 41);
    auto lost = TFakeDevices::Platform(TWinDisk::kVolume, "sdc9", "sdc");
    lost->SetIsLostVolume(true);
    lost->SetIsPhysical(false);
    lost->mountpoint = Dev->MountOn("media/lost", 8, 41);
    lost->devicePath = "/dev/sdc9";
    ASSERT_TRUE(DiskManager->addDisk(std::move(lost)));
    const std::string img = Dev->Dir.Path + "/spare.img";
    std::ofstream(img).close();
    fs::resize_file(img, 1 << 20);
    ASSERT_NE(DiskManager->addImageDisk(img, false, false), nullptr);
    ASSERT_TRUE(Form->selectSourceDisk(Disks["sdb"]));
  }
  std::unique_ptr<TFakeDevices> Dev;
  std::map<std::string, TDisk*> Disks;
  std::map<std::string, std::string> Mounts;
};

TEST_F(SavePageTest, TreeOffersOnlyMountedVolumesOffTheSource) {
  Open();
  BuildDisks();
  Form->EditSaveVolPath->setText("left over");
  Form->updateDiskTreeSaveVol();
  EXPECT_EQ(Edit(), "");
  // sdb by identity (its volumes too, though sdc1's folder begins like sdb1's), sdd without a mounted
  // volume, the lost volume and the image are all left out.
  EXPECT_EQ(TreeText(), "sda[sda1,sda2] sdc[sdc1] sde[sde1]");
  auto cell = [this](const std::string& name, int column) {
    const QModelIndex n = NodeNamed(name);
    return n.sibling(n.row(), column).data().toString().toStdString();
  };
  auto image = [this](const std::string& name) { return NodeNamed(name).data(Qt::UserRole + 2).toInt(); };
  EXPECT_EQ(cell("sda", 1), Tr("vol_disk"));
  EXPECT_EQ(cell("sda1", 1), Tr("vol_volume"));
  EXPECT_EQ(cell("sda", 2), FormatSize(8192 * 512ull));
  EXPECT_EQ(image("sda"), 1);
  EXPECT_EQ(image("sde"), 4);
  EXPECT_EQ(image("sdc1"), 0);

  // Fixed disks hidden by the setting.
  Config->SetValue("media", "showFixed", "false");
  Form->updateDiskTreeSaveVol();
  EXPECT_EQ(TreeText(), "sde[sde1]");
  Config->SetValue("media", "showFixed", "true");

  // A whole disk as the source from its partition's side: the partition sdb1 chosen, sdb2 still refused.
  ASSERT_TRUE(Form->selectSourceDisk(Disks["sdb"]->GetPartition(0)));
  Form->updateDiskTreeSaveVol();
  EXPECT_EQ(TreeText(), "sda[sda1,sda2] sdc[sdc1] sde[sde1]");
  // Without a source every mounted volume is offered.
  ASSERT_TRUE(Form->selectSourceDisk(nullptr));
  Form->updateDiskTreeSaveVol();
  EXPECT_EQ(TreeText(), "sda[sda1,sda2] sdb[sdb1,sdb2] sdc[sdc1] sde[sde1]");
}

TEST_F(SavePageTest, ClickProposesAFolderOnTheVolumeOrInTheProfile) {
  Open();
  BuildDisks();
  Form->setWizardContentPage(Form->TabSheetWizardSelectSaveVol);
  Form->updateDiskTreeSaveVol();
  // The profile folder lies on the system volume (same file system), not below its mount folder's name.
  Dev->Devices[Folder->Home] = makedev(8, 1);
  TLogCapture log;
  Click(NodeNamed("sdc1"));
  EXPECT_EQ(Edit(), Mounts["sdc1"] + "/recovered");
  EXPECT_EQ(Form->fSaveDisk->GetName(), "sdc1");
  EXPECT_TRUE(Form->ActionContinue->isEnabled());
  Click(NodeNamed("sda1"));
  EXPECT_EQ(Edit(), Folder->Home + "/recovered");
  Config->SetValue("save", "preferUserPathOnSaveVol", "false");
  Click(NodeNamed("sde1"));
  Click(NodeNamed("sda1"));
  EXPECT_EQ(Edit(), Mounts["sda1"] + "/recovered");
  // A whole disk proposes nothing, and the wizard cannot go on.
  Click(NodeNamed("sdc"));
  EXPECT_EQ(Edit(), "");
  EXPECT_EQ(Form->fSaveDisk->GetName(), "sdc");
  EXPECT_TRUE(log.Sink->Contains("wrong disktype selected for saving"));
  Form->updateWizardNavControls();
  EXPECT_FALSE(Form->ActionContinue->isEnabled());
}

TEST_F(SavePageTest, DoubleClickContinuesAndCreatesTheFolder) {
  Open({{"save", "disableSaveDialog", "1"}});
  BuildDisks();
  Form->setWizardContentPage(Form->TabSheetWizardSelectSaveVol);
  Form->updateDiskTreeSaveVol();
  Form->updateWizardNavControls();
  Click(NodeNamed("sdc1"));
  const std::string proposed = Mounts["sdc1"] + "/recovered";
  ASSERT_EQ(Edit(), proposed);
  Form->SaveVolTreeListViewDblkClick();
  EXPECT_TRUE(fs::is_directory(proposed));
  EXPECT_EQ(Form->fRecovery->FSavePath, proposed);
  EXPECT_EQ(Form->WizPageOf(Form->PageControlWizardContent->currentWidget()), TWizPage::Scenario);
}

TEST_F(SavePageTest, TooLittleFreeSpaceEmptiesTheEdit) {
  Open({{"save", "minFreeSpaceInSavingPath", "5000"}});
  BuildDisks();
  const std::string path = Mounts["sdc1"] + "/not/yet/made";
  Form->EditSaveVolPath->setText(QString::fromStdString(path));
  Platform.Fake.FreeBytes = 4999;
  EXPECT_FALSE(Form->CheckFreeSpaceForSavingPath());
  EXPECT_EQ(Edit(), "");
  ASSERT_EQ(Fake.Asked.size(), 1u);
  EXPECT_EQ(Fake.Asked[0].CaptionKey, "gui_Error");
  EXPECT_EQ(Fake.Asked[0].Text, TrFmt("other_needminimumspace", FormatSize(5000), ShortenPathName(path, 20), FormatSize(4999)));
  // The folder is still to be made: its volume is measured at the nearest existing parent.
  EXPECT_EQ(Platform.Fake.DiskFreeAsked.back(), Mounts["sdc1"]);
  Form->EditSaveVolPath->setText(QString::fromStdString(path));
  Platform.Fake.FreeBytes = 5000;
  EXPECT_TRUE(Form->CheckFreeSpaceForSavingPath());
  EXPECT_EQ(Edit(), path);
  EXPECT_EQ(Fake.Asked.size(), 1u);
}

TEST_F(SavePageTest, LeavingThePageMakesOnlySafeFoldersAndHandsThemToTheEngine) {
  Open();
  BuildDisks();
  const std::string before = Form->fRecovery->FSavePath;
  auto apply = [this](const std::string& path) {
    Form->EditSaveVolPath->setText(QString::fromStdString(path));
    return Form->ForcePathesAndApplyToEngine(true);
  };
  // A typed folder on the source is refused like one from the dialog.
  EXPECT_FALSE(apply(Mounts["sdb1"] + "/typed"));
  EXPECT_EQ(Edit(), "");
  EXPECT_FALSE(fs::exists(Mounts["sdb1"] + "/typed"));
  EXPECT_EQ(Boxes("other_cannotsavetovolume"), 1);
  EXPECT_EQ(Form->fRecovery->FSavePath, before);
  // A folder that cannot be made: below a file.
  const std::string file = Mounts["sdc1"] + "/plain";
  std::ofstream(file) << "x";
  {
    TLogCapture log;
    EXPECT_FALSE(apply(file + "/sub"));
    EXPECT_TRUE(log.Sink->Contains("userSaveDir could not be created"));
  }
  EXPECT_EQ(Edit(), "");
  EXPECT_EQ(Form->fRecovery->FSavePath, before);
  // A good one is made with its parents.
  const std::string good = Mounts["sdc1"] + "/a/b";
  EXPECT_TRUE(apply(good));
  EXPECT_TRUE(fs::is_directory(good));
  EXPECT_EQ(Form->fRecovery->FSavePath, good);
  EXPECT_EQ(Edit(), good);
  // Without the page nothing changes.
  Form->EditSaveVolPath->setText(QString::fromStdString(Mounts["sdb1"] + "/other"));
  EXPECT_TRUE(Form->ForcePathesAndApplyToEngine(false));
  EXPECT_EQ(Form->fRecovery->FSavePath, good);
}

TEST_F(SavePageTest, UserDefinedFolderIsAskedAgainWhileOnTheSource) {
  Open();
  BuildDisks();
  Form->EditSaveVolPath->setText("kept");
  Fake.FileNames = {""};
  Form->ButtonUserDefinedSavePathClick();
  EXPECT_EQ(Edit(), "kept");
  Fake.FileNames = {Mounts["sdb2"] + "/x/sample_file.txt", Mounts["sdc1"] + "/out/sample_file.txt"};
  Form->ButtonUserDefinedSavePathClick();
  EXPECT_EQ(Edit(), Mounts["sdc1"] + "/out");
  EXPECT_EQ(Boxes("other_cannotsavetovolume"), 1);
  EXPECT_EQ(Fake.FileTitles.back(), Tr("other_choosedestfolder"));
}

TEST_F(SavePageTest, SaveWithoutDialogRefusesAFolderNowOnTheSource) {
  Open({{"save", "disableSaveDialog", "1"}});
  BuildDisks();
  // Chosen on the page before the source changed to the disk that holds it.
  Form->fRecovery->FSavePath = Mounts["sdc1"];
  ASSERT_TRUE(Form->selectSourceDisk(Disks["sdc"]));
  Form->ActionSaveExecute();
  EXPECT_EQ(Boxes("other_cannotsavetovolume"), 1);
  EXPECT_EQ(Form->fRecovery->getActiveThread(), nullptr);
}

// ---------------------------------------------------------------------------------------------------
// Round trip on a FAT image

class SaveRoundTrip : public SavingTest {
protected:
  struct TFile {
    std::string Path;  // inside the image, "/" separated
    std::string Bytes;
    bool Deleted;
  };
  // Makes the image: folders with mmd, files with mcopy, then the deleted ones with mdel.
  std::string MakeImage(const std::vector<TFile>& files, int sizeKiB = 4096) {
    const std::string img = Folder->Dir.Path + "/card.img";
    const std::string src = Folder->Dir.Path + "/originals";
    int code = -1;
    RunCapture({"mkfs.vfat", "-C", img, std::to_string(sizeKiB)}, &code);
    if (code != 0) return "";
    std::set<std::string> folders;
    for (size_t i = 0; i < files.size(); ++i) {
      const TFile& f = files[i];
      const size_t slash = f.Path.rfind('/');
      if (slash != std::string::npos && folders.insert(f.Path.substr(0, slash)).second) {
        RunCapture({"mmd", "-i", img, "::/" + f.Path.substr(0, slash)}, &code);
        if (code != 0) return "";
      }
      const std::string local = src + "/" + std::to_string(i);
      fs::create_directories(local);
      const std::string name = local + "/" + f.Path.substr(slash == std::string::npos ? 0 : slash + 1);
      std::ofstream(name, std::ios::binary) << f.Bytes;
      RunCapture({"mcopy", "-i", img, name, "::/" + f.Path}, &code);
      if (code != 0) return "";
    }
    for (const TFile& f : files)
      if (f.Deleted) {
        RunCapture({"mdel", "-i", img, "::/" + f.Path}, &code);
        if (code != 0) return "";
      }
    return img;
  }
  // Scans the image through the window: a deleted-files scan lists existing and deleted entries.
  void Scan(const std::string& img) {
    TDisk* disk = DiskManager->addImageDisk(img, true, false);
    ASSERT_NE(disk, nullptr);
    ASSERT_TRUE(Form->selectSourceDisk(disk));
    Form->selectScenario(TScanType::scanDeletedFiles);
    Form->processScenario();
    ASSERT_NE(Form->fRecovery->FRootItem, nullptr);
  }
  // Every regular file below dir, by name.
  static std::multimap<std::string, std::string> SavedFiles(const std::string& dir) {
    std::multimap<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
      if (e.is_regular_file()) out.emplace(e.path().filename().string(), e.path().string());
    return out;
  }
  static std::string Base(const std::string& path) { return path.substr(path.rfind('/') + 1); }
  static TVolumeItem* FindItem(TVolumeItem* item, const std::string& name, int depth = 0) {
    if (!item || depth > 32) return nullptr;
    if (item->getName() == name) return item;
    if (item->isContainer() && !item->hasChildren()) item->addChildren(0, 0);
    for (uint32_t i = 0; i < item->getChildCount(true); ++i)
      if (TVolumeItem* found = FindItem(item->getChild(i, true), name, depth + 1)) return found;
    return nullptr;
  }
  std::vector<TFile> Files() {
    return {
        {"kept empty.txt", "", false},
        {"deleted one byte.txt", "Z", true},
        {"kept one sector.dat", Pattern(512, 1), false},
        {"deleted odd size.bin", Pattern(2049, 2), true},
        {"Sub Folder/kept nested file.bin", Pattern(5000, 3), false},
        {"Sub Folder/deleted nested file.bin", Pattern(9000, 4), true},
        {"deleted big picture.jpg", Pattern(70000, 5), true},
        {"kept big archive.bin", Pattern(33000, 6), false},
    };
  }
};

TEST_F(SaveRoundTrip, EveryFileSavedThroughTheDialogEqualsItsOriginalAndIcat) {
  if (!HaveTools({"mkfs.vfat", "mcopy", "mmd", "mdel", "fls", "icat", "python3"}))
    GTEST_SKIP() << "mtools, The Sleuth Kit and python3 are needed";
  Open();
  const std::vector<TFile> files = Files();
  const std::string img = MakeImage(files);
  ASSERT_FALSE(img.empty());
  ASSERT_NO_FATAL_FAILURE(Scan(img));
  TVolumeItem* root = Form->fRecovery->FRootItem;
  Choose(root);
  const std::string out = Folder->Dir.Path + "/saved";
  fs::create_directories(out);

  // The image file itself is refused (it is the source); then a folder beside it is taken.
  Fake.Asked.clear();
  Fake.FileNames = {img, out + "/" + root->getName()};
  Form->ActionSaveExecute();
  EXPECT_EQ(Fake.FileTitles.size(), 2u);
  EXPECT_EQ(Boxes("other_cannotsavetovolume"), 1);
  EXPECT_EQ(Form->fRecovery->FSavePath, out);
  EXPECT_EQ(root->getName(), Form->fRecovery->FRootItem->getName());
  EXPECT_EQ(Form->fRecovery->getActiveThread(), nullptr);
  EXPECT_FALSE(ProgressForm->isVisible());

  // Each original is saved under its valid name with the same bytes, and so is every file saved.
  const auto saved = SavedFiles(out);
  std::map<std::string, std::string> byName;
  for (const TFile& f : files) byName[Base(f.Path)] = f.Bytes;
  for (const auto& [name, bytes] : byName) {
    const auto range = saved.equal_range(name);
    ASSERT_NE(range.first, range.second) << name << " was not saved";
    for (auto it = range.first; it != range.second; ++it) EXPECT_EQ(ReadFile(it->second), bytes) << it->second;
  }
  for (const auto& [name, path] : saved) EXPECT_TRUE(byName.count(name)) << "unexpected " << path;

  // icat of each entry fls lists (existing and deleted) gives the same bytes.
  std::istringstream lines(RunCapture({"fls", "-rp", img}));
  std::string line;
  int checked = 0;
  while (std::getline(lines, line)) {
    static const TRegex fileRow(R"(^r/r (\* )?(\d+):\t(.*)$)");
    TRegexMatch m;
    if (!RegexSearch(line, fileRow, &m)) continue;
    const std::string name = Base(m[3]);
    if (!byName.count(name)) continue;
    EXPECT_EQ(RunCapture({"icat", img, m[2]}), byName[name]) << m[3];
    ++checked;
  }
  EXPECT_EQ(checked, static_cast<int>(files.size()));

  // The folder report of the same selection: HTML that parses and names every saved file.
  const std::string report = out + "/report";
  Fake.FileNames = {report};
  Form->ActionSaveFolderReportExecute();
  EXPECT_EQ(Fake.FileTitles.back(), Tr("report_choosename"));
  ASSERT_TRUE(fs::exists(report + ".html"));
  const std::string script = Folder->Dir.Path + "/texts.py";
  std::ofstream(script) << "import sys\nfrom html.parser import HTMLParser\n"
                           "class P(HTMLParser):\n"
                           "    def handle_data(self, d):\n"
                           "        print(d)\n"
                           "p = P()\np.feed(open(sys.argv[1], encoding='utf-8').read())\np.close()\n";
  int code = -1;
  const std::string texts = RunCapture({Python3(), script, report + ".html"}, &code);
  ASSERT_EQ(code, 0);
  std::set<std::string> shown;
  std::istringstream textLines(texts);
  while (std::getline(textLines, line)) shown.insert(line);
  for (const TFile& f : files) EXPECT_TRUE(shown.count(Base(f.Path))) << Base(f.Path) << " missing from the report";
  EXPECT_TRUE(shown.count(FolderReportFooter())) << texts;
}

// A folder saved alone, a destination typed that is not the proposal: the folder goes into the
// destination under its own name and keeps it in the results; Save and show opens the destination.
TEST_F(SaveRoundTrip, AFolderSavedAloneGoesIntoTheFolderTypedAndSaveAndShowOpensIt) {
  if (!HaveTools({"mkfs.vfat", "mcopy", "mmd", "mdel"})) GTEST_SKIP() << "mtools are needed";
  Open();
  const std::vector<TFile> files = Files();
  const std::string img = MakeImage(files);
  ASSERT_FALSE(img.empty());
  ASSERT_NO_FATAL_FAILURE(Scan(img));
  TVolumeItem* folder = FindItem(Form->fRecovery->FRootItem, "Sub Folder");
  ASSERT_NE(folder, nullptr);
  Choose(folder);
  const std::string out = Folder->Dir.Path + "/picked";
  fs::create_directories(out);
  std::vector<std::string> opened;
  SetDesktopOpener([&opened](const std::string& target, bool) {
    opened.push_back(target);
    return true;
  });
  // No file manager on the bus: the desktop opener shows the folder chosen (the saved folder's parent).
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  Fake.Asked.clear();
  const std::string typed = out + "/destination folder";
  Fake.FileNames = {typed};
  Form->ActionSaveOpenFPExecute();
  EXPECT_EQ(folder->getName(), "Sub Folder");
  const std::string own = typed + "/Sub Folder";
  EXPECT_EQ(ReadFile(own + "/kept nested file.bin"), files[4].Bytes);
  EXPECT_EQ(ReadFile(own + "/deleted nested file.bin"), files[5].Bytes);
  EXPECT_FALSE(Form->fOpenAfterSave);
  // The finished message stays away while a save-and-show runs.
  EXPECT_EQ(SaveFinishedBoxes(), 0);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], typed);

  // Cancelled: nothing is saved, and the earlier save's file is not shown again.
  opened.clear();
  Fake.FileNames = {""};
  Form->ActionSaveOpenFPExecute();
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(folder->getName(), "Sub Folder");
  // A plain save shows its finished message and opens nothing.
  Fake.FileNames = {Folder->Dir.Path + "/again/" + folder->getName()};
  fs::create_directories(Folder->Dir.Path + "/again");
  Form->ActionSaveExecute();
  EXPECT_EQ(SaveFinishedBoxes(), 1);
  EXPECT_TRUE(opened.empty());
}

TEST_F(SaveRoundTrip, EmptySelectionStartsNothing) {
  Open({{"save", "disableSaveDialog", "1"}});
  Form->fRecovery->FSavePath = Folder->Dir.Path;
  Form->fCurrItem = nullptr;
  Form->ActionSaveExecute();
  EXPECT_EQ(Form->fRecovery->getActiveThread(), nullptr);
  EXPECT_TRUE(Fake.Asked.empty());
  EXPECT_NE(Form->PageControlWizardNavigation->currentWidget(), Form->TabSheetWizardBlank);
  // An empty save folder: nothing at all.
  Form->fRecovery->FSavePath.clear();
  Form->ActionSaveExecute();
  EXPECT_TRUE(Fake.Asked.empty());
}

// The commands reach their handlers through their actions.
TEST_F(SavingTest, ActionsRunTheirCommands) {
  Open();
  struct TRow {
    const char* Action;
    std::string Title;
  } rows[] = {{"ActionSave", Tr("other_choosedestfolder")}, {"ActionSaveFolderReport", Tr("report_choosename")}};
  Form->fCurrItem = nullptr;
  for (const auto& r : rows) {
    Fake.FileNames = {""};
    Form->Action(r.Action)->setEnabled(true);
    Form->Action(r.Action)->trigger();
    ASSERT_FALSE(Fake.FileTitles.empty()) << r.Action;
    EXPECT_EQ(Fake.FileTitles.back(), r.Title) << r.Action;
  }
  // Save and show without a current item asks nothing.
  const size_t asked = Fake.FileTitles.size();
  Form->Action("ActionSaveOpenFP")->setEnabled(true);
  Form->Action("ActionSaveOpenFP")->trigger();
  EXPECT_EQ(Fake.FileTitles.size(), asked);
}

// A selection larger than the free space of the save folder's volume: the window asks as for a file
// that does not fit, and a stop is told as an error with the room needed and free, not as a save of
// no files.
TEST_F(SavingTest, ASaveStoppedForWantOfRoomIsToldWithItsFigures) {
  Open({{"save", "checkDiskFullOnSave", "1"}});
  TTestVolume volume;
  TFakeItem big("huge.bin", &volume, false, "abc");
  big.FakeSize = int64_t{1} << 60;
  TVolumeItemList list;
  list.PushBack(&big);
  const std::string out = Folder->Dir.Path + "/saved";
  fs::create_directories(out);
  Form->fRecovery->FSavePath = out;
  Form->fRecovery->setOption(TRecoveryOption::CheckDiskFullOnSave, Config->GetBool("save", "checkDiskFullOnSave", false));
  Form->fRecovery->setOption(TRecoveryOption::useOverallSize, true);
  Platform.Fake.FreeBytes = 5ll << 20;
  Fake.Asked.clear();
  Fake.Answers = {mrCancel, mrOk};
  Form->RunWorkerModal([&] { Form->fRecovery->startSave(list); });
  Form->fRecovery->waitForActiveRecoveryThread(false);

  ASSERT_EQ(Fake.Asked.size(), 2u);
  const TSaveParams& p = *Form->fRecovery->FSaveParams;
  // Nothing is written yet: the question says there is too little room, as a warning.
  EXPECT_EQ(Fake.Asked[0].Text, TrFmt("other_DiskFull_before", FormatSize(uint64_t{1} << 60), FormatSize(p.FNoRoomFree), out));
  EXPECT_EQ(Fake.Asked[0].CaptionKey, "gui_Warning");
  EXPECT_EQ(Fake.Asked[0].Kind, TMsgDlgType::Warning);
  EXPECT_EQ(Fake.Asked[1].CaptionKey, "gui_Error");
  const std::string& told = Fake.Asked[1].Text;
  // The figures of the stop are those of the question, in the same form.
  EXPECT_NE(told.find(TrFmt("other_savefail_noroom", FormatSize(uint64_t{1} << 60), FormatSize(p.FNoRoomFree), out)),
            std::string::npos)
      << told;
  EXPECT_EQ(big.ReadCalls, 0);
  EXPECT_TRUE(fs::is_empty(out));
}

// A save stopped at the full-destination question: the message says that the save was cancelled, and
// counts what was saved, what failed and what was never tried, each in its singular or plural sentence.
TEST_F(SavingTest, AStoppedSaveCountsWhatWasSavedFailedAndNeverTried) {
  Open();
  struct TRow {
    int Before, After;  // files of 100 bytes saved before the one that does not fit, and listed after it
    std::string Want;  // the key of the count's sentence
  };
  const std::vector<TRow> rows = {
      {1, 1, "other_savethread_finishedmsg_one"},
      {2, 3, "other_savethread_finishedmsg"},
  };
  const std::vector<std::string> notTried = {Tr("other_savethread_nottriedmsg_one"), TrFmt("other_savethread_nottriedmsg", "3")};
  TTestVolume volume;
  for (size_t i = 0; i < rows.size(); ++i) {
    const TRow& r = rows[i];
    SCOPED_TRACE(r.Want);
    TFakeItem folder("f", &volume, true);
    for (int k = 0; k < r.Before; ++k) folder.add(new TFakeItem("before" + std::to_string(k), &volume, false, std::string(100, 'b')));
    folder.add(new TFakeItem("big", &volume, false, std::string(5000, 'g')));
    for (int k = 0; k < r.After; ++k) folder.add(new TFakeItem("after" + std::to_string(k), &volume, false, "a"));
    TVolumeItemList list;
    list.PushBack(&folder);
    const std::string out = Folder->Dir.Path + "/stopped" + std::to_string(i);
    fs::create_directories(out);
    // Each count in its sentence, with the folder the files went to.
    const std::string want = (r.Before == 1 ? TrFmt(r.Want, out) : TrFmt(r.Want, std::to_string(r.Before), out)) + "\n" +
                             Tr("other_savethread_failedmsg_one");
    TSmallVolume small(100 * r.Before + 1000, out);
    Form->fRecovery->FSaveFiles = &small;
    Form->fRecovery->FSavePath = out;
    Form->fRecovery->setOption(TRecoveryOption::CheckDiskFullOnSave, false);
    Form->fRecovery->setOption(TRecoveryOption::useOverallSize, true);
    Fake.Asked.clear();
    Fake.Answers = {mrCancel};
    Form->RunWorkerModal([&] { Form->fRecovery->startSave(list); });
    Form->fRecovery->waitForActiveRecoveryThread(false);
    Form->fRecovery->FSaveFiles = nullptr;
    ASSERT_EQ(Fake.Asked.size(), 2u);
    // What the rest of the save needs: the file that does not fit and those listed after it.
    EXPECT_EQ(Fake.Asked[0].Text, TrFmt("other_DiskFull", FormatSizeShown(5000 + r.After), FormatSizeShown(1000), out));
    const TFakeDialogs::TAsked& told = Fake.Asked[1];
    EXPECT_EQ(told.Kind, TMsgDlgType::Warning);
    EXPECT_EQ(told.Text.rfind(Tr("other_savethread_cancelledmsg") + "\n" + want + "\n", 0), 0u) << told.Text;
    EXPECT_NE(told.Text.find(TrFmt("other_savefail_writeremoved", "f/big", "1,000", "5,000", std::strerror(ENOSPC))),
              std::string::npos)
        << told.Text;
    EXPECT_EQ(told.Text.substr(told.Text.rfind('\n') + 1), notTried[i]);
    EXPECT_FALSE(fs::exists(out + "/f/big"));
  }
}

TEST_F(SaveRoundTrip, ReportFileOnTheSourceOrUnwritableIsRefused) {
  if (!HaveTools({"mkfs.vfat", "mcopy", "mmd", "mdel"})) GTEST_SKIP() << "mtools are needed";
  Open();
  const std::string img = MakeImage(Files());
  ASSERT_FALSE(img.empty());
  ASSERT_NO_FATAL_FAILURE(Scan(img));
  Choose(Form->fRecovery->FRootItem);
  const std::string before = ReadFile(img);
  // The image is the source: a report over it is refused and the dialog comes back; then cancelled.
  Fake.Asked.clear();
  Fake.FileNames = {img, ""};
  Form->ActionSaveFolderReportExecute();
  // Told as a file of ours refused: the place named first, on a disk read in this run.
  ASSERT_EQ(Fake.Asked.size(), 1u);
  EXPECT_EQ(Fake.Asked[0].Kind, TMsgDlgType::Warning);
  EXPECT_EQ(Fake.Asked[0].Text.rfind(img + " ", 0), 0u) << Fake.Asked[0].Text;
  EXPECT_EQ(ReadFile(img), before);
  // A file that cannot be made: an ERROR line, no worker.
  TLogCapture log;
  Fake.FileNames = {Folder->Dir.Path + "/no/such/folder/r.html"};
  Form->ActionSaveFolderReportExecute();
  EXPECT_TRUE(log.Sink->Contains("TTextReaderWriter.CreationError, filename=" + Folder->Dir.Path + "/no/such/folder/r.html"));
  EXPECT_EQ(Boxes("other_CreateFolderReportThread_finishedmsg"), 0);
}

// The listing goes into the live log as one block of plain lines while another thread keeps logging.
TEST_F(SaveRoundTrip, AddToScanReportWritesOneBlockIntoTheLiveLog) {
  if (!HaveTools({"mkfs.vfat", "mcopy", "mmd", "mdel"})) GTEST_SKIP() << "mtools are needed";
  Open();
  // One mcopy of a folder of 1,000 files, a third of them deleted again by one pattern. The number leads
  // each name, so that every short name mcopy makes is free at its first try (names alike in their first
  // letters cost it a search of the folder per numbered try: 20 processor-seconds).
  const std::string img = Folder->Dir.Path + "/many.img";
  const std::string src = Folder->Dir.Path + "/many";
  fs::create_directories(src);
  for (int i = 0; i < 1000; ++i)
    std::ofstream(src + "/" + std::to_string(i) + " listed file" + (i % 3 == 0 ? " gone" : "") + ".txt") << i;
  int code = -1;
  RunCapture({"mkfs.vfat", "-C", img, "8192"}, &code);
  ASSERT_EQ(code, 0);
  RunCapture({"mcopy", "-s", "-i", img, src, "::/"}, &code);
  ASSERT_EQ(code, 0);
  RunCapture({"mdel", "-i", img, "::/many/*gone.txt"}, &code);
  ASSERT_EQ(code, 0);
  ASSERT_NO_FATAL_FAILURE(Scan(img));
  Choose(Form->fRecovery->FRootItem);

  // No log file: nothing happens.
  Fake.Asked.clear();
  Form->ActionAddToScanReportExecute();
  EXPECT_TRUE(Fake.Asked.empty());

  const std::string logFile = Folder->Dir.Path + "/live_log.txt";
  AddTextFileLogSink(logFile, false, false);
  TLogSink* sink = Logger->FindSinkByClassName("TTextFileLogSink");
  ASSERT_NE(sink, nullptr);
  const TLogLevel old = Logger->Level.load();
  Logger->SetLogLevel(TLogLevel::INFO);
  std::atomic<bool> go{false};
  std::thread other([&go] {
    while (!go) std::this_thread::yield();
    // Each line a text of its own: lines of one kind are bounded per operation.
    for (int i = 0; i < 10000; ++i) Logger->Log(TLogLevel::INFO, "concurrent line " + std::to_string(i) + " of the other thread");
  });
  go = true;
  Form->ActionAddToScanReportExecute();
  other.join();
  Logger->SetLogLevel(old);
  Logger->RemoveSink(sink);

  const std::string text = ReadFile(logFile);
  std::istringstream in(text);
  std::string line;
  const TRegex logged(R"(^\d\d:\d\d:\d\d  [0-9A-F]+  [A-Z0-9]+ *: .*\r$)");
  int concurrent = 0, blocks = 0;
  bool inBlock = false;
  std::set<std::string> listed;
  while (std::getline(in, line)) {
    const bool plain = !RegexMatch(line, logged);
    if (plain && !inBlock) ++blocks;
    inBlock = plain;
    if (!plain && line.find("concurrent line ") != std::string::npos) ++concurrent;
    // A listed file's line begins with its name.
    const size_t named = line.find(" listed file");
    if (plain && named != std::string::npos && named > 0 &&
        line.find_first_not_of("0123456789") == named)
      listed.insert(line.substr(0, line.find(".txt") + 4));
  }
  EXPECT_EQ(concurrent, 10000);
  EXPECT_EQ(blocks, 1) << "the listing must form one block";
  EXPECT_EQ(listed.size(), 1000u);
}

}  // namespace saving_test
