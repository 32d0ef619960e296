// How the table of a FAT volume is read: which clusters are used, asked cluster by cluster or as runs, across
// the words and pages the answers are kept in and where a sector of the table cannot be read; every reader of
// the table taking its entries from one reading of it; and the places a deleted file's first cluster may lie
// looked at with a few bytes each, once.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fs/fat/fatchaincheck.h"
#include "fs/fat/fatitem.h"
#include "fs/fat/fatliveclusters.h"
#include "fs/fat/fatvolume.h"
#include "storage/cacheddisk.h"
#include "tests/fs/fat/fatfixture.h"
#include "tests/fs/fat/minifat.h"

namespace fattablepages_test {
using namespace fatfixture;

class FatTablePages : public FatTest {};

// A FAT16 volume of 512-byte clusters and one table: 12,000 clusters, over three pages of answers (4,096
// clusters each) and 188 words of 64.
TMiniFat Fat16OfClusters() {
  TMiniFat m;
  m.fatCount = 1;
  m.rootEntries = 16;
  m.fatSectors = 48;
  m.totalSectors = 1 + 48 + 1 + 12000;
  m.format(m.dataOfs() + 4 * 512);
  return m;
}

struct TSpan {
  uint32_t first, last;  // both included
};

struct TRunCase {
  const char* name;
  std::vector<TSpan> links;  // clusters whose entries link to the next (the last of a span ends its chain)
  std::vector<uint32_t> bad;
  std::vector<int64_t> failingSectors;  // sectors of the table that cannot be read
};

void PrintTo(const TRunCase& c, std::ostream* os) { *os << c.name; }

class UsedRuns : public FatTablePages, public ::testing::WithParamInterface<TRunCase> {};

// The run of used clusters from each cluster, for counts that end inside a word, at its end and past it,
// equals the clusters asked one by one, and both equal what the table says (a link or an end mark is used,
// a free or bad entry is not, an entry no copy of the table gives is used), to the volume's end and past it.
TEST_P(UsedRuns, RunsAreTheClustersAskedOneByOne) {
  const TRunCase& c = GetParam();
  TMiniFat m = Fat16OfClusters();
  std::set<uint32_t> used;
  for (const TSpan& s : c.links)
    for (uint32_t x = s.first; x <= s.last; ++x) {
      m.setFat(x, x == s.last ? 0xFFFF : x + 1);
      used.insert(x);
    }
  for (uint32_t x : c.bad) m.setFat(x, 0xFFF7);
  auto disk = m.disk();
  for (int64_t sector : c.failingSectors) {
    disk->Failing.insert(m.fatOfs() / 512 + sector);
    // Its 256 entries are no one's free clusters.
    for (uint32_t x = std::max<uint32_t>(2, uint32_t(sector) * 256); x < uint32_t(sector + 1) * 256; ++x) used.insert(x);
  }
  TFATVolume v(disk.get(), nullptr);
  ASSERT_TRUE(v.mountFAT(false, false, false));
  const uint32_t last = v.FClusterCount + 1;
  ASSERT_EQ(last, 12001u);
  std::vector<bool> asked(last + 200);
  // Blocks 0 and 1 hold no clusters: what the volume tells of them one by one is what a run over them takes.
  for (uint32_t x = 0; x < asked.size(); ++x) {
    asked[x] = v.isAllocationBlockUsed(x);
    if (x < 2) continue;
    ASSERT_EQ(asked[x], x <= last && used.count(x) > 0) << "cluster " << x;
    if (x <= last) EXPECT_EQ(v.isClusterFree(x), !used.count(x) && !std::count(c.bad.begin(), c.bad.end(), x)) << x;
  }
  for (uint32_t from = 0; from + 1 < asked.size(); ++from)
    for (int64_t count : {1, 5, 63, 64, 65, 130, 5000}) {
      int64_t want = 0;
      while (want < count && from + want < asked.size() && asked[from + want]) ++want;
      if (from + want >= asked.size()) continue;
      ASSERT_EQ(v.usedAllocationBlockRun(from, count), want) << "from " << from << ", at most " << count;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, UsedRuns,
    ::testing::Values(
        // A live run ends inside a word, and free clusters follow it in the same word.
        TRunCase{"RunEndsInsideAWord", {{100, 105}, {140, 141}}, {}, {}},
        TRunCase{"RunsAcrossWordsAndPages", {{60, 70}, {127, 128}, {4000, 4200}, {8190, 8193}}, {}, {}},
        TRunCase{"OneClusterRunsAndBadMarks", {{64, 64}, {66, 66}, {191, 192}}, {65, 190, 300}, {}},
        TRunCase{"RunToTheVolumesEnd", {{11900, 12001}}, {}, {}},
        // From the table's first two entries (no clusters) on into the first run of clusters.
        TRunCase{"RunFromTheFirstEntries", {{2, 80}}, {}, {}},
        // The entries of clusters 512 to 767 and of 4,096 to 4,351 (a page's first) cannot be read.
        TRunCase{"UnreadableTableSectors", {{500, 515}, {4300, 4400}}, {}, {2, 16}}),
    [](const auto& info) { return std::string(info.param.name); });

// Counts the bytes the disk gave from the table copy in use.
uint64_t TableBytesRead(const TFakeDisk& disk, int64_t tableOfs, int64_t tableBytes) {
  uint64_t bytes = 0;
  for (const auto& [first, count] : disk.Reads) {
    const int64_t from = std::max(first * 512, tableOfs), to = std::min((first + count) * 512, tableOfs + tableBytes);
    if (to > from) bytes += uint64_t(to - from);
  }
  return bytes;
}

// A scan asks which clusters are used and free, how often each is linked to, which clusters live files hold
// and single entries: all of it comes from one reading of the table, not one reading for each.
TEST_F(FatTablePages, EveryReaderOfTheTableSharesOneReadingOfIt) {
  TMiniFat m = Fat16OfClusters();
  m.fatCount = 2;
  m.format(m.dataOfs() + 4 * 512);
  m.setFat(2, 0xFFFF);
  for (uint32_t x = 3; x < 9000; ++x) m.setFat(x, x % 7 == 0 ? 0xFFFF : x + 1);
  m.entry(m.rootOfs(), "LIVE    BIN", 0x20, 3, 4 * 512);
  auto disk = m.disk();
  TFATVolume v(disk.get(), nullptr);
  ASSERT_TRUE(v.mountFAT(false, false, false));
  disk->Reads.clear();
  const uint32_t last = v.FClusterCount + 1;
  EXPECT_EQ(v.usedAllocationBlockRun(2, last), 8998);
  uint32_t free = 0;
  for (uint32_t x = 2; x <= last; ++x) free += v.isClusterFree(x) ? 1 : 0;
  EXPECT_EQ(free, last - 9000 + 1);
  ASSERT_NE(v.chainCheck(), nullptr);
  EXPECT_EQ(v.chainCheck()->linksTo(4), 1u);
  EXPECT_FALSE(v.chainCheck()->anyDamage());
  const TFATLiveClusters live(v);
  EXPECT_EQ(live.fileClusters(), 5u);
  for (uint32_t x = 2; x <= last; ++x) v.getFat()->getFatEntry(x);
  const int64_t tableBytes = int64_t(m.fatSectors) * 512;
  EXPECT_EQ(TableBytesRead(*disk, m.fatOfs(), tableBytes), uint64_t((last + 1) * 2 + 511) / 512 * 512);
  EXPECT_EQ(TableBytesRead(*disk, m.fatOfs() + tableBytes, tableBytes), 0u) << "the second copy is read only for what the first does not give";
}

// FAT32 of 512-byte clusters past 65,535 clusters: a deleted photo whose entry keeps the low word 3000 may
// start at cluster 3,000 or 68,536. Each place is looked at with its first bytes, beside the read cache (a
// cache line for each place would read the disk many times over), and once for both the placing of the first
// cluster and its settling once the other deleted files' claims are known.
TEST_F(FatTablePages, PlacesOfAFirstClusterAreLookedAtOnceWithAFewBytes) {
  TMiniFat m;
  m.fatBits = 32;
  m.fatCount = 1;
  m.rootEntries = 0;
  m.rootCluster = 2;
  m.reserved = 8;
  m.fatSectors = 540;
  m.totalSectors = 8 + 540 + 68900;
  m.format();
  m.setFat(2, 0x0FFFFFFF);
  constexpr uint32_t kLow = 3000, kHigh = kLow + 65536;
  m.entry(m.clusterOfs(2), "\xE5HOTO   JPG", 0x20, kLow, 3000);
  // Neither place starts as a photo does: nothing proves either.
  m.fill(m.clusterOfs(kLow), Blob(3000, 1));
  m.fill(m.clusterOfs(kHigh), Blob(3000, 2));
  auto fake = m.disk();
  // Lines of 256 KiB, as a scan reads the disk.
  TCachedDisk cached(fake.get(), 4 << 20, 256 << 10);
  ASSERT_TRUE(cached.open(false));
  TFATVolume v(&cached, nullptr);
  ASSERT_TRUE(v.mountFAT(true, false, false));
  ASSERT_GT(v.FClusterCount + 1, kHigh);
  std::unique_ptr<TVolumeItem> root(v.getRootItem());
  fake->Reads.clear();
  root->addChildren(0, 0);
  ASSERT_EQ(root->getChildCount(true), 1u);
  auto* photo = dynamic_cast<TFATVolumeItem*>(root->getChild(0, true));
  ASSERT_NE(photo, nullptr);
  photo->judgeRead();
  // Nothing else may start there: the place its entry names.
  EXPECT_EQ(photo->FDataCluster, kLow);
  // Reads of the disk blocks of each place: few bytes, and each place once.
  std::map<uint32_t, int> looks;
  for (const auto& [first, count] : fake->Reads)
    for (uint32_t place : {kLow, kHigh}) {
      const int64_t block = m.clusterOfs(place) / 512;
      if (first > block || first + count <= block) continue;
      EXPECT_LE(count, 8u) << "cluster " << place << " read with a cache line";
      ++looks[place];
    }
  EXPECT_EQ(looks[kLow], 1);
  EXPECT_EQ(looks[kHigh], 1);
}

}  // namespace fattablepages_test
