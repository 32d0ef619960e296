// ctest-labels: ui-walk
// A card pulled out in the middle of a scan: the image of a FAT32 card in the test images folder, the
// deleted-files scan chosen through the wizard, and the image file cut to nothing once the scan is half
// way through it (truncate -s 0, as when the loop device's file goes). The scan ends there and says that
// the disk could not be read any more and that the results are incomplete, in English and German; the
// tree lists the card's folders, found before, and nothing made of the reads that failed.
#include <sys/types.h>
#include <unistd.h>

#include "core/utils.h"
#include "engine/recovery.h"
#include "tests/ui/walk/walkdriver.h"

namespace walk {
namespace cardpulled_test {


// The engine's pacing clock while the object lives: the first time the scan stands at or past the offset,
// the image file is cut to nothing. It runs on the scan's own thread, at every step the scan may report
// at, so the cut comes at the same place of the scan however fast the machine reads. It never makes a
// report due: the window hears only the scan's first and last word.
class TCutAtOffset {
public:
  TCutAtOffset(TRecovery* engine, std::string path, int64_t offset) {
    TProgressPacer::SetClock([engine, path = std::move(path), offset, cut = FCut] {
      if (!cut->load() && engine->scanDiskOfs >= offset && truncate(path.c_str(), 0) == 0) cut->store(true);
      return int64_t{0};
    });
  }
  ~TCutAtOffset() { TProgressPacer::SetClock({}); }
  TCutAtOffset(const TCutAtOffset&) = delete;
  TCutAtOffset& operator=(const TCutAtOffset&) = delete;
  bool Cut() const { return FCut->load(); }

private:
  std::shared_ptr<std::atomic<bool>> FCut = std::make_shared<std::atomic<bool>>(false);
};

class CardPulledWalk : public TestImagesWalk, public ::testing::WithParamInterface<const char*> {
protected:
  // Every row of the folder tree, its children read as the user's opening of each would read them.
  std::vector<std::string> TreeRows() {
    std::vector<std::string> rows;
    QAbstractItemModel* m = W().fFolderTree->model();
    std::function<void(const QModelIndex&, int)> walkRows = [&](const QModelIndex& parent, int depth) {
      if (!m || depth > 12) return;
      // The rows come from the event loop, as when the user opens the folder.
      if (m->canFetchMore(parent)) {
        m->fetchMore(parent);
        WaitFor([&] { return !m->canFetchMore(parent); });
      }
      for (int r = 0; r < m->rowCount(parent); ++r) {
        const QModelIndex i = m->index(r, 0, parent);
        rows.push_back(i.data().toString().toStdString());
        walkRows(i, depth + 1);
      }
    };
    walkRows(QModelIndex(), 0);
    return rows;
  }
};

TEST_P(CardPulledWalk, TheScanSaysTheCardWentAndKeepsWhatItFound) {
  const TMadeImage image = MakeFat32Image(Images, "images/walk-card.img");
  if (!image) GTEST_SKIP() << image.Why;
  const int64_t half = static_cast<int64_t>(std::filesystem::file_size(image.Path) / 2);
  std::vector<std::string> rows;
  bool cut = false;
  RunProgram(
      [&] {
        ASSERT_TRUE(ToVolumePage());
        ASSERT_TRUE(PickDisk(image.Path)) << "the card image of the test images folder is not listed";
        TCutAtOffset pull(W().fRecovery.get(), image.Path, half);
        Fake.Asked.clear();
        ASSERT_TRUE(Scan(TScanType::scanDeletedFiles));
        ASSERT_TRUE(WaitFor([] { return !QApplication::activeModalWidget(); }));
        cut = pull.Cut();
        ASSERT_TRUE(cut) << "the scan never came half way";
        EXPECT_EQ(ContentPage(), W().TabSheetWizardRecover);
        // One message: why the scan ended, not that it has finished.
        ASSERT_EQ(Fake.Asked.size(), 1u);
        EXPECT_EQ(Fake.Asked[0].Kind, TMsgDlgType::Warning);
        EXPECT_EQ(Fake.Asked[0].Text, TrFmt("other_scan_diskgonemsg", Tr("syserr_imagecut")));
        EXPECT_NE(Fake.Asked[0].Text.find(std::string(GetParam()) == "de" ? "ließ sich nicht mehr lesen"
                                                                           : "could not be read any more"),
                  std::string::npos);
        // The results show what was found before: not told as nothing found.
        EXPECT_NE(W().LabelWizardHeaderText->text().toStdString(), Tr("wiz_nothingfound_diskgone"));
        rows = TreeRows();
      },
      GetParam());
  ASSERT_TRUE(cut);
  EXPECT_EQ(Exit, 0);
  std::string shown;
  for (const std::string& r : rows) shown += "\n  " + r;
  SCOPED_TRACE("tree:" + shown);
  // Each folder of the card is listed, the deleted one too.
  for (const char* folder : {"Documents", "Letters", "Old letters", "Pictures", "Holiday 2022", "Family", "Music",
                             "Playlists", "Projects", "Website draft", "Images", "Removed project", "Sketches"}) {
    const bool listed = std::any_of(rows.begin(), rows.end(), [&](const std::string& r) { return r.rfind(folder, 0) == 0; });
    EXPECT_TRUE(listed) << folder << " was found before the card went, and dropped";
  }
  // Nothing made of the zeros of the failed reads: no folders of clusters nothing names.
  for (const std::string& r : rows) {
    EXPECT_EQ(r.find("Cluster "), std::string::npos) << r;
    EXPECT_EQ(r.find(Tr("core_OrphanedFolders")), std::string::npos) << r;
  }
  // The scan report says so too: its line names the disk, and then why the scan ended.
  const std::string report = Tr("report_scandiskgone");
  const size_t from = report.find("{1}") + 3;
  EXPECT_EQ(LogCount(report.substr(from, report.find("{2}") - from)), 1) << "the scan report does not tell how the scan ended";
}

INSTANTIATE_TEST_SUITE_P(Languages, CardPulledWalk, ::testing::Values("en", "de"),
                         [](const auto& info) { return std::string(info.param); });

// The card is gone before Save is clicked (its image file cut to nothing after the card was browsed): nothing
// of the file can be read, and no file is left under its name; the message says that the card went and
// that nothing of the file could be read. The file lies behind another, far from the listing the browse
// read, so that nothing of it is kept from before.
class CardGoneSaveWalk : public WalkTest {};

TEST_F(CardGoneSaveWalk, SavingFromACardAlreadyGoneLeavesNoFile) {
  for (const char* tool : {"mkfs.fat", "mcopy"})
    if (!HaveTool(tool)) GTEST_SKIP() << "tool missing: " << tool;
  const std::string image = Images / "walk-gone.img";
  ASSERT_TRUE(walk::Run({"mkfs.fat", "-F", "32", "-s", "1", "-C", image, "36000"}));
  const std::string name = "holiday.mov";
  ASSERT_TRUE(walk::Run({"mcopy", "-i", image, Images.WriteFile("filler.bin", Pattern(2 << 20, 1)), "::/filler.bin"}));
  ASSERT_TRUE(walk::Run({"mcopy", "-i", image, Images.WriteFile(name, Pattern(3 << 20, 2)), "::/" + name}));
  const std::string folder = Images / "saved";
  std::filesystem::create_directories(folder);
  RunProgram([&] {
    ASSERT_TRUE(BrowseImage(image));
    ASSERT_TRUE(ShowFolderListing(QString::fromStdString(name)));
    ASSERT_TRUE(HighlightRows({QString::fromStdString(name)}));
    ASSERT_EQ(truncate(image.c_str(), 0), 0);
    const size_t asked = Fake.Asked.size();
    Fake.FileNames.push_back(folder + "/" + kProposedName);
    ASSERT_TRUE(ToolClick("ActionSave"));
    ASSERT_TRUE(WaitFor([] { return !QApplication::activeModalWidget(); }));
    ASSERT_GT(Fake.Asked.size(), asked) << "the save ended without a word";
    const TFakeDialogs::TAsked& told = Fake.Asked.back();
    EXPECT_EQ(told.Kind, TMsgDlgType::Error) << told.Text;
    EXPECT_EQ(told.Text.rfind(TrFmt("other_savethread_diskgonemsg", Tr("syserr_imagecut")), 0), 0u) << told.Text;
    EXPECT_NE(told.Text.find(TrFmt("other_savefail_readnothing", name)), std::string::npos) << told.Text;
  });
  EXPECT_EQ(Exit, 0);
  const auto left = FilesBelow(folder);
  EXPECT_TRUE(left.empty()) << "a file of which nothing was read is left: " << left.begin()->first;
}

}  // namespace cardpulled_test
}  // namespace walk
