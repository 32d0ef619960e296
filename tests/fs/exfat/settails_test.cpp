// ctest-labels: exfat
// A deleted folder's listing in clusters of 512 bytes whose chain is gone: an entry set cut by a cluster's
// end goes on at the start of a cluster elsewhere. Camera names that differ in two neighbouring digits by
// +4 and -1 (IMG_2654 and IMG_2693) sum alike in both the set checksum and the name hash, and a freed photo
// cluster may begin like a name entry; the set is joined with its own rest, never with those.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/byteorder.h"
#include "core/utils.h"
#include "engine/volumes.h"
#include "fs/exfat/exfatdirparser.h"
#include "fs/exfat/exfatitem.h"
#include "fs/exfat/exfatsettails.h"
#include "fs/exfat/exfatvolume.h"
#include "tests/support/fakedisk.h"
#include "tests/support/fs_tools.h"

namespace settails_test {

constexpr int64_t kCluster = 512;
constexpr int64_t kBase = 8192;  // the heap's start: cluster 2
constexpr int kClusters = 8;
using TEntry = std::vector<uint8_t>;

void Put16(TEntry& e, size_t at, uint16_t v) {
  e[at] = static_cast<uint8_t>(v);
  e[at + 1] = static_cast<uint8_t>(v >> 8);
}

// The deleted entries of a set for name (file entry, stream extension, name entries), its checksum summed
// over them in use.
std::vector<TEntry> DeletedSet(const std::u16string& name, uint32_t firstCluster, uint32_t size) {
  const size_t nameEntries = (name.size() + 14) / 15;
  std::vector<TEntry> set(2 + nameEntries, TEntry(32, 0));
  set[0][0] = 0x85;
  set[0][1] = static_cast<uint8_t>(1 + nameEntries);
  set[0][4] = 0x20;
  set[1][0] = 0xC0;
  set[1][1] = 0x03;
  set[1][3] = static_cast<uint8_t>(name.size());
  uint16_t hash = 0;
  EXPECT_TRUE(ExFATAsciiNameHash(name, hash));
  Put16(set[1], 4, hash);
  for (int i = 0; i < 4; ++i) {
    set[1][8 + i] = set[1][24 + i] = static_cast<uint8_t>(size >> (8 * i));
    set[1][20 + i] = static_cast<uint8_t>(firstCluster >> (8 * i));
  }
  for (size_t i = 0; i < name.size(); ++i) {
    set[2 + i / 15][0] = 0xC1;
    Put16(set[2 + i / 15], 2 + 2 * (i % 15), name[i]);
  }
  std::vector<uint8_t> all;
  for (const TEntry& e : set) all.insert(all.end(), e.begin(), e.end());
  Put16(set[0], 2, ExFATSetChecksum(all.data(), all.size()));
  for (TEntry& e : set) e[0] &= 0x7F;
  return set;
}

// A name entry of photo bytes (units no name hash can check) that completes head's checksum.
TEntry PhotoBytesThatSum(const std::vector<TEntry>& head, uint16_t checksum) {
  for (uint32_t seed = 1; seed < 100; ++seed) {
    std::mt19937 random(seed);
    TEntry e(32, 0);
    e[0] = 0x41;
    for (size_t at = 2; at < 32; at += 2) Put16(e, at, static_cast<uint16_t>(0x4E00 + random() % 0x5000));
    for (uint32_t last = 0; last < 0x10000; ++last) {
      Put16(e, 30, static_cast<uint16_t>(last));
      std::vector<uint8_t> all;
      for (const TEntry& h : head) all.insert(all.end(), h.begin(), h.end());
      all.insert(all.end(), e.begin(), e.end());
      for (size_t at = 0; at < all.size(); at += 32) all[at] |= 0x80;
      if (ExFATSetChecksum(all.data(), all.size()) == checksum) return e;
    }
  }
  ADD_FAILURE() << "no unit completes the checksum";
  return TEntry(32, 0);
}

struct TCard {
  std::vector<uint8_t> Bytes = std::vector<uint8_t>(kClusters * kCluster, 0xE7);  // no entry type
  void Put(int cluster, int slot, const std::vector<TEntry>& entries) {
    for (size_t i = 0; i < entries.size(); ++i)
      std::memcpy(Bytes.data() + cluster * kCluster + (slot + static_cast<int>(i)) * 32, entries[i].data(), 32);
  }
};

// The names of the files the parse lists, walking on from the entry at slot of cluster, with every cluster
// start noted as the scan notes it.
std::set<std::string> Listed(const TCard& d, int cluster, int slot) {
  EnsureTestLogger();
  TFakeDisk disk(64, 512);
  disk.open(false);
  std::memcpy(disk.Data.data() + kBase, d.Bytes.data(), d.Bytes.size());
  std::set<std::string> names;
  {
    TExFATVolume volume(&disk, nullptr);
    volume.superBlock->clustercount = 40;
    volume.superBlock->clusterblockstart = 16;
    volume.superBlock->fatblockstart = 8;
    volume.superBlock->fatcount = 1;
    volume.superBlock->setClusterSize(512);
    auto tails = std::make_shared<TExFATSetTails>();
    for (int c = 0; c < kClusters; ++c) tails->note(kBase + c * kCluster, d.Bytes.data() + c * kCluster, kCluster);
    volume.setTails = tails;
    TDummyVolumeItem root("root", &volume, true);
    const int64_t from = cluster * kCluster + slot * 32;
    auto parser = TExFATDirectoryParser::CreateOnBuffer(&volume, d.Bytes.data() + from,
                                                        static_cast<int64_t>(d.Bytes.size()) - from, kBase + from);
    TExFATVolumeItemVisitor visitor(&root, parser.get());
    parser->parse(&visitor, true);
    for (uint32_t i = 0; i < root.getChildCount(true); ++i) names.insert(root.getChild(i, true)->getName());
  }
  disk.close();
  return names;
}

std::vector<TEntry> Part(const std::vector<TEntry>& set, size_t from, size_t to) {
  return {set.begin() + static_cast<std::ptrdiff_t>(from), set.begin() + static_cast<std::ptrdiff_t>(std::min(to, set.size()))};
}

// The set of IMG_2693.JPG is cut after its stream extension at the end of cluster 2. Its own name entry
// begins a cluster after it; the rest of IMG_2654.JPG, which fits its checksum and hash alike, or photo
// bytes made to fit its checksum begin another.
TEST(ExFATSetTails, ACutSetIsJoinedWithItsOwnRest) {
  const std::vector<TEntry> ours = DeletedSet(u"IMG_2693.JPG", 20, 900);
  const std::vector<TEntry> other = DeletedSet(u"IMG_2654.JPG", 24, 700);
  std::vector<uint8_t> joined;
  for (const TEntry& e : {ours[0], ours[1], other[2]}) joined.insert(joined.end(), e.begin(), e.end());
  for (size_t at = 0; at < joined.size(); at += 32) joined[at] |= 0x80;
  ASSERT_EQ(ExFATSetChecksum(joined.data(), joined.size()), LE16(ours[0].data() + 2)) << "the two names sum alike";
  ASSERT_EQ(LE16(ours[1].data() + 4), LE16(other[1].data() + 4));
  const TEntry photo = PhotoBytesThatSum(Part(ours, 0, 2), LE16(ours[0].data() + 2));
  struct TRow {
    const char* what;
    int otherAt, photoAt, ownAt;  // the cluster each rest begins; -1: none
    const char* listed;
  };
  const TRow rows[] = {
      {"another's rest before the cut, its own after", 0, -1, 5, "IMG_2693.JPG"},
      // A folder grows into clusters after the ones it has: a rest after the cut wins, however far.
      {"another's rest nearer before the cut, its own farther after", 1, -1, 7, "IMG_2693.JPG"},
      {"its own nearer after the cut than another's", 7, -1, 4, "IMG_2693.JPG"},
      {"photo bytes nearer after the cut than its own", -1, 4, 6, "IMG_2693.JPG"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.what);
    TCard d;
    d.Put(2, 14, Part(ours, 0, 2));
    if (row.otherAt >= 0) d.Put(row.otherAt, 0, Part(other, 2, 3));
    if (row.photoAt >= 0) d.Put(row.photoAt, 0, {photo});
    if (row.ownAt >= 0) d.Put(row.ownAt, 0, Part(ours, 2, 3));
    const std::set<std::string> listed = Listed(d, 2, 14);
    EXPECT_EQ(listed.count(row.listed), 1u) << ::testing::PrintToString(listed);
    EXPECT_EQ(listed.size(), 1u) << ::testing::PrintToString(listed);
  }
}

// The folder's next cluster on the disk is a freed photo cluster that begins like a name entry: the set
// read on into it is cut where that cluster began, and completed from its own rest further on.
TEST(ExFATSetTails, AFreedClusterThatBeginsLikeANameEntryIsNoPartOfTheSet) {
  const std::u16string name = u"IMG_2508_xxxxxxxxxxxxxxxxxxxx.JPG";
  const std::vector<TEntry> ours = DeletedSet(name, 20, 2926);
  ASSERT_EQ(ours.size(), 5u);
  TEntry photo(32, 0);
  photo[0] = 0x41;
  for (size_t at = 2; at < 32; at += 2) Put16(photo, at, static_cast<uint16_t>(0x7081 + at));
  TCard d;
  d.Put(2, 13, Part(ours, 0, 3));
  d.Put(3, 0, {photo});
  d.Put(6, 0, Part(ours, 3, 5));
  const std::set<std::string> listed = Listed(d, 2, 13);
  EXPECT_EQ(listed, std::set<std::string>{WideStrToStr(name, false)});
}

}  // namespace settails_test
