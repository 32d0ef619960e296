// Saving files from a FAT volume on a disk with blocks that cannot be read: the unreadable blocks reach
// the saved file as zeros (what the disk still gives is kept), and the save reports such a file as
// incomplete instead of saved; files whose blocks all read are saved whole and reported so.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <ostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/params.h"
#include "engine/recovery.h"
#include "engine/volumes.h"
#include "readers/registerreaders.h"
#include "tests/support/capture_sink.h"
#include "tests/support/fakedisk.h"
#include "tests/support/fs_tools.h"
#include "tests/support/run_capture.h"
#include "tests/support/tempdir.h"

namespace fatbadblocks_save_test {

bool RunOk(const std::vector<std::string>& args) {
  int code = -1;
  RunCapture(args, &code);
  return code == 0;
}

std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 g(seed * 2654435761u + 11u);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(g());
  return s;
}

void CollectFiles(TVolumeItem* folder, std::map<std::string, TVolumeItem*>& out, int depth = 0) {
  if (!folder || depth > 8) return;
  if (!folder->hasChildren()) folder->addChildren(0, 0);
  for (uint32_t i = 0; i < folder->getChildCount(true); ++i) {
    TVolumeItem* child = folder->getChild(i, true);
    if (!child) continue;
    if (child->isContainer())
      CollectFiles(child, out, depth + 1);
    else
      out.emplace(child->getName(), child);
  }
}

struct TBadRow {
  const char* name;
  enum TKind { None, ReadFails, Listed } kind;
};

void PrintTo(const TBadRow& row, std::ostream* os) { *os << row.name; }

class FatBadBlocksSave : public LoggedTest, public ::testing::WithParamInterface<TBadRow> {};

TEST_P(FatBadBlocksSave, FilesWithUnreadableBlocksAreReportedIncompleteTheOthersWhole) {
  const TBadRow& row = GetParam();
  for (const char* tool : {"mkfs.fat", "mcopy"})
    if (!HaveTool(tool)) GTEST_SKIP() << "tool missing: " << tool;
  TTempDir dir;
  const std::string img = dir / "fat.img";
  ASSERT_TRUE(RunOk({"mkfs.fat", "-F", "12", "-C", img, "2048"}));
  std::map<std::string, std::string> files;
  uint32_t seed = 3;
  for (const char* name : {"ALPHA.BIN", "BRAVO.BIN", "CHARLIE.BIN"}) {
    files[name] = RandomBytes(40000, seed++);
    ASSERT_TRUE(RunOk({"mcopy", "-i", img, dir.WriteFile(std::string("src-") + name, files[name]), std::string("::/") + name}));
  }
  const std::string image = TTempDir::ReadFile(img);
  ASSERT_EQ(image.size() % 512, 0u);

  // The bad block lies in the middle of BRAVO.BIN's data, found by its bytes.
  const std::string& bravo = files["BRAVO.BIN"];
  const size_t at = image.find(bravo.substr(20480, 512));
  ASSERT_NE(at, std::string::npos);
  const int64_t badBlock = static_cast<int64_t>(at / 512);
  const size_t badInFile = 20480 - at % 512;  // where the bad block's bytes start in the file

  TFakeDisk disk(static_cast<int64_t>(image.size() / 512));
  disk.Data.assign(image.begin(), image.end());
  if (row.kind == TBadRow::ReadFails) disk.Failing.insert(badBlock);
  if (row.kind == TBadRow::Listed) disk.badBlockTable.AddRange(badBlock, badBlock);

  RegisterAllReaders();
  auto engine = std::make_unique<TRecovery>();
  ASSERT_TRUE(engine->setDisk(&disk));
  engine->FScanType = TScanType::scanBrowse;
  engine->openDiskAsVolume(true);
  std::map<std::string, TVolumeItem*> found;
  CollectFiles(engine->FRootItem, found);

  // Twice: the second save finds the zero-filled blocks in the read cache.
  for (const char* folder : {"first", "again"}) {
    SCOPED_TRACE(folder);
    TVolumeItemList list;
    for (const auto& [name, bytes] : files) {
      ASSERT_TRUE(found.count(name)) << name;
      list.PushBack(found[name]);
    }
    const std::string out = dir / folder;
    std::filesystem::create_directories(out);
    engine->FSavePath = out;
    engine->doSave(list);

    const TSaveParams& p = *engine->FSaveParams;
    const bool bad = row.kind != TBadRow::None;
    EXPECT_EQ(p.FErrorCount, bad ? 1 : 0);
    EXPECT_EQ(engine->FItemsProcessed, bad ? 2 : 3);
    for (const auto& [name, bytes] : files) {
      SCOPED_TRACE(name);
      const std::string saved = TTempDir::ReadFile(out + "/" + name);
      const bool hit = bad && name == "BRAVO.BIN";
      const auto note = std::find_if(p.FFailures.begin(), p.FFailures.end(), [&](const TSaveParams::TFailureNote& n) {
        return std::filesystem::path(n.Path).filename() == name;
      });
      if (!hit) {
        EXPECT_EQ(note, p.FFailures.end()) << "a file whose blocks all read was reported";
        EXPECT_EQ(Sha256Hex(saved), Sha256Hex(bytes));
        continue;
      }
      ASSERT_NE(note, p.FFailures.end()) << "a file with a zero-filled block was reported saved whole";
      EXPECT_EQ(note->Kind, TSaveParams::TFailure::ZeroFilled);
      EXPECT_EQ(note->Done, 1);  // blocks filled
      EXPECT_EQ(note->Size, static_cast<int64_t>(bytes.size()));
      // Kept as the disk gives it: every readable byte, zeros where the block could not be read.
      std::string expected = bytes;
      std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(badInFile), 512, '\0');
      EXPECT_EQ(Sha256Hex(saved), Sha256Hex(expected));
    }
  }
  engine->setDisk(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Rows, FatBadBlocksSave,
                         ::testing::Values(TBadRow{"NoBadBlocks", TBadRow::None}, TBadRow{"ReadFails", TBadRow::ReadFails},
                                           TBadRow{"InTheBadBlockList", TBadRow::Listed}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace fatbadblocks_save_test
