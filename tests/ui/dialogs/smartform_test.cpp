// ctest-labels: ui-dialogs-b
// The S.M.A.R.T. window on prepared attribute and threshold buffers: row texts, verdicts and colours,
// an unknown attribute that must not borrow another's name, the shipped names file, the empty state,
// a partition read through its drive, and the log sink that goes with the window.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <cstring>

#include "storage/partition.h"
#include "storage/platform/smartfunc.h"
#include "tests/support/fakedisk.h"
#include "tests/support/tempdir.h"
#include "tests/ui/support/gridwhole.h"
#include "tests/ui/support/uitest.h"
#include "ui/dialogs/smartform.h"

namespace smartform_test {

struct TAttr {
  uint8_t id, current, worst, threshold;
  uint64_t raw;
};

// The two 512-byte structures a drive answers: revision, then 30 entries of 12 bytes.
void Fill(const std::vector<TAttr>& attrs, uint8_t* a, uint8_t* t) {
  std::memset(a, 0, 512);
  std::memset(t, 0, 512);
  a[0] = 16;
  t[0] = 1;
  for (size_t i = 0; i < attrs.size(); ++i) {
    uint8_t* e = a + 2 + i * 12;
    e[0] = attrs[i].id;
    e[3] = attrs[i].current;
    e[4] = attrs[i].worst;
    for (int b = 0; b < 6; ++b) e[5 + b] = static_cast<uint8_t>(attrs[i].raw >> (8 * b));
    uint8_t* h = t + 2 + i * 12;
    h[0] = attrs[i].id;
    h[1] = attrs[i].threshold;
  }
}

void KvUiTestEnv_Pump() { static_cast<TUiTestEnvironment*>(KvUiTestEnv)->Pump->Drain(); }

std::string Cell(TFormSMART& f, int row, int col) { return f.StringGrid1->item(row, col)->text().toStdString(); }

class SmartTest : public UiTest {
protected:
  void TearDown() override {
    SmartAttrNames.clear();
    SmartAttrCount = 0;
    UiTest::TearDown();
  }
  TTempDir Dir;
};

TEST_F(SmartTest, RowsVerdictsAndColours) {
  ReadsmartAttrsListFromFile(Dir.WriteFile("names.db", "(v:1; n:'Read Errors'; fi:1; d:'first')\n(v:5; n:'Reallocated'; d:'five')\n"));
  TFormSMART form;
  ReadsmartAttrsListFromFile(Dir / "names.db");
  uint8_t a[512], t[512];
  Fill({{5, 100, 100, 36, 0x0A}, {1, 36, 30, 36, 0x0100000000ULL}, {200, 90, 80, 10, 7}}, a, t);
  form.ShowSMARTTable(a, t, 512, 512, "MODEL");
  ASSERT_EQ(form.StringGrid1->rowCount(), 3);
  const std::vector<std::string> row0 = {"0x05/  5", "Reallocated", "100", "100", "36", "Good", "10"};
  for (int c = 0; c < 7; ++c) EXPECT_EQ(Cell(form, 0, c), row0[c]) << c;
  // At the threshold the verdict is Bad and the text red; a failure indicator gets the light red.
  EXPECT_EQ(Cell(form, 1, 5), "Bad");
  EXPECT_EQ(Cell(form, 1, 6), "4294967296");
  EXPECT_EQ(form.StringGrid1->item(1, 0)->foreground().color(), QColor(255, 0, 0));
  EXPECT_EQ(form.StringGrid1->item(1, 0)->background().color(), QColor(255, 128, 128));
  EXPECT_EQ(form.StringGrid1->item(0, 0)->foreground().style(), Qt::NoBrush);
  // An attribute the names file does not know: no name, no colour of another entry, no description.
  EXPECT_EQ(Cell(form, 2, 0), "0xc8/200");
  EXPECT_EQ(Cell(form, 2, 1), "");
  EXPECT_EQ(form.StringGrid1->item(2, 0)->background().style(), Qt::NoBrush);
  form.StringGrid1SelectCell(3);
  EXPECT_EQ(form.MemoDescr->toPlainText().toStdString(), "");
  form.StringGrid1SelectCell(1);
  EXPECT_EQ(form.MemoDescr->toPlainText().toStdString(), "five");
  form.StringGrid1SelectCell(0);
  EXPECT_EQ(form.MemoDescr->toPlainText().toStdString(), "") << "the title row empties the description";
  EXPECT_TRUE(form.LabelEmpty->isHidden());

  // Without threshold data the column stays empty; the verdict still comes from the buffer.
  form.ShowSMARTTable(a, t, 512, 0, "MODEL");
  EXPECT_EQ(Cell(form, 1, 4), "");
  EXPECT_EQ(Cell(form, 1, 5), "Bad");
  form.MenuItemCopyClick();
  EXPECT_EQ(Fake.Clipboard.substr(0, Tr("smart_idvalue").size()), Tr("smart_idvalue"));
  EXPECT_NE(Fake.Clipboard.find("0x05/  5\tReallocated\t100\t100\t\tGood\t10\r\n"), std::string::npos) << Fake.Clipboard;
}

// Whatever the desktop's font and in either language, every column's title and every cell is read
// whole: the numbers, the longest names, both verdicts and a raw value of six bytes.
TEST_F(SmartTest, EveryCellIsWholeWithAnyFont) {
  for (const TWindowFontCase& k : kWindowFontCases) {
    SCOPED_TRACE(DescribeFontCase(k));
    TFontScope font(k.Pixels);
    TLanguageScope language(k.Language);
    TFormSMART form;
    ReadsmartAttrsListFromFile(KvSourceDir() + "/data/smart/smart.db");
    uint8_t a[512], t[512];
    Fill({{1, 100, 100, 36, 0xFFFFFFFFFFFFULL}, {183, 20, 20, 30, 3}, {197, 200, 200, 100, 0}, {241, 253, 253, 0, 1}},
         a, t);
    form.ShowSMARTTable(a, t, 512, 512, "MODEL");
    form.show();
    QApplication::processEvents();
    ASSERT_EQ(form.StringGrid1->rowCount(), 4);
    EXPECT_EQ(Cell(form, 1, 5), Tr("smart_bad"));
    for (int c = 0; c < 7; ++c) {
      SCOPED_TRACE(c);
      EXPECT_EQ(ExpectGridColumnWhole(form.StringGrid1, c), 4);
    }
    ExpectGridColumnsSideBySide(form.StringGrid1);
  }
}

// In German a chosen attribute's name and description are German, from the language file; a number
// no language file knows keeps the names file's own words.
TEST_F(SmartTest, NameAndDescriptionInTheUsersLanguage) {
  TLanguageScope german("de");
  TFormSMART form;
  ReadsmartAttrsListFromFile(KvSourceDir() + "/data/smart/smart.db");
  const TSmartAttrType* hours = FindSmartAttrName(9);
  ASSERT_NE(hours, nullptr);
  uint8_t a[512], t[512];
  Fill({{9, 100, 100, 0, 1200}}, a, t);
  form.ShowSMARTTable(a, t, 512, 512, "MODEL");
  form.StringGrid1SelectCell(1);
  EXPECT_EQ(Cell(form, 0, 1), "Betriebsstunden");
  EXPECT_EQ(form.MemoDescr->toPlainText().toStdString(), "Stunden, die das Laufwerk eingeschaltet war.");
  EXPECT_NE(form.MemoDescr->toPlainText().toStdString(), hours->AttrDescription);

  ReadsmartAttrsListFromFile(Dir.WriteFile("names.db", "(v:250; n:'Vendor Special'; d:'Written by the maker.')\n"));
  Fill({{250, 100, 100, 0, 1}}, a, t);
  form.ShowSMARTTable(a, t, 512, 512, "MODEL");
  form.StringGrid1SelectCell(1);
  EXPECT_EQ(Cell(form, 0, 1), "Vendor Special");
  EXPECT_EQ(form.MemoDescr->toPlainText().toStdString(), "Written by the maker.");
}

// The note above the table and the verdicts in the user's language: the memo shows the lines as the log
// gets them while the window listens.
TEST_F(SmartTest, NoteAndVerdictsInTheUsersLanguage) {
  const TLogLevel level = Logger->Level.load();
  Logger->SetLogLevel(TLogLevel::INFO);
  {
    TLanguageScope german("de");
    TFakeDisk drive(100000);
    drive.devicePath = "/dev/kvfakedrive";
    TFormSMART form;
    form.ReadDevice = [&](TWinSMART& smart, const std::string&) {
      smart.FIsPhysicalDrive = true;
      Fill({{5, 100, 100, 36, 0}, {197, 20, 20, 30, 3}}, smart.FAttrData, smart.FThresholdData);
      smart.FAttrDataLen = smart.FThresholdDataLen = 512;
      smart.FModelNumber = "KV DRIVE";
    };
    form.show();
    form.SetDisk(&drive);
    KvUiTestEnv_Pump();
    EXPECT_EQ(Cell(form, 0, 5), "Gut");
    EXPECT_EQ(Cell(form, 1, 5), "Schlecht");
    const std::string memo = form.MemoDiskInfo->toPlainText().toStdString();
    for (const std::string& line :
         {TrFmt("smart_driveinfo", std::string("KV DRIVE")), TrFmt("smart_revisions", 16, 1), TrFmt("smart_lengths", 512, 512),
          Tr("smart_note_colours"), Tr("smart_note_raw"), TrFmt("smart_note_verdict", std::string("Schlecht"), std::string("Gut"))})
      EXPECT_NE(memo.find(line + "\n"), std::string::npos) << line << "\nin\n" << memo;
    EXPECT_NE(memo.find("Revision der Attributstruktur: 16"), std::string::npos) << memo;
    for (const char* english : {"Note:", "treshold", "occured", "Structure", "Good", "Bad"})
      EXPECT_EQ(memo.find(english), std::string::npos) << english << " in\n" << memo;
  }
  KvUiTestEnv_Pump();
  Logger->SetLogLevel(level);
}

TEST_F(SmartTest, ThirtyEntriesGiveThirtyRowsAndZerosGiveTheEmptyState) {
  TFormSMART form;
  std::vector<TAttr> all;
  for (uint8_t i = 1; i <= 30; ++i) all.push_back({i, 100, 100, 10, i});
  uint8_t a[512], t[512];
  Fill(all, a, t);
  form.ShowSMARTTable(a, t, 512, 512, "M");
  EXPECT_EQ(form.StringGrid1->rowCount(), 30);
  Fill({}, a, t);
  form.ShowSMARTTable(a, t, 0, 0, "");
  EXPECT_EQ(form.StringGrid1->rowCount(), 0);
  EXPECT_FALSE(form.LabelEmpty->isHidden());
  EXPECT_EQ(form.LabelEmpty->text().toStdString(), Tr("smart_nodata"));
}

TEST_F(SmartTest, ShippedNamesFileParsesAndNamesAttributeFive) {
  for (const std::string& path : {KvSourceDir() + "/data/smart/smart.db", KvBinaryDir() + "/app/smart/smart.db"}) {
    SCOPED_TRACE(path);
    SmartAttrNames.clear();
    SmartAttrCount = 0;
    ReadsmartAttrsListFromFile(path);
    EXPECT_GE(SmartAttrCount, 20);
    const TSmartAttrType* five = FindSmartAttrName(5);
    ASSERT_NE(five, nullptr);
    EXPECT_EQ(five->AttrName, "Reallocated Sectors Count");
    EXPECT_EQ(five->FailureIndicator, 1);
    EXPECT_FALSE(five->AttrDescription.empty());
  }
}

TEST_F(SmartTest, PartitionReadsItsDriveAndTheSinkGoesWithTheWindow) {
  TFakeDisk drive(100000);
  drive.devicePath = "/dev/kvfakedrive";
  drive.SetName("Drive");
  auto* part = new TPartition("Part 1", &drive, 2048, 4095);
  part->SetParentDisk(&drive);
  drive.addPartition(std::unique_ptr<TDisk>(part));
  std::string readPath;
  const TLogLevel level = Logger->Level.load();
  Logger->SetLogLevel(TLogLevel::INFO);
  {
    TFormSMART form;
    form.ReadDevice = [&](TWinSMART& smart, const std::string& path) {
      readPath = path;
      smart.FIsPhysicalDrive = true;
      Fill({{9, 99, 99, 0, 1234}}, smart.FAttrData, smart.FThresholdData);
      smart.FAttrDataLen = smart.FThresholdDataLen = 512;
      smart.FModelNumber = "KV DRIVE";
    };
    form.show();
    form.SetDisk(part);
    EXPECT_EQ(readPath, drive.GetDisplayPath());
    EXPECT_EQ(form.StringGrid1->rowCount(), 1);
    KvUiTestEnv_Pump();
    const std::string memo = form.MemoDiskInfo->toPlainText().toStdString();
    // The program's own lines about the disk chosen stay in the log, in English: the memo shows the
    // drive's report in the user's language.
    EXPECT_EQ(memo.find("disk is TPartition"), std::string::npos) << memo;
    EXPECT_EQ(memo.find("TFormSMART"), std::string::npos) << memo;
    EXPECT_NE(memo.find(TrFmt("smart_driveinfo", std::string("KV DRIVE"))), std::string::npos) << memo;
    // Hidden, the window stops listening.
    form.hide();
    Logger->Log(TLogLevel::INFO, "after hide");
    KvUiTestEnv_Pump();
    EXPECT_EQ(form.MemoDiskInfo->toPlainText().toStdString().find("after hide"), std::string::npos);
    form.show();
    form.SetDisk(part);
    Logger->Log(TLogLevel::INFO, "line before the window goes");
  }
  // The sink left with the window; the line still queued finds no window.
  EXPECT_EQ(Logger->FindSinkByClassName("TCallbackLogSink"), nullptr);
  KvUiTestEnv_Pump();
  Logger->SetLogLevel(level);
}

// A disk with no physical drive behind it (an image file) has no data: the memo tells the user so in a
// sentence, in place of the log lines, and the table of the drive shown before is gone.
TEST_F(SmartTest, ImageFileTellsItHasNoDataAndDropsTheDriveShownBefore) {
  TFakeDisk drive(100000);
  drive.devicePath = "/dev/kvfakedrive";
  drive.SetName("Drive");
  TFakeDisk image(100000);
  image.SetName("holiday.img");
  const TLogLevel level = Logger->Level.load();
  Logger->SetLogLevel(TLogLevel::INFO);
  {
    TFormSMART form;
    form.ReadDevice = [&](TWinSMART& smart, const std::string& path) {
      smart.FIsPhysicalDrive = path == drive.GetDisplayPath();
      Fill(smart.FIsPhysicalDrive ? std::vector<TAttr>{{9, 99, 99, 0, 1234}} : std::vector<TAttr>{}, smart.FAttrData,
           smart.FThresholdData);
      smart.FAttrDataLen = smart.FThresholdDataLen = smart.FIsPhysicalDrive ? 512 : 0;
      if (!smart.FIsPhysicalDrive) Logger->Log(TLogLevel::ERROR, "TWinSMART > no physical disk");
    };
    form.show();
    form.SetDisk(&drive);
    KvUiTestEnv_Pump();
    ASSERT_EQ(form.StringGrid1->rowCount(), 1);
    form.StringGrid1SelectCell(1);
    form.SetDisk(&image);
    KvUiTestEnv_Pump();
    EXPECT_EQ(form.MemoDiskInfo->toPlainText().toStdString(), TrFmt("smart_nophysicaldisk", std::string("holiday.img")));
    EXPECT_EQ(form.StringGrid1->rowCount(), 0);
    EXPECT_EQ(form.MemoDescr->toPlainText().toStdString(), "");
    EXPECT_TRUE(form.LabelEmpty->isHidden());
  }
  KvUiTestEnv_Pump();
  Logger->SetLogLevel(level);
}

}  // namespace smartform_test
