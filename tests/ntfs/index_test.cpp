// ctest-labels: ntfs-n2
// Directory indexes: root entries, INDX blocks and their damage (depth, empty and zeroed blocks,
// cycles, names that run past their entry).

#include <gtest/gtest.h>

#include <chrono>

#include "fs/ntfs/ntfsindex.h"
#include "fs/ntfs/ntfsutils.h"
#include "tests/ntfs/ntfstestutil.h"

namespace index_test {
using namespace TRecParse;
constexpr uint32_t kFolder = 64;

// An index entry for a file: key is a $FILE_NAME value.
std::string Entry(uint64_t mftNo, const std::string& name, uint8_t ns = 1, uint64_t parent = kFolder,
                  int64_t subVcn = -1) {
  std::string key = FileNameValue(name, ns, parent);
  std::string e(0x10, '\0');
  Put64(e, 0, mftNo | (uint64_t(1) << 48));
  Put16(e, 0x0A, static_cast<uint16_t>(key.size()));
  e += key;
  e = Pad8(e);
  uint32_t flags = 0;
  if (subVcn >= 0) {
    flags |= 1;
    e += std::string(8, '\0');
    Put64(e, e.size() - 8, static_cast<uint64_t>(subVcn));
  }
  Put16(e, 8, static_cast<uint16_t>(e.size()));
  Put32(e, 0x0C, flags);
  return e;
}

std::string EndEntry(int64_t subVcn = -1) {
  std::string e(0x10, '\0');
  uint32_t flags = 2;
  if (subVcn >= 0) {
    flags |= 1;
    e += std::string(8, '\0');
    Put64(e, 0x10, static_cast<uint64_t>(subVcn));
  }
  Put16(e, 8, static_cast<uint16_t>(e.size()));
  Put32(e, 0x0C, flags);
  return e;
}

// An $INDEX_ROOT value; large when the entries name sub-nodes.
std::string RootValue(const std::string& entries, bool large, uint32_t blockSize = 4096, uint32_t cpi = 1) {
  std::string v(0x20, '\0');
  Put32(v, 0, 0x30);
  Put32(v, 4, 1);
  Put32(v, 8, blockSize);
  Put32(v, 0x0C, cpi);
  Put32(v, 0x10, 0x10);
  Put32(v, 0x14, static_cast<uint32_t>(0x10 + entries.size()));
  Put32(v, 0x18, static_cast<uint32_t>(0x10 + entries.size()));
  Put32(v, 0x1C, large ? 1 : 0);
  return v + entries;
}

// One INDX block of size bytes (update sequence counted as applied).
std::string IndxBlock(uint64_t vcn, const std::string& entries, uint32_t size = 4096) {
  std::string b(size, '\0');
  std::memcpy(&b[0], "INDX", 4);
  Put16(b, 4, 0x28);
  Put16(b, 6, static_cast<uint16_t>(size / 512 + 1));
  Put64(b, 0x10, vcn);
  const uint32_t first = 0x40 - 0x18;
  Put32(b, 0x18, first);
  Put32(b, 0x1C, static_cast<uint32_t>(first + entries.size()));
  Put32(b, 0x20, size - 0x18);
  // Fixup words: the saved words equal what sits at the stride ends, so applying them changes nothing.
  std::memcpy(&b[0x40], entries.data(), std::min<size_t>(entries.size(), size - 0x40));
  for (uint32_t i = 1; i <= size / 512; ++i) std::memcpy(&b[0x28 + 2 * i], &b[512 * i - 2], 2);
  return b;
}

struct TFolder {
  // blocks[i] is stored at VCN i (4096-byte clusters and blocks) starting at LCN 0x10.
  TFolder(const std::string& rootEntries, const std::vector<std::string>& blocks, uint32_t mftNo = kFolder)
      : mv(4096, 0x1000) {
    for (size_t i = 0; i < blocks.size(); ++i) mv.PutBytes((0x10 + i) * 4096, blocks[i]);
    std::vector<std::string> attrs = {ResidentAttr(0x30, FileNameValue("folder", 1, 5, 0x10000000)),
                                      ResidentAttr(0x90, RootValue(rootEntries, !blocks.empty()), "$I30")};
    if (!blocks.empty()) {
      std::string runs("\x21", 1);
      runs.push_back(static_cast<char>(blocks.size()));
      runs += std::string("\x10\x00\x00", 3);
      const uint64_t n = blocks.size();
      attrs.push_back(NonResidentAttr(0xA0, runs, 0, n - 1, n * 4096, n * 4096, "$I30"));
    }
    rec = mv.Record(FileRecord(attrs, 1024, mftNo), RF_ATTRIBUTES | RF_INDEXROOT | RF_INDEXALLOC);
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> n;
    if (rec->IndexRoot)
      for (auto* e : rec->IndexRoot->EntryList) n.push_back(e->Name);
    std::sort(n.begin(), n.end());
    return n;
  }
  TMemVolume mv;
  std::unique_ptr<TFileRecord> rec;
};

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(NTFSIndex, RootEntriesNumbersAndNameSpaces) {
  struct Row {
    const char* what;
    std::string entries;
    std::vector<std::string> names;
  };
  const Row rows[] = {
      {"MFT 11 is a system file, 12 is not", Entry(11, "$Extend") + Entry(12, "twelve") + EndEntry(), {"twelve"}},
      {"DOS entry first, Win32 later", Entry(70, "LONGNA~1", 2) + Entry(70, "long name", 1) + EndEntry(), {"long name"}},
      {"Win32 entry first, DOS later", Entry(70, "long name", 1) + Entry(70, "LONGNA~1", 2) + EndEntry(), {"long name"}},
      {"POSIX names are kept", Entry(71, "café.txt", 0) + EndEntry(), {"café.txt"}},
      {"the folder's own entry is skipped", Entry(kFolder, ".") + Entry(80, "a") + EndEntry(), {"a"}},
  };
  for (const auto& row : rows) {
    TFolder f(row.entries, {});
    ASSERT_TRUE(f.rec->IndexRoot) << row.what;
    EXPECT_EQ(f.Names(), Sorted(row.names)) << row.what;
  }
}

TEST(NTFSIndex, RecordWithoutNumberLearnsItFromItsEntries) {
  TFolder f(Entry(80, "a") + EndEntry(), {}, 0);
  EXPECT_EQ(f.rec->MFTNo, kFolder);
  TFolder other(Entry(80, "a", 1, 99) + EndEntry(), {});
  EXPECT_TRUE(other.Names().empty());
}

TEST(NTFSIndex, BlockOffsets) {
  TMemVolume mv(512, 64);
  auto rec = mv.Record(FileRecord({ResidentAttr(0x90, RootValue(EndEntry(), false, 4096, 8), "$I30")}),
                       RF_ATTRIBUTES | RF_INDEXROOT);
  ASSERT_TRUE(rec->IndexRoot);
  EXPECT_EQ(rec->IndexRoot->BlockOffset(16), 8192);
  TMemVolume mv4(4096, 64);
  auto rec4 = mv4.Record(FileRecord({ResidentAttr(0x90, RootValue(EndEntry(), false, 4096, 1), "$I30")}),
                         RF_ATTRIBUTES | RF_INDEXROOT);
  EXPECT_EQ(rec4->IndexRoot->BlockOffset(2), 8192);
}

TEST(NTFSIndex, DepthSixteenIsWalkedSeventeenIsNot) {
  // Block k names a sub-node k + 1; the root's end entry names block 0 (level 0).
  std::vector<std::string> blocks;
  for (int k = 0; k < 18; ++k)
    blocks.push_back(IndxBlock(k, Entry(100 + k, "f" + std::to_string(k), 1, kFolder, k < 17 ? k + 1 : -1) + EndEntry()));
  TFolder f(EndEntry(0), blocks);
  const auto names = f.Names();
  EXPECT_EQ(names.size(), 17u);
  EXPECT_NE(std::find(names.begin(), names.end(), "f16"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "f17"), names.end());
}

TEST(NTFSIndex, EmptyAndDamagedBlocksDoNotEmptyTheFolder) {
  // Root: a -> block 0, b -> block 1, c -> block 2, end -> block 3.
  const std::string root = Entry(90, "a", 1, kFolder, 0) + Entry(91, "b", 1, kFolder, 1) + Entry(92, "c", 1, kFolder, 2) + EndEntry(3);
  std::vector<std::string> blocks = {IndxBlock(0, Entry(100, "x0") + EndEntry()), IndxBlock(1, EndEntry()),
                                     std::string(4096, '\0'), IndxBlock(3, EndEntry())};
  TFolder f(root, blocks);
  EXPECT_EQ(f.Names(), Sorted({"a", "b", "c", "x0"}));
  EXPECT_EQ(f.rec->AttributeError, 0x90u);
}

TEST(NTFSIndex, CyclicSubNodesEndAndListEachNameOnce) {
  std::string entries;
  for (int i = 0; i < 20; ++i) entries += Entry(100 + i, "n" + std::to_string(i), 1, kFolder, 0);
  std::vector<std::string> blocks = {IndxBlock(0, entries + EndEntry(0))};
  const auto start = std::chrono::steady_clock::now();
  TFolder f(EndEntry(0), blocks);
  // Bounds a hang only: a loaded sanitizer run takes seconds where a quiet one takes milliseconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  EXPECT_EQ(f.Names().size(), 20u);
}

TEST(NTFSIndex, NameRunningPastItsEntryIsSkipped) {
  std::string last = Entry(101, "short");
  // Name length 255 with only the few bytes of "short" behind the key.
  last[0x10 + 0x40] = static_cast<char>(255);
  std::string entries = Entry(100, "ok") + last;
  std::string block = IndxBlock(0, entries + EndEntry());
  // Move the last entry to the end of the block: 40 bytes left after its start.
  std::string b(4096, '\0');
  std::string tail = last;
  const size_t at = 4096 - 40;
  tail.resize(40);
  Put16(tail, 8, 40);
  block = IndxBlock(0, Entry(100, "ok"));
  Put32(block, 0x18, 0x40 - 0x18);
  // Entry "ok" then padding entries up to the tail: make "ok" long enough to reach it.
  std::string ok = Entry(100, "ok");
  Put16(ok, 8, static_cast<uint16_t>(at - 0x40));
  std::memcpy(&block[0x40], ok.data(), ok.size());
  std::memcpy(&block[at], tail.data(), tail.size());
  std::vector<uint8_t> heap(block.begin(), block.end());
  TFolder f(EndEntry(0), {std::string(heap.begin(), heap.end())});
  EXPECT_EQ(f.Names(), Sorted({"ok"}));
}

}  // namespace index_test
