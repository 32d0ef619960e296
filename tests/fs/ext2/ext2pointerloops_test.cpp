// A damaged ext2 inode: block pointers that name a pointer block on their own way down or a block of the
// volume's inode table, or a size larger than the whole volume. Its read stops at the loop, at the table and
// at the volume's size, never writing gigabytes from a card of megabytes; the list tells the file (once the
// read met the loop; at once, in Browse and in the lost-file scan, for the table and the size), and the save
// tells it incomplete with what the volume really holds. A sparse file larger than its volume whose data
// run on past the volume's size is whole: read to its last data block, untold.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/params.h"
#include "tests/fs/ext2/ext2_support.h"
#include "tests/support/capture_sink.h"
#include "tests/support/sparsecopy.h"

namespace ext2pointerloops_test {

constexpr uint32_t kBlock = 1024;
constexpr int64_t kVolumeBytes = 4 << 20;
constexpr uint64_t kTwoTo40 = uint64_t{1} << 40;

// The card as written: loop.bin (12 direct blocks, an indirect block and 8 more), spare.bin, whose block
// the rows that need another pointer block take, and sparse.bin, 6 MiB on a card of 4 MiB whose only data
// block is its last.
struct TCard {
  std::string Image;
  std::string Loop;
  std::string Sparse;
  uint32_t Indirect = 0;
  uint32_t Spare = 0;
  uint32_t InodeTable = 0;  // the first block of group 0's inode table
};
constexpr int64_t kSparseBytes = 6 << 20;

const TCard& Card() {
  static TTempDir dir;
  static TCard card = [] {
    TCard c;
    const std::string source = dir / "src";
    std::filesystem::create_directories(source);
    c.Loop = Pattern(20 * kBlock, 7);
    std::ofstream(source + "/loop.bin", std::ios::binary) << c.Loop;
    std::ofstream(source + "/spare.bin", std::ios::binary) << Pattern(kBlock, 8);
    c.Sparse = std::string(kSparseBytes - kBlock, '\0') + Pattern(kBlock, 9);
    {
      std::ofstream sparse(source + "/sparse.bin", std::ios::binary);
      sparse.seekp(kSparseBytes - kBlock).write(c.Sparse.data() + kSparseBytes - kBlock, kBlock);
    }
    const std::string image = dir / "card.img";
    if (!MakeExtImage(image, {"-t", "ext2", "-b", std::to_string(kBlock)}, source, std::to_string(kVolumeBytes / 1024) + "k"))
      return c;
    const int64_t indirect = Ext2IndirectBlock(image, "/loop.bin");
    const std::string spare = RunCapture({"debugfs", "-R", "bmap /spare.bin 0", image});
    if (indirect <= 0 || spare.empty()) return c;
    c.Indirect = static_cast<uint32_t>(indirect);
    c.Spare = static_cast<uint32_t>(std::stoul(spare));
    // Group 0's descriptor, in the block after the superblock's: its inode table's first block at 8.
    std::ifstream in(image, std::ios::binary);
    uint8_t table[4] = {};
    in.seekg(2 * kBlock + 8).read(reinterpret_cast<char*>(table), 4);
    c.InodeTable = table[0] | table[1] << 8 | table[2] << 16 | uint32_t(table[3]) << 24;
    if (c.InodeTable == 0) return c;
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

enum class TDamage {
  IndirectNamesItself,
  AllPointerBlocksNameTheIndirect,
  DoubleIndirectNamesItselfFirst,
  HolesToTheEnd,
  IndirectInInodeTable,
  DoubleIndirectInInodeTable,
  None
};

struct TPointerCase {
  const char* What;
  TDamage Damage;
  uint64_t Size;  // 0: as written
  TDoubtReason Told;  // None: whole and untold
  int64_t Readable;  // bytes the read gives
  // The lists tell it before anything of it is read: Browse and the lost-file scan.
  bool ToldAtOnce = false;
  const char* File = "loop.bin";
};

void PrintTo(const TPointerCase& c, std::ostream* os) { *os << c.What; }

// The item of that name the lost-file scan of the image rebuilt, anywhere in its tree.
TVolumeItem* FindNamed(TVolumeItem* folder, const std::string& name, int depth = 0) {
  if (!folder || depth > 16) return nullptr;
  folder->addChildren(0, 0);
  for (uint32_t i = 0; i < folder->getChildCount(true); ++i) {
    TVolumeItem* child = folder->getChild(i, true);
    if (!child->isContainer() && child->getName() == name) return child;
    TVolumeItem* found = child->isContainer() ? FindNamed(child, name, depth + 1) : nullptr;
    if (found) return found;
  }
  return nullptr;
}

class Ext2PointerLoops : public LoggedTest, public ::testing::WithParamInterface<TPointerCase> {};

TEST_P(Ext2PointerLoops, TheReadStopsAtTheLoopAndAtTheVolumesSize) {
  if (!HaveTool("mke2fs") || !HaveTool("debugfs")) GTEST_SKIP() << "mke2fs/debugfs (e2fsprogs) not installed";
  const TPointerCase& c = GetParam();
  const TCard& card = Card();
  ASSERT_FALSE(card.Image.empty());
  TTempDir dir;
  const std::string image = dir / "card.img";
  CopyImage(card.Image, image);
  if (c.Size != 0) {
    ASSERT_TRUE(SetInodeField(image, "size", c.Size));
  }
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
    case TDamage::IndirectInInodeTable: ASSERT_TRUE(SetInodeField(image, "block[IND]", card.InodeTable)); break;
    case TDamage::DoubleIndirectInInodeTable: ASSERT_TRUE(SetInodeField(image, "block[DIND]", card.InodeTable)); break;
    case TDamage::None: break;
  }
  const bool told = c.Told != TDoubtReason::None;
  const std::string& written = c.Damage == TDamage::None ? card.Sparse : card.Loop;

  TMountedExt2 m(image);
  ASSERT_TRUE(m.mounted);
  TVolumeItem* root = m.volume.getRootItem();
  root->addChildren(0, 0);
  TVolumeItem* item = nullptr;
  for (uint32_t i = 0; i < root->getChildCount(true); ++i)
    if (root->getChild(i, true)->getName() == c.File) item = root->getChild(i, true);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->getSize(), c.Size ? static_cast<int64_t>(c.Size) : int64_t(written.size()))
      << "the list shows the size the inode claims";
  if (c.ToldAtOnce || !told) {
    EXPECT_EQ(item->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED), told) << "Browse lists it so before it is read";
    EXPECT_EQ(item->doubtReason(), c.Told);
  }
  // The lost-file scan lists it as Browse does, before it is read.
  if (c.ToldAtOnce || !told) {
    TImageDisk disk(image);
    TEngineScan scan(&disk, TScanType::scanLostFiles);
    ASSERT_TRUE(scan.ok);
    TVolumeItem* lost = FindNamed(scan.engine.FRootItem, c.File);
    ASSERT_NE(lost, nullptr) << "the lost-file scan did not list it";
    EXPECT_EQ(lost->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED), told) << "the lost-file scan lists it so";
    EXPECT_EQ(lost->doubtReason(), c.Told);
    scan.engine.setDisk(nullptr);
  }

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
  const int64_t own = std::min<int64_t>(c.Readable, static_cast<int64_t>(written.size()));
  EXPECT_TRUE(data.substr(0, static_cast<size_t>(own)) == written.substr(0, static_cast<size_t>(own))) << "other bytes read";
  EXPECT_EQ(item->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED), told);
  EXPECT_EQ(item->doubtReason(), c.Told);
  if (told) {
    EXPECT_TRUE(DoubtMeansIncomplete(item->doubtReason()));
  }

  // The save writes what was read and tells the file incomplete.
  std::vector<uint8_t> copy(1 << 20);
  TSaveParams p(0, copy.data(), static_cast<int32_t>(copy.size()));
  p.Reset();
  p.FBaseTargetFolder = dir / "saved";
  std::filesystem::create_directories(p.FBaseTargetFolder);
  TVolumeItemList list;
  list.PushBack(item);
  list.saveItems(&p);
  const std::string saved = dir / ("saved/" + std::string(c.File));
  ASSERT_TRUE(std::filesystem::exists(saved));
  EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(saved)), c.Readable);
  if (!told) {
    EXPECT_TRUE(p.FFailures.empty());
    EXPECT_EQ(p.FItemsProcessed, 1);
    return;
  }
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
     TDoubtReason::SizePastVolume, 12 * kBlock, true},
    // Its first double-indirect entry names the double-indirect block: its single-indirect part is read, the
    // rest of that part as the holes it is.
    {"DoubleIndirectNamesItselfFirst", TDamage::DoubleIndirectNamesItselfFirst, 3 << 20, TDoubtReason::PointersLoop,
     (12 + 256) * kBlock},
    // 2^40 bytes whose blocks end after the first twenty: the holes read as zeros up to the volume's size.
    {"TwoToTheFortyOfHoles", TDamage::HolesToTheEnd, kTwoTo40, TDoubtReason::SizePastVolume, kVolumeBytes, true},
    // Its indirect block pointer names the inode table: its direct blocks are read, nothing the table would
    // give as block numbers.
    {"IndirectInInodeTable", TDamage::IndirectInInodeTable, 0, TDoubtReason::PointersIntoTables, 12 * kBlock, true},
    // 2^40 bytes whose double-indirect block pointer names the inode table: read up to there.
    {"TwoToTheFortyWhoseDoubleIndirectIsInTheInodeTable", TDamage::DoubleIndirectInInodeTable, kTwoTo40,
     TDoubtReason::SizePastVolume, (12 + 256) * kBlock, true},
    // Sparse, larger than its volume, its data past the volume's size: read whole to its last block.
    {"SparseLargerThanItsVolume", TDamage::None, 0, TDoubtReason::None, kSparseBytes, false, "sparse.bin"},
};

INSTANTIATE_TEST_SUITE_P(Inodes, Ext2PointerLoops, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.What); });

}  // namespace ext2pointerloops_test
