// A damaged ext2 inode: block pointers that name a pointer block on their own way down, or a size larger
// than the whole volume. Its read stops at the loop and at the volume's size, never writing gigabytes from a
// card of megabytes; the list tells the file (once the read met the loop, or at once for the size), and the
// save tells it incomplete with what the volume really holds.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/params.h"
#include "tests/fs/ext2/ext2_support.h"
#include "tests/support/capture_sink.h"

namespace ext2pointerloops_test {

constexpr uint32_t kBlock = 1024;
constexpr int64_t kVolumeBytes = 4 << 20;
constexpr uint64_t kTwoTo40 = uint64_t{1} << 40;

// The card as written: loop.bin (12 direct blocks, an indirect block and 8 more) and spare.bin, whose
// block the rows that need another pointer block take.
struct TCard {
  std::string Image;
  std::string Loop;
  uint32_t Indirect = 0;
  uint32_t Spare = 0;
};

const TCard& Card() {
  static TTempDir dir;
  static TCard card = [] {
    TCard c;
    const std::string source = dir / "src";
    std::filesystem::create_directories(source);
    c.Loop = Pattern(20 * kBlock, 7);
    std::ofstream(source + "/loop.bin", std::ios::binary) << c.Loop;
    std::ofstream(source + "/spare.bin", std::ios::binary) << Pattern(kBlock, 8);
    const std::string image = dir / "card.img";
    if (!MakeExtImage(image, {"-t", "ext2", "-b", std::to_string(kBlock)}, source, std::to_string(kVolumeBytes / 1024) + "k"))
      return c;
    const int64_t indirect = Ext2IndirectBlock(image, "/loop.bin");
    const std::string spare = RunCapture({"debugfs", "-R", "bmap /spare.bin 0", image});
    if (indirect <= 0 || spare.empty()) return c;
    c.Indirect = static_cast<uint32_t>(indirect);
    c.Spare = static_cast<uint32_t>(std::stoul(spare));
    c.Image = image;
    return c;
  }();
  return card;
}

// Every one of a pointer block's entries names the block target (or only the first, the rest 0).
void FillPointerBlock(const std::string& image, uint32_t block, uint32_t target, bool firstOnly) {
  std::vector<uint8_t> entries(kBlock, 0);
  for (uint32_t k = 0; k < kBlock / 4; ++k) {
    if (firstOnly && k > 0) break;
    for (int i = 0; i < 4; ++i) entries[4 * k + i] = static_cast<uint8_t>(target >> (8 * i));
  }
  std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(int64_t(block) * kBlock).write(reinterpret_cast<const char*>(entries.data()), kBlock);
}

bool SetInodeField(const std::string& image, const std::string& field, uint64_t value) {
  int code = -1;
  RunCapture({"debugfs", "-w", "-R", "sif /loop.bin " + field + " " + std::to_string(value), image}, &code);
  return code == 0;
}

enum class TDamage { IndirectNamesItself, AllPointerBlocksNameTheIndirect, DoubleIndirectNamesItselfFirst, HolesToTheEnd };

struct TPointerCase {
  const char* What;
  TDamage Damage;
  uint64_t Size;
  TDoubtReason Told;
  int64_t Readable;  // bytes the read gives
};

class Ext2PointerLoops : public LoggedTest, public ::testing::WithParamInterface<TPointerCase> {};

TEST_P(Ext2PointerLoops, TheReadStopsAtTheLoopAndAtTheVolumesSize) {
  if (!HaveTool("mke2fs") || !HaveTool("debugfs")) GTEST_SKIP() << "mke2fs/debugfs (e2fsprogs) not installed";
  const TPointerCase& c = GetParam();
  const TCard& card = Card();
  ASSERT_FALSE(card.Image.empty());
  TTempDir dir;
  const std::string image = dir / "card.img";
  std::filesystem::copy_file(card.Image, image);
  ASSERT_TRUE(SetInodeField(image, "size", c.Size));
  switch (c.Damage) {
    case TDamage::IndirectNamesItself: FillPointerBlock(image, card.Indirect, card.Indirect, false); break;
    case TDamage::AllPointerBlocksNameTheIndirect:
      FillPointerBlock(image, card.Indirect, card.Indirect, false);
      ASSERT_TRUE(SetInodeField(image, "block[DIND]", card.Indirect));
      ASSERT_TRUE(SetInodeField(image, "block[TIND]", card.Indirect));
      break;
    case TDamage::DoubleIndirectNamesItselfFirst:
      FillPointerBlock(image, card.Spare, card.Spare, true);
      ASSERT_TRUE(SetInodeField(image, "block[DIND]", card.Spare));
      break;
    case TDamage::HolesToTheEnd: break;
  }

  TMountedExt2 m(image);
  ASSERT_TRUE(m.mounted);
  TVolumeItem* root = m.volume.getRootItem();
  root->addChildren(0, 0);
  TVolumeItem* item = nullptr;
  for (uint32_t i = 0; i < root->getChildCount(true); ++i)
    if (root->getChild(i, true)->getName() == "loop.bin") item = root->getChild(i, true);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->getSize(), static_cast<int64_t>(c.Size)) << "the list shows the size the inode claims";

  // Read as a viewer reads it, with a bound far below what an endless read would give.
  std::string data;
  std::vector<char> buffer(256 * 1024);
  for (int64_t offset = 0; offset < 2 * kVolumeBytes;) {
    const int32_t got = item->readData(offset, buffer.data(), static_cast<int32_t>(buffer.size()));
    if (got <= 0) break;
    data.append(buffer.data(), static_cast<size_t>(got));
    offset += got;
  }
  ASSERT_EQ(static_cast<int64_t>(data.size()), c.Readable) << "the read did not stop where the inode stops making sense";
  const int64_t own = std::min<int64_t>(c.Readable, static_cast<int64_t>(card.Loop.size()));
  EXPECT_EQ(data.substr(0, static_cast<size_t>(own)), card.Loop.substr(0, static_cast<size_t>(own)));
  EXPECT_TRUE(item->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED));
  EXPECT_EQ(item->doubtReason(), c.Told);
  EXPECT_TRUE(DoubtMeansIncomplete(item->doubtReason()));

  // The save writes what was read and tells the file incomplete.
  std::vector<uint8_t> copy(1 << 20);
  TSaveParams p(0, copy.data(), static_cast<int32_t>(copy.size()));
  p.Reset();
  p.FBaseTargetFolder = dir / "saved";
  std::filesystem::create_directories(p.FBaseTargetFolder);
  TVolumeItemList list;
  list.PushBack(item);
  list.saveItems(&p);
  const std::string saved = dir / "saved/loop.bin";
  ASSERT_TRUE(std::filesystem::exists(saved));
  EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(saved)), c.Readable);
  ASSERT_EQ(p.FFailures.size(), 1u);
  EXPECT_EQ(p.FFailures[0].Kind, TSaveParams::TFailure::ReadEnded);
  EXPECT_EQ(p.FFailures[0].Done, c.Readable);
  EXPECT_EQ(p.FItemsProcessed, 0);
}

const TPointerCase kCases[] = {
    // Its data run on into its own indirect block: read up to there.
    {"IndirectNamesItself", TDamage::IndirectNamesItself, 3 << 20, TDoubtReason::PointersLoop, 12 * kBlock},
    // 2^40 bytes on a 4 MiB card whose pointer blocks all name the indirect block.
    {"TwoToTheFortyWhosePointerBlocksNameThemselves", TDamage::AllPointerBlocksNameTheIndirect, kTwoTo40,
     TDoubtReason::SizePastVolume, 12 * kBlock},
    // Its first double-indirect entry names the double-indirect block: its single-indirect part is read, the
    // rest of that part as the holes it is.
    {"DoubleIndirectNamesItselfFirst", TDamage::DoubleIndirectNamesItselfFirst, 3 << 20, TDoubtReason::PointersLoop,
     (12 + 256) * kBlock},
    // 2^40 bytes whose blocks end after the first twenty: the holes read as zeros up to the volume's size.
    {"TwoToTheFortyOfHoles", TDamage::HolesToTheEnd, kTwoTo40, TDoubtReason::SizePastVolume, kVolumeBytes},
};

INSTANTIATE_TEST_SUITE_P(Inodes, Ext2PointerLoops, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.What); });

}  // namespace ext2pointerloops_test
