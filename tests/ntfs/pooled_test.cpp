// ctest-labels: ntfs-n2
// Items of volumes that share record pools take only records assigned to their own volume.

#include <gtest/gtest.h>

#include "core/hashtable.h"
#include "fs/ntfs/ntfsitems.h"
#include "tests/ntfs/ntfstestutil.h"

namespace pooled_test {

using namespace TRecParse;

// Both volumes parse the same record bytes, whose one data run "\x11\x01\x10" is one cluster at
// LCN 0x10. Each item must map that run through its own volume: A's cluster sits at byte 0x10000
// and B's, past B's offset of 1 << 20, at 0x110000.
TEST(NTFSPooled, EachVolumeReadsItsOwnRecord) {
  // Two volumes on one disk: A's clusters hold 'A', B's hold 'B'.
  TFakeDisk disk(4096);
  disk.open(false);
  auto pools = std::make_shared<TNTFSRecordPools>();
  std::unique_ptr<TNTFSVolume> va(new TNTFSVolume(&disk, nullptr)), vb(new TNTFSVolume(&disk, nullptr));
  va->setDiskOffset(0);
  vb->setDiskOffset(1 << 20);
  for (TNTFSVolume* v : {va.get(), vb.get()}) {
    v->Params->PrepareParams(4096, 4096, 1 << 20);
    v->TVolume::setAllocBlockSize(4096);
    v->SetPools(pools);
    v->setFlag(0x40000, true);
  }
  std::memset(disk.Data.data() + 0x10 * 4096, 'A', 4096);
  std::memset(disk.Data.data() + (1 << 20) + 0x10 * 4096, 'B', 4096);
  const std::string r = FileRecord({ResidentAttr(0x30, FileNameValue("same.txt", 1, 64)),
                                    NonResidentAttr(0x80, std::string("\x11\x01\x10\x00", 4), 0, 0, 4096, 100)},
                                   1024, 65);
  // Both volumes' records go under the same numbers 64 and 65, and B's go in first. A's item
  // reading 'A' shows the record is picked by volume, not by the order it was added.
  for (TNTFSVolume* v : {vb.get(), va.get()}) {
    TFileRecord* rec = TFileRecord::CreateFromMem(reinterpret_cast<const uint8_t*>(r.data()), 1024, v, -1, RF_COPYBODIES);
    rec->State |= TRecState::REC_SHARED;
    pools->PMFTNo->add(64, rec);
    pools->SMFTNo->add(65, rec);
  }
  TIdxDirEntry entry;
  entry.Valid = true;
  entry.MFTNo = 65;
  entry.ParentMFTNo = 64;
  entry.Name = "same.txt";
  entry.RealSize = 100;
  for (auto [v, ch] : {std::pair<TNTFSVolume*, char>{va.get(), 'A'}, {vb.get(), 'B'}}) {
    std::unique_ptr<TNTFSVolumeItem> item(TNTFSVolumeItem::CreateFromDirEntry(&entry, v));
    std::string buf(100, '\0');
    EXPECT_EQ(item->readData(0, buf.data(), 100), 100);
    EXPECT_EQ(buf, std::string(100, ch));
    ASSERT_NE(item->FileRecord(), nullptr);
    // The record found must belong to the item's own volume, not merely hold equal bytes.
    EXPECT_EQ(item->FileRecord()->Volume, v);
  }
  // The volumes go before the pools they share, and the disk is closed only after both are gone.
  va.reset();
  vb.reset();
  pools.reset();
  disk.close();
}

}  // namespace pooled_test
