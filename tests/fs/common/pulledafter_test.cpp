// ctest-labels: exfat;engine
// A card pulled out after a finished deleted-file scan, while the window still shows the results: the count at
// the scan's end let go of the listings it made of the card's live folders, and the window lists each folder
// again from the copies of the entry sets the scan kept when the person opens it. The deleted files in them
// were judged from their bytes when the count listed them (a photo whose bytes are not a photo, a file read
// over free clusters past a live file's, a file whose clusters a newer file took); listed again, none comes
// back less told, none is told whole from bytes that could not be read, and a save of them says what it
// could not read.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../exfat/exfat_fixture.h"
#include "core/common.h"
#include "engine/recovery.h"
#include "engine/treewalk.h"
#include "engine/volumes.h"
#include "readers/registerreaders.h"
#include "storage/cacheddisk.h"
#include "storage/imagedisk.h"
#include "tests/support/capture_sink.h"
#include "tests/support/cjpeg.h"
#include "tests/support/tempdir.h"

namespace pulledafter_test {

// What the list tells of a file: its doubt mark and the reason.
struct TTold {
  uint64_t Marks = 0;
  TDoubtReason Why = TDoubtReason::None;
  // 0 untold, 1 guessed, 2 possibly damaged.
  int Strength() const {
    if (Marks & TVolumeItemFlag::POSSIBLY_DAMAGED) return 2;
    return (Marks & TVolumeItemFlag::DATA_GUESSED) ? 1 : 0;
  }
};

TTold ToldOf(TVolumeItem* item) {
  return {item->status() & (TVolumeItemFlag::POSSIBLY_DAMAGED | TVolumeItemFlag::DATA_GUESSED), item->doubtReason()};
}

std::string Describe(const TTold& t) {
  return Sprintf("flags %x why %d", t.Marks, static_cast<int>(t.Why));
}

// The card: live folders /A and /B holding deleted files whose marks rest on their bytes and on the bitmap.
// Each fragmented file's gaps were then filled by a live file, so that its read steps over them.
std::string CardOps(const std::string& photoPath, size_t photoSize) {
  std::string ops = R"([{"op":"mkdir","path":"/A"},{"op":"mkdir","path":"/B"})";
  // Bytes of no photo under a photo's name, whose chain the FAT keeps out of order, in the volume's last
  // clusters (their FAT entries in the table's last block): read along its chain, not judged by its bytes.
  ops += R"(,{"op":"file","path":"/A/far.jpg","layout":"swapped","atend":true,"size":16000,"seed":10})";
  // A photo, exact where its read steps over the live file's clusters.
  ops += R"(,{"op":"file","path":"/A/shot.jpg","layout":"fragmented","from":")" + photoPath + R"("})";
  ops += R"(,{"op":"file","path":"/A/gaps1.bin","layout":"firstfree","size":)" +
         std::to_string((photoSize + 4095) / 4096 * 4096 - 4096) + R"(,"seed":11})";
  // Random bytes under a photo's name, over the same kind of steps: not its kind.
  ops += R"(,{"op":"file","path":"/A/fake.jpg","layout":"fragmented","size":12000,"seed":12})";
  ops += R"(,{"op":"file","path":"/A/gaps2.bin","layout":"firstfree","size":8192,"seed":13})";
  // A kind without a check over such steps: guessed.
  ops += R"(,{"op":"file","path":"/B/notes.bin","layout":"fragmented","size":12000,"seed":14})";
  ops += R"(,{"op":"file","path":"/B/gaps3.bin","layout":"firstfree","size":8192,"seed":15})";
  // Read as one run of free clusters: random bytes under a photo's name, and a kind without a check.
  ops += R"(,{"op":"file","path":"/A/noise.jpg","size":12000,"seed":16})";
  ops += R"(,{"op":"file","path":"/A/plain.bin","size":9000,"seed":17})";
  // One run its entry set places with no chain: nothing of the disk is read to judge it but the other
  // deleted files' claims.
  ops += R"(,{"op":"file","path":"/B/run.bin","layout":"nofatchain","size":9000,"seed":20})";
  // A file whose clusters a newer file took.
  ops += R"(,{"op":"file","path":"/B/old.bin","size":9000,"seed":18})";
  ops += R"(,{"op":"delete","path":"/B/old.bin"})";
  ops += R"(,{"op":"file","path":"/B/new.bin","layout":"firstfree","size":9000,"seed":19})";
  ops += R"(,{"op":"delete","path":"/A/far.jpg","keepfat":true})";
  for (const char* path : {"/A/shot.jpg", "/A/fake.jpg", "/B/notes.bin", "/B/run.bin", "/A/noise.jpg", "/A/plain.bin"})
    ops += R"(,{"op":"delete","path":")" + std::string(path) + "\"}";
  return ops + "]";
}

// Every folder opened as the window opens it, each file's marks then.
struct TOpenAll : TTreeVisitor {
  std::map<std::string, TTold> Files;
  std::vector<std::string> Relisted;
  std::vector<TVolumeItem*> Empty;
  std::vector<TVolumeItem*> Deleted;
  TAnswer visit(TVolumeItem* item, int32_t, int32_t) override {
    if (item->isContainer() && !item->hasChildren()) Empty.push_back(item);
    return TAnswer::Go;
  }
  void enter(TVolumeItem* folder, int32_t) override {
    if (std::find(Empty.begin(), Empty.end(), folder) != Empty.end() && folder->hasChildren())
      Relisted.push_back(folder->getPath());
  }
  void after(TVolumeItem* item, int32_t, int32_t index) override {
    if (index < 0 || item->isContainer()) return;
    Files[item->getPath()] = ToldOf(item);
    if (item->isDeleted()) Deleted.push_back(item);
  }
};

// The card, made once for the program; each row pulls out a copy of it.
struct TCard {
  std::string Path;
  std::string Skip;
};

const TCard& Card() {
  static TTempDir dir;
  static const TCard card = [] {
    const std::string photo = CjpegPhoto(dir, "shot", 320, 240, GradientNoise(320, 240, 7, 1, 26), 90);
    if (photo.empty()) return TCard{"", "cjpeg is not available"};
    if (photo.size() <= 3u * 4096) return TCard{"", "the photo does not span the clusters its read steps between"};
    const TExFATImage made = MakeExFATImage(dir, "card.img", 32 << 20, "4096", "", CardOps(dir / "shot.jpg", photo.size()));
    return TCard{made.path, made.error};
  }();
  return card;
}

struct TExpect {
  const char* Name;
  uint64_t Marks;
  TDoubtReason Why;
};

// How the scan's count tells the deleted files while the card is in.
const std::vector<TExpect>& CountedMarks() {
  static const std::vector<TExpect> expected = {
      {"/A/far.jpg", 0, TDoubtReason::None},
      {"/A/shot.jpg", 0, TDoubtReason::None},
      {"/A/fake.jpg", TVolumeItemFlag::POSSIBLY_DAMAGED, TDoubtReason::KindMismatch},
      {"/A/noise.jpg", TVolumeItemFlag::POSSIBLY_DAMAGED, TDoubtReason::KindMismatch},
      {"/A/plain.bin", 0, TDoubtReason::None},
      {"/B/notes.bin", TVolumeItemFlag::DATA_GUESSED, TDoubtReason::SteppedOverLive},
      {"/B/run.bin", 0, TDoubtReason::None},
      {"/B/old.bin", TVolumeItemFlag::POSSIBLY_DAMAGED, TDoubtReason::NewerFileTook},
  };
  return expected;
}

struct TRow {
  const char* Name;
  // Items the count at the scan's end walks: 0 where the card holds more files than it walks, and the folders
  // are first listed once the card went.
  int64_t MaxCounted;
};

void PrintTo(const TRow& row, std::ostream* os) { *os << row.Name; }

class PulledAfter : public LoggedTest, public ::testing::WithParamInterface<TRow> {
protected:
  void SetUp() override { InstallLogger(TLogLevel::WARNING); }
};

TEST_P(PulledAfter, FoldersOpenedAfterTheCardWentTellTheirDeletedFilesAtLeastAsTheScanDid) {
  const TRow& row = GetParam();
  if (!Card().Skip.empty()) GTEST_SKIP() << Card().Skip;
  TTempDir dir;
  const std::string image = dir / "card.img";
  std::filesystem::copy_file(Card().Path, image);

  RegisterAllReaders();
  TImageDisk disk(image);
  auto engine = std::make_unique<TRecovery>();
  ASSERT_TRUE(engine->setDisk(&disk));
  engine->FEnabledFileSystems = FsBit(TFileSystemType::ExFAT);
  engine->FScanType = TScanType::scanDeletedFiles;
  engine->FMaxItemsCounted = row.MaxCounted;
  std::map<std::string, TTold> counted;
  engine->FOnCounted = [&counted](TVolumeItem* item) {
    if (!item->isContainer()) counted[item->getPath()] = ToldOf(item);
  };
  engine->doScan();
  ASSERT_NE(engine->FRootItem, nullptr);
  ASSERT_FALSE(engine->FDiskGone);

  const auto ending = [](const std::map<std::string, TTold>& files, const std::string& name) {
    return std::find_if(files.begin(), files.end(), [&name](const auto& f) {
      return f.first.size() >= name.size() && f.first.compare(f.first.size() - name.size(), name.size(), name) == 0;
    });
  };
  // What the count saw, as the card's files are: the rows rest on it.
  if (row.MaxCounted > 0) {
    for (const TExpect& e : CountedMarks()) {
      const auto at = ending(counted, e.Name);
      ASSERT_NE(at, counted.end()) << e.Name << " was not counted";
      EXPECT_EQ(at->second.Marks, e.Marks) << e.Name << ": " << Describe(at->second);
      EXPECT_EQ(at->second.Why, e.Why) << e.Name << ": " << Describe(at->second);
    }
  } else {
    EXPECT_TRUE(counted.empty()) << "the count listed the card's folders";
  }

  // The card pulled out: its image file goes, as the loop device's file does.
  ASSERT_EQ(truncate(image.c_str(), 0), 0);
  // The read cache holds the last few megabytes read: on a card of gigabytes the files' bytes left it long ago.
  InvalidateIfCached(engine->FDisk);
  TOpenAll window;
  TTreeWalk(window).walkBelow(engine->FRootItem);
  EXPECT_TRUE(disk.IsGone()) << "the folders were listed without reading the card";
  std::sort(window.Relisted.begin(), window.Relisted.end());
  EXPECT_EQ(window.Relisted.size(), 2u) << "the count kept the listings of /A and /B";

  for (const auto& [path, before] : counted) {
    SCOPED_TRACE(path);
    const auto at = window.Files.find(path);
    ASSERT_NE(at, window.Files.end()) << "the file is not listed once the card went";
    const TTold& now = at->second;
    // The same doubt for the same reason, or a stronger one because its bytes cannot be read now: never a
    // reason its bytes do not give (zeros where the card went are no photo's bytes).
    EXPECT_TRUE((now.Strength() == before.Strength() && now.Why == before.Why) ||
                (now.Strength() > before.Strength() && now.Why == TDoubtReason::Unreadable))
        << "told " << Describe(before) << " by the scan, " << Describe(now) << " once the card went";
  }
  if (row.MaxCounted == 0) {
    // Judged for the first time once the card went: each file whose judging reads its chain, its bytes or the
    // other deleted files' is told it cannot be read; the one a newer file took is told so from the bitmap.
    for (const TExpect& e : CountedMarks()) {
      SCOPED_TRACE(e.Name);
      const auto at = ending(window.Files, e.Name);
      ASSERT_NE(at, window.Files.end()) << "the file is not listed once the card went";
      const TDoubtReason why = e.Why == TDoubtReason::NewerFileTook ? e.Why : TDoubtReason::Unreadable;
      EXPECT_EQ(at->second.Marks, TVolumeItemFlag::POSSIBLY_DAMAGED) << Describe(at->second);
      EXPECT_EQ(at->second.Why, why) << Describe(at->second);
    }
  }

  // A save of the deleted files says what it could not read, and leaves none as whole.
  ASSERT_FALSE(window.Deleted.empty());
  TTempDir out;
  engine->FSavePath = out.Path;
  TVolumeItemList list;
  for (TVolumeItem* item : window.Deleted) list.PushBack(item);
  engine->doSave(list);
  const TSaveParams& p = *engine->FSaveParams;
  EXPECT_TRUE(p.FSourceGone) << "the save does not tell that the card went";
  EXPECT_GE(p.FFailures.size(), 1u) << "the save tells no file it could not read";
  EXPECT_EQ(engine->FItemsProcessed, 0) << "a file was saved as whole from a card that is gone";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(out.Path))
    EXPECT_FALSE(entry.is_regular_file() && entry.file_size() > 0) << entry.path() << " was saved from a card that is gone";
  engine->setDisk(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Rows, PulledAfter,
                         ::testing::Values(TRow{"JudgedByTheScan", 1000000}, TRow{"FirstListedOnceGone", 0}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace pulledafter_test
