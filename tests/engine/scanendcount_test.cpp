// ctest-labels: engine-ops
// The count of the files a scan lists lets go of what it listed as it leaves each folder, and keeps a listing
// whose marks the folder's reader would not give again: the window, which lists a folder again when it is
// opened, shows each item with the marks the count saw.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine_fakes.h"
#include "ops_fakes.h"
#include "scan_fakes.h"
#include "engine/treewalk.h"
#include "storage/imagedisk.h"

namespace scanendcount_test {

// A folder with a photo and a text. Marks: the photo is told removed and damaged at every listing, or only at
// the first (what a scan held, which a listing from the disk does not give again), or never. Sub: it holds a
// folder whose own listing cannot be read whole.
class TMarkingFolder : public TFakeItem {
public:
  enum class TMarks { EveryListing, FirstListingOnly, None };
  TMarkingFolder(const std::string& name, TVolume* volume, TMarks marks, bool repeats, bool sub = false)
      : TFakeItem(name, volume, true), Marks(marks), Repeats(repeats), Sub(sub) {}
  bool listingRepeats() override { return Repeats; }
  bool addChildren(int32_t level, int32_t maxLevel) override {
    ++Listings;
    TFakeItem* photo = add(new TFakeItem("photo.jpg", FVolume, false, std::string(3000, 'p')));
    add(new TFakeItem("note.txt", FVolume, false, "note"));
    if (Marks == TMarks::EveryListing || (Marks == TMarks::FirstListingOnly && Listings == 1)) {
      photo->setFlag(TVolumeItemFlag::DELETED, true);
      photo->markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, TDoubtReason::KindMismatch);
    }
    if (Sub) add(new TMarkingFolder("cut", FVolume, TMarks::None, true));
    // The folder's own listing stops short, at every listing.
    if (getName() == "cut") setFlag(TVolumeItemFlag::LISTING_INCOMPLETE, true);
    return TVolumeItem::addChildren(level, maxLevel);
  }
  const TMarks Marks;
  const bool Repeats;
  const bool Sub;
  int Listings = 0;
};

struct TFolderRow {
  const char* Name;
  TMarkingFolder::TMarks Marks;
  bool Repeats;
  bool Sub;
  bool Kept;  // the count keeps the listing it made
};

const std::vector<TFolderRow>& Rows() {
  using enum TMarkingFolder::TMarks;
  static const std::vector<TFolderRow> rows = {
      {"marks its reader gives at every listing", EveryListing, true, false, false},
      {"marks only the scan gave", FirstListingOnly, false, false, true},
      {"no marks", None, false, false, false},
      {"a folder whose own listing stopped short", None, true, true, true},
  };
  return rows;
}

// A scanner that, as the scan ends, puts one folder of each row into the results, none of them listed.
class TFolderScanner : public TRecordingAnalyser {
public:
  TFolderScanner(TRecovery* engine, std::vector<TMarkingFolder*>* folders)
      : TRecordingAnalyser(engine, std::make_shared<TScanRecord>()), Folders(folders) {}
  void scanEnd() override {
    TVolumeItem* root = FEngine->FRootItem;
    for (const TFolderRow& row : Rows()) {
      auto* folder = new TMarkingFolder(row.Name, root->getVolume(), row.Marks, row.Repeats, row.Sub);
      root->addChild(folder);
      Folders->push_back(folder);
    }
  }
  std::vector<TMarkingFolder*>* Folders;
};

std::string Shown(TVolumeItem* item) {
  return Sprintf("%s size %d flags %x why %d", item->getPath(), item->getSize(),
                 item->status() & ~(TVolumeItemFlag::ADDEDTOGUI | TVolumeItemFlag::PROCESSED),
                 static_cast<int>(item->doubtReason()));
}

class ScanEndCountTest : public OpsEngineTest {
protected:
  void TearDown() override {
    RegisterCarvingAnalyser(nullptr);
    OpsEngineTest::TearDown();
  }
};

TEST_F(ScanEndCountTest, TheCountLetsGoOfListingsTheWindowListsAgainAlike) {
  std::vector<TMarkingFolder*> folders;
  RegisterCarvingAnalyser([&](TRecovery* e) { return new TFolderScanner(e, &folders); });
  engine = std::make_unique<TRecovery>();
  engine->FListener = &listener;
  const std::string path = MakeSparseImage(dir, "disk.img", 1000 * 512);
  TImageDisk disk(path);
  ASSERT_TRUE(engine->setDisk(&disk));
  engine->FScanType = TScanType::scanLostFiles;
  std::vector<std::string> counted;
  engine->FOnCounted = [&counted](TVolumeItem* item) { counted.push_back(Shown(item)); };
  engine->doScan();
  ASSERT_EQ(folders.size(), Rows().size());
  EXPECT_EQ(engine->FStatistic->TotalFilesFound, 10) << "two files a folder, and two in the folder inside one";
  for (size_t i = 0; i < folders.size(); ++i) {
    SCOPED_TRACE(Rows()[i].Name);
    EXPECT_EQ(folders[i]->Listings, 1);
    EXPECT_EQ(folders[i]->hasChildren(), Rows()[i].Kept);
  }

  // Each folder opened in the window, as the views list it.
  struct TOpen : TTreeVisitor {
    std::vector<std::string> Seen;
    TAnswer visit(TVolumeItem*, int32_t, int32_t) override { return TAnswer::Go; }
    void after(TVolumeItem* item, int32_t, int32_t index) override {
      if (index >= 0) Seen.push_back(Shown(item));
    }
  } window;
  TTreeWalk(window).walkBelow(engine->FRootItem);
  std::sort(counted.begin(), counted.end());
  std::sort(window.Seen.begin(), window.Seen.end());
  EXPECT_EQ(window.Seen, counted) << "the window shows other marks than the count saw";
  for (size_t i = 0; i < folders.size(); ++i)
    EXPECT_EQ(folders[i]->Listings, Rows()[i].Kept ? 1 : 2) << Rows()[i].Name;
  engine->setDisk(nullptr);
}

}  // namespace scanendcount_test
