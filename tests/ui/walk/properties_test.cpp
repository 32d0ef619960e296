// ctest-labels: ui-walk
// The properties of a file on a FAT stick, as a person opens and edits them (Edit, Properties; F2 on a
// value, a number typed, Return), in English and German. FAT keeps the day of the last access alone: it is
// shown without a time of day. On FAT32 the high 16 bits of the first cluster take a number from 0 to
// 65535 that names a cluster of the volume; anything else is refused with the reason and the first cluster
// stays. FAT16 keeps no high word: the value cannot be edited.
#include <sys/stat.h>

#include <QLineEdit>
#include <QTableWidget>

#include "tests/ui/walk/walkdriver.h"
#include "ui/dialogs/propertiesform.h"

namespace walk {
namespace properties_test {


// 2017-07-01 15:30:02 in the zone the test runs in: mcopy keeps it and writes that day as the last access.
constexpr const char* kWritten = "201707011530.02";

class PropertiesWalk : public WalkTest, public ::testing::WithParamInterface<const char*> {
protected:
  std::string MakeStick(const char* fat, const char* kilobytes, const char* name) {
    const std::string image = Images / name;
    const std::string note = Images.WriteFile("note.txt", "A note on a stick.\n");
    if (!walk::Run({"touch", "-t", kWritten, note})) return "";
    if (!walk::Run({"mkfs.fat", "-F", fat, "-s", "1", "-C", image, kilobytes})) return "";
    if (!walk::Run({"mcopy", "-m", "-i", image, note, "::/note.txt"})) return "";
    return image;
  }
  // The properties of note.txt, opened as a person opens them.
  bool OpenProperties(const std::string& image) {
    if (!BrowseImage(image) || !OpenFolderListing("note.txt")) return false;
    ClickRow(W().NewFileListGrid, GridCell(GridRow("note.txt")));
    if (!MenuClick("MenuItemEdit", "ActionProperties")) return false;
    return WaitFor([] { return FormProperties && FormProperties->isVisible(); });
  }
  std::string Value(const char* key) { return FormProperties->CellText(FormProperties->FindRow(key), 2); }
  // F2 on the value of the row, the text typed over it, Return. False when no editor opens.
  bool TypeValue(const char* key, const QString& text) {
    QTableWidget* grid = FormProperties->StringGrid1;
    Activate(FormProperties);
    grid->setFocus();
    grid->setCurrentCell(FormProperties->FindRow(key) - 1, 2);
    QTest::keyClick(grid, Qt::Key_F2);
    Settle();
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    if (!editor || !grid->isAncestorOf(editor)) return false;
    editor->selectAll();
    QTest::keyClicks(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);
    Settle();
    return true;
  }
};

TEST_P(PropertiesWalk, LastAccessIsADayAndTheHighClusterWordTakesOnlyWhatTheVolumeHas) {
  for (const char* tool : {"mkfs.fat", "mcopy", "touch"})
    if (!HaveTool(tool)) GTEST_SKIP() << "tool missing: " << tool;
  const bool german = std::string(GetParam()) == "de";
  const std::string day = german ? "01.07.17" : "07/01/17";
  const std::string fat32 = MakeStick("32", "36000", "walk-fat32.img");
  ASSERT_FALSE(fat32.empty());
  RunProgram(
      [&] {
        ASSERT_TRUE(OpenProperties(fat32));
        EXPECT_EQ(Value("prop_DateLastAccess"), day);
        EXPECT_EQ(Value("prop_DateModified"), day + " 15:30:02");
        TVolumeItem* item = FormProperties->FItem;
        ASSERT_NE(item, nullptr);
        const int64_t first = item->getFirstDataCluster();
        ASSERT_LT(first, 0x10000);
        const uint64_t clusters = static_cast<uint64_t>(item->getVolume()->getAllocBlockCount());
        ASSERT_GT(clusters + 1, uint64_t{0x10000} + static_cast<uint64_t>(first)) << "the volume is too small for the walk";
        ASSERT_LT(clusters + 1, uint64_t{0x20000}) << "the volume is too large for the walk";
        const std::string high = Value("prop_firstdataClusterhigh");
        struct TCase {
          const char* Typed;
          int64_t Cluster;      // the first cluster afterwards
          std::string Refusal;  // the reason told, "" when taken
        } cases[] = {
            {"70000", first, TrFmt("prop_refused_clusterhigh", std::string("70000"), std::to_string(first))},
            {"-1", first, TrFmt("prop_refused_clusterhigh", std::string("-1"), std::to_string(first))},
            {"2", first, TrFmt("prop_refused_clusterpastend", std::to_string(0x20000 + first), std::to_string(clusters + 1),
                               std::to_string(first))},
            {"1", 0x10000 + first, ""},
            {"0", first, ""},
        };
        for (const TCase& c : cases) {
          SCOPED_TRACE(c.Typed);
          const size_t asked = Fake.Asked.size();
          ASSERT_TRUE(TypeValue("prop_firstdataClusterhigh", c.Typed)) << "no editor opened";
          EXPECT_EQ(item->getFirstDataCluster(), c.Cluster);
          EXPECT_EQ(Value("prop_firstdataCluster"), std::to_string(c.Cluster));
          if (c.Refusal.empty()) {
            EXPECT_EQ(Fake.Asked.size(), asked) << Fake.Asked.back().Text;
          } else {
            ASSERT_EQ(Fake.Asked.size(), asked + 1) << "refused without a word";
            EXPECT_EQ(Fake.Asked.back().Kind, TMsgDlgType::Warning);
            EXPECT_EQ(Fake.Asked.back().Text, c.Refusal);
            EXPECT_EQ(Value("prop_firstdataClusterhigh"), high) << "the cell keeps a value not in force";
          }
        }
        ASSERT_TRUE(ButtonClick(FormProperties->ButtonOk, "properties: OK"));
      },
      GetParam());
  EXPECT_EQ(Exit, 0);

  const std::string fat16 = MakeStick("16", "16384", "walk-fat16.img");
  ASSERT_FALSE(fat16.empty());
  RunProgram(
      [&] {
        ASSERT_TRUE(OpenProperties(fat16));
        EXPECT_EQ(Value("prop_DateLastAccess"), day);
        TVolumeItem* item = FormProperties->FItem;
        ASSERT_NE(item, nullptr);
        const int64_t first = item->getFirstDataCluster();
        EXPECT_FALSE(TypeValue("prop_firstdataClusterhigh", "1")) << "FAT16 keeps no high word, yet it can be edited";
        EXPECT_EQ(item->getFirstDataCluster(), first);
        EXPECT_EQ(Value("prop_firstdataClusterhigh"), "0 / 0x0");
        ASSERT_TRUE(ButtonClick(FormProperties->ButtonOk, "properties: OK"));
      },
      GetParam());
  EXPECT_EQ(Exit, 0);
}

INSTANTIATE_TEST_SUITE_P(Languages, PropertiesWalk, ::testing::Values("en", "de"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace properties_test
}  // namespace walk
