// ctest-labels: ui-dialogs-b
// The item properties window: the cluster rows, the three edits (the cluster size accepts only a power
// of two in the cluster range), and a totals count that survives the result tree being freed or another
// item being shown while it runs.
#include <gtest/gtest.h>

#include <QTableWidget>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <sstream>

#include "core/timestamps.h"
#include "readers/registerreaders.h"
#include "engine/recovery.h"
#include "engine/volumes.h"
#include "fs/fat/fatitem.h"
#include "fs/fat/fatvolume.h"
#include "storage/imagedisk.h"
#include "tests/support/fakedisk.h"
#include "tests/support/run_capture.h"
#include "tests/support/tempdir.h"
#include "tests/ui/support/gridwhole.h"
#include "tests/ui/support/uitest.h"
#include "ui/dialogs/propertiesform.h"

namespace propertiesform_test {

class PropertiesTest : public UiTest {
protected:
  void SetUp() override {
    UiTest::SetUp();
    Volume = std::make_unique<TFATVolume>(&Disk, nullptr);
    Volume->setAllocBlockSize(2048);
    Item = std::make_unique<TFATVolumeItem>("FILE.TXT", Volume.get(), false);
  }
  std::string Value(TFormProperties& f, const char* key) { return f.CellText(f.FindRow(key), 2); }
  // What a user's edit does: the cell gets the text, the grid reports the change.
  void Edit(TFormProperties& f, const char* key, const std::string& text) { f.SetCellText(f.FindRow(key), 2, text); }

  TFakeDisk Disk{65536};
  std::unique_ptr<TFATVolume> Volume;
  std::unique_ptr<TFATVolumeItem> Item;
};

TEST_F(PropertiesTest, ClusterHalvesAndTheHighHalfEdit) {
  Item->SetFirstCluster(0x12345);
  TFormProperties form;
  form.ShowItemProperties(Item.get());
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(Value(form, "prop_firstdataCluster"), "74565");
  EXPECT_EQ(Value(form, "prop_firstdataClusterhigh"), "1 / 0x1");
  EXPECT_EQ(Value(form, "prop_firstdataClusterLow"), "9029 / 0x2345");
  // What the item and its volume are, in words, not the program's class names.
  EXPECT_EQ(Value(form, "prop_itemClass"), TrFmt("prop_kind_file", std::string("FAT")));
  EXPECT_EQ(Value(form, "prop_volClass"), "FAT");
  // A file has no totals: the three rows stay empty.
  EXPECT_EQ(Value(form, "prop_overallsize"), "");
  EXPECT_EQ(Value(form, "prop_file_count"), "");

  Item->SetFirstCluster(0x2345);
  form.ShowItemProperties(Item.get());
  Edit(form, "prop_firstdataClusterhigh", "1");
  EXPECT_EQ(Item->getFirstDataCluster(), 0x12345);
  EXPECT_EQ(Value(form, "prop_firstdataCluster"), "74565");
  Edit(form, "prop_firstdataClusterhigh", "$2");
  EXPECT_EQ(Item->getFirstDataCluster(), 0x22345);
  // Text that is no number changes nothing but the cell.
  Edit(form, "prop_firstdataClusterhigh", "x1");
  EXPECT_EQ(Item->getFirstDataCluster(), 0x22345);
}

// Whatever the desktop's font and in either language, every property's name and every row is read whole.
TEST_F(PropertiesTest, EveryPropertyIsWholeWithAnyFont) {
  Item = std::make_unique<TFATVolumeItem>("Bewerbungsunterlagen fuer die Stelle als Projektleiterin im Sommer 2026.docx",
                                          Volume.get(), false);
  for (const TWindowFontCase& k : kWindowFontCases) {
    SCOPED_TRACE(DescribeFontCase(k));
    TFontScope font(k.Pixels);
    TLanguageScope language(k.Language);
    TFormProperties form;
    form.ShowItemProperties(Item.get());
    QApplication::processEvents();
    EXPECT_EQ(form.CellText(1, 1), Tr("prop_itemname"));
    EXPECT_EQ(form.CellText(1, 2), Item->getName());
    EXPECT_GE(ExpectGridColumnWhole(form.StringGrid1, 1), 30);
    EXPECT_GE(ExpectGridColumnWhole(form.StringGrid1, 2), 20);
    ExpectGridColumnsSideBySide(form.StringGrid1);
  }
}

TEST_F(PropertiesTest, ClusterSizeEditTakesOnlyAPowerOfTwoInRange) {
  TFormProperties form;
  form.ShowItemProperties(Item.get());
  struct TCase {
    const char* text;
    uint32_t expected;
  };
  // 4294967808 is 2^32 + 512: cut to 32 bits it would pass as 512.
  const TCase cases[] = {{"0", 2048}, {"-1", 2048}, {"3", 2048}, {"1000", 2048}, {"4294967808", 2048}, {"4096", 4096}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text);
    Volume->setAllocBlockSize(2048);
    const size_t asked = Fake.Asked.size();
    Edit(form, "prop_volClusSize", c.text);
    EXPECT_EQ(Volume->getAllocBlockSize(), c.expected);
    EXPECT_EQ(Value(form, "prop_volClusSize"), std::to_string(c.expected)) << "a refused value restores the cell";
    // A refused value is told with the reason, in the window.
    if (c.expected == 2048) {
      ASSERT_EQ(Fake.Asked.size(), asked + 1) << "refused without a word";
      EXPECT_EQ(Fake.Asked.back().Kind, TMsgDlgType::Warning);
      EXPECT_EQ(Fake.Asked.back().Text,
                TrFmt("prop_refused_clustersize", std::string(c.text), std::string("512"), std::string("33554432"),
                      std::string("2048")));
    } else {
      EXPECT_EQ(Fake.Asked.size(), asked) << "a value taken was questioned";
    }
  }
}

// The high 16 bits of a FAT32 first cluster: 0 to 65535, and a cluster the volume has. Anything else is
// refused with the reason and the cell goes back to the value in force; the first cluster never wraps.
TEST_F(PropertiesTest, HighClusterWordOutsideItsRangeIsRefusedWithTheReason) {
  Volume->FClusterCount = 200000;  // clusters 2 to 200001
  TFormProperties form;
  Item->SetFirstCluster(0x2345);
  form.ShowItemProperties(Item.get());
  const std::string current = std::to_string(0x2345);
  struct TCase {
    const char* Text;
    int64_t Cluster;         // the first cluster afterwards
    std::string Refusal;     // the reason told, "" when taken
  } cases[] = {
      {"70000", 0x2345, TrFmt("prop_refused_clusterhigh", std::string("70000"), current)},
      {"65536", 0x2345, TrFmt("prop_refused_clusterhigh", std::string("65536"), current)},
      {"-1", 0x2345, TrFmt("prop_refused_clusterhigh", std::string("-1"), current)},
      {"x1", 0x2345, TrFmt("prop_refused_clusterhigh", std::string("x1"), current)},
      {"3", 0x2345, TrFmt("prop_refused_clusterpastend", std::to_string(0x32345), std::string("200001"), current)},
      {"1", 0x12345, ""},
      {"$2", 0x22345, ""},
      {"0", 0x2345, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    Item->SetFirstCluster(0x2345);
    const size_t asked = Fake.Asked.size();
    Edit(form, "prop_firstdataClusterhigh", c.Text);
    EXPECT_EQ(Item->getFirstDataCluster(), c.Cluster);
    if (c.Refusal.empty()) {
      EXPECT_EQ(Fake.Asked.size(), asked);
      EXPECT_EQ(Value(form, "prop_firstdataCluster"), std::to_string(c.Cluster));
    } else {
      ASSERT_EQ(Fake.Asked.size(), asked + 1) << "refused without a word";
      EXPECT_EQ(Fake.Asked.back().Kind, TMsgDlgType::Warning);
      EXPECT_EQ(Fake.Asked.back().Text, c.Refusal);
      EXPECT_EQ(Value(form, "prop_firstdataClusterhigh"), "0 / 0x0") << "the cell keeps a value not in force";
    }
  }
}

// FAT keeps the day of the last access alone: shown (and reported) without the noon the day is kept at, in
// the language's order; the modification time keeps its time of day.
TEST_F(PropertiesTest, FatLastAccessIsADateAlone) {
  const uint16_t july1st2017 = ((2017 - 1980) << 9) | (7 << 5) | 1;
  Item->FLastAccess = DosDateTimeToDateTime(july1st2017, 0x6000);
  Item->FModified = DosDateTimeToDateTime(july1st2017, (15 << 11) | (30 << 5) | 1);
  struct TCase {
    const char* Locale;
    const char* Access;
    const char* Modified;
  } cases[] = {{"en", "07/01/17", "07/01/17 15:30:02"}, {"de", "01.07.17", "01.07.17 15:30:02"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Locale);
    TLanguageScope language(c.Locale);
    TFormProperties form;
    form.ShowItemProperties(Item.get());
    EXPECT_EQ(Value(form, "prop_DateLastAccess"), c.Access);
    EXPECT_EQ(Value(form, "prop_DateModified"), c.Modified);
    EXPECT_NE(form.GetReportText(Item.get()).find(std::string("Date of last access: ") + c.Access + "\r\n"),
              std::string::npos);
  }
}

TEST_F(PropertiesTest, DiskOffsetOutsideTheDiskIsRefused) {
  TFormProperties form;
  form.ShowItemProperties(Item.get());
  Edit(form, "prop_VolDiskOfs", "-1");
  EXPECT_EQ(Volume->getDiskOffset(), 0);
  EXPECT_EQ(Value(form, "prop_VolDiskOfs"), "0");
  ASSERT_EQ(Fake.Asked.size(), 1u) << "refused without a word";
  EXPECT_EQ(Fake.Asked.back().Text,
            TrFmt("prop_refused_diskoffset", std::string("-1"), std::to_string(65536 * 512 - 1), std::string("0")));
  Edit(form, "prop_VolDiskOfs", "4096");
  EXPECT_EQ(Volume->getDiskOffset(), 4096);
}

TEST_F(PropertiesTest, GridAndReportTexts) {
  TFormProperties form;
  form.ShowItemProperties(Item.get());
  form.StringGrid1->setCurrentCell(0, 1);
  form.MenuItemCopyRowToClipbrdClick();
  EXPECT_EQ(Fake.Clipboard, TrFmt("prop_ofitem", std::string("FILE.TXT")) + "\r\n\t" + Tr("prop_itemname") + "\tFILE.TXT\r\n");
  const std::string grid = form.GetGridText();
  EXPECT_EQ(grid.substr(0, 2 + Tr("diskinfo_columnproperty").size()), "\t" + Tr("diskinfo_columnproperty") + "\t");
  const std::string report = form.GetReportText(Item.get());
  EXPECT_EQ(report.substr(0, 42), "\r\n" + std::string(40, '-'));
  EXPECT_NE(report.find("Volume class: TFATVolume, volume disk offset=0"), std::string::npos) << report;
  EXPECT_NE(report.find("Allocation block size=2048"), std::string::npos);
}

// The states, attributes, dates and sizes in the user's words and forms: the flags kept for the program's
// own bookkeeping are left out, a missing date reads "not available". The block added to the scan report
// keeps the program's names for those who read the log.
TEST_F(PropertiesTest, StatesAttributesAndDatesInTheUsersLanguage) {
  using namespace TVolumeItemFlag;
  Item->setFlag(DELETED | ADDEDTOGUI | PROCESSED | CHECKED | DATA_CONTIGUOUS, true);
  Item->FAttr = 0x21;
  Item->setUserSize(1536);
  Volume->setFlag(~uint64_t{0}, false);
  Volume->setFlag(TVolumeFlag::flag_mountSuccess | TVolumeFlag::flag_addedToGUI | TVolumeFlag::flag_bsvalid, true);
  TLanguageScope german("de");
  TFormProperties form;
  form.ShowItemProperties(Item.get());
  EXPECT_EQ(Value(form, "prop_itemStatus"), "gel\xC3\xB6scht, am St\xC3\xBC""ck gespeichert");
  EXPECT_EQ(Value(form, "prop_volStatus"), Tr("flag_mountSuccess") + ", " + Tr("flag_bsvalid"));
  EXPECT_EQ(Value(form, "prop_attributes"), "(33) , Schreibgesch\xC3\xBCtzt, Archiv");
  EXPECT_EQ(Value(form, "prop_dateCreated"), "k. A.");
  EXPECT_EQ(Value(form, "prop_itemsize"), "1.536 (1,50K)");
  const std::string report = form.GetReportText(Item.get());
  EXPECT_NE(report.find("Status=DELETED, ADDEDTOGUI, PROCESSED, CHECKED, DATA_CONTIGUOUS"), std::string::npos) << report;
  EXPECT_NE(report.find("Creation date: N/A"), std::string::npos) << report;
  EXPECT_NE(report.find("size: 1536 bytes (1.50K)"), std::string::npos) << report;
}

// A file read where its data most likely lie is told so; one found by its content whose format gives no
// end is told its size is not known.
TEST_F(PropertiesTest, DoubtfulDataAreToldByTheirReason) {
  using namespace TVolumeItemFlag;
  Item->setFlag(DELETED, true);
  Item->markDoubt(DATA_GUESSED, TDoubtReason::ChainLost);
  TFormProperties form;
  form.ShowItemProperties(Item.get());
  EXPECT_EQ(Value(form, "prop_itemStatus"), Tr("prop_state_deleted") + ", " + Tr("prop_state_guessed"));
  TFATVolumeItem found("1234.mid", Volume.get(), false);
  found.setFlag(DELETED, true);
  found.markDoubt(DATA_GUESSED, TDoubtReason::SizeNotKnown);
  form.ShowItemProperties(&found);
  EXPECT_EQ(Value(form, "prop_itemStatus"), Tr("prop_state_deleted") + ", " + Tr("prop_state_sizenotknown"));
}

// A folder of many files that exist only in memory.
std::unique_ptr<TDummyVolumeItem> BigFolder(int files) {
  auto root = std::make_unique<TDummyVolumeItem>("root", nullptr, true);
  for (int i = 0; i < files; ++i) root->addChild(new TDummyVolumeItem("f" + std::to_string(i), nullptr, false));
  return root;
}

TEST_F(PropertiesTest, ResultsFreedDuringTheCountWaitUntilItReturns) {
  auto root = BigFolder(10000);
  TFormProperties form;
  bool freed = false;
  int steps = 0;
  bool freedDuringCount = false;
  form.OnCountStep = [&] {
    if (++steps == 100)
      QTimer::singleShot(0, [&] {
        // What the main window's clearResults does while the count is on the stack.
        TFormProperties::FreeResultsWhenSafe([&] {
          freedDuringCount = TFormProperties::CountRunning();
          root.reset();
          freed = true;
        });
      });
  };
  form.ShowItemProperties(root.get());
  EXPECT_TRUE(freed);
  EXPECT_FALSE(freedDuringCount);
  EXPECT_EQ(form.FItem, nullptr) << "the window forgets the freed item";
  EXPECT_LT(steps, 10000) << "the free asked the count to stop";
  // Without a count the free runs at once.
  bool now = false;
  TFormProperties::FreeResultsWhenSafe([&] { now = true; });
  EXPECT_TRUE(now);
}

TEST_F(PropertiesTest, AnotherItemShownDuringTheCountEndsItFirst) {
  auto first = BigFolder(3000);
  auto second = BigFolder(5);
  second->setName("second");
  TFormProperties form;
  int steps = 0;
  form.OnCountStep = [&] {
    if (++steps == 10) form.ShowItemProperties(second.get());
  };
  form.ShowItemProperties(first.get());
  EXPECT_EQ(form.FItem, second.get());
  EXPECT_EQ(form.CellText(form.FindRow("prop_itemname"), 2), "second");
  EXPECT_EQ(form.CellText(form.FindRow("prop_file_count"), 2), "5") << "the totals are the second item's";
  // Escape stops a count; the rows keep what was written.
  steps = 0;
  form.OnCountStep = [&] {
    if (++steps == 20) form.FCancelCount = true;
  };
  form.ShowItemProperties(first.get());
  EXPECT_EQ(steps, 20);
  // The twentieth file was counted, then the check stopped the count before its progress was shown.
  EXPECT_EQ(form.CellText(form.FindRow("prop_file_count"), 2), "19");
}

// A file past cluster 0xFFFF of a FAT32 volume made with the tools: the high and low rows agree with
// the first sector istat lists (one sector per cluster, clusters counted from 2 at the cluster area).
TEST_F(PropertiesTest, Fat32ClusterHalvesAgreeWithIstat) {
  TTempDir dir;
  const std::string image = dir / "fat32.img";
  int rc = -1;
  RunCapture({"mkfs.vfat", "-F", "32", "-s", "1", "-C", image, "49152"}, &rc);
  ASSERT_EQ(rc, 0);
  const std::string filler = dir.WriteFile("filler.bin", std::string(40 << 20, '\0'));
  const std::string late = dir.WriteFile("late.txt", "written after 40 MiB");
  RunCapture({"mcopy", "-i", image, filler, "::/FILLER.BIN"}, &rc);
  ASSERT_EQ(rc, 0);
  RunCapture({"mcopy", "-i", image, late, "::/LATE.TXT"}, &rc);
  ASSERT_EQ(rc, 0);

  // The tools' view: the file's inode, its first sector and where the cluster area starts.
  std::string inode;
  std::istringstream fls(RunCapture({"fls", image}));
  for (std::string line; std::getline(fls, line);)
    if (line.find("LATE.TXT") != std::string::npos) inode = line.substr(4, line.find(':') - 4);
  ASSERT_FALSE(inode.empty());
  const std::string istat = RunCapture({"istat", image, inode});
  const size_t sectors = istat.find("Sectors:");
  ASSERT_NE(sectors, std::string::npos) << istat;
  const int64_t firstSector = std::stoll(istat.substr(sectors + 8));
  const std::string fsstat = RunCapture({"fsstat", image});
  const size_t area = fsstat.find("Cluster Area:");
  ASSERT_NE(area, std::string::npos) << fsstat;
  const int64_t areaStart = std::stoll(fsstat.substr(area + 13));
  const uint64_t cluster = static_cast<uint64_t>(firstSector - areaStart + 2);
  ASSERT_GT(cluster, 0xFFFFu);

  RegisterAllReaders();
  TImageDisk disk(image);
  TRecovery engine;
  ASSERT_TRUE(engine.setDisk(&disk));
  engine.openDiskAsVolume(true);
  TVolumeItem* file = nullptr;
  std::vector<TVolumeItem*> queue{engine.FRootItem};
  for (size_t k = 0; k < queue.size() && !file && queue[k]; ++k) {
    queue[k]->addChildren(0, 0);
    for (uint32_t i = 0; i < queue[k]->getChildCount(true); ++i) {
      TVolumeItem* child = queue[k]->getChild(i, true);
      if (child && child->isContainer()) queue.push_back(child);
      if (child && child->getName() == "LATE.TXT") file = child;
    }
  }
  ASSERT_NE(file, nullptr);
  TFormProperties form;
  form.ShowItemProperties(file);
  auto halves = [](uint64_t v) {
    char text[64];
    std::snprintf(text, sizeof text, "%llu / 0x%llx", static_cast<unsigned long long>(v),
                  static_cast<unsigned long long>(v));
    return std::string(text);
  };
  EXPECT_EQ(Value(form, "prop_firstdataCluster"), std::to_string(cluster));
  EXPECT_EQ(Value(form, "prop_firstdataClusterhigh"), halves(cluster >> 16));
  EXPECT_EQ(Value(form, "prop_firstdataClusterLow"), halves(cluster & 0xFFFF));
  form.FItem = nullptr;
}

}  // namespace propertiesform_test
