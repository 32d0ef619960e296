// ctest-labels: fat
// Deleted files of a FAT volume read from the free clusters after their first: the table's free map read
// from the input, the judging of each read (held first cluster, claims of other deleted files, live
// clusters stepped over) and the read itself. The read must take exactly the clusters the judging
// planned; otherwise the target stops.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fs/fat/fatclaims.h"
#include "fs/fat/fatitem.h"
#include "fs/fat/fatvolume.h"
#include "fuzz/fatfuzzdisk.h"
#include "fuzz/support/fuzztarget.h"

namespace fat_deletedreads_fuzz {

// FAT12 or FAT16 (first input byte), one table of 2 KiB taken from the input, a root of 16 entries whose
// first clusters, sizes, times and deleted marks come from the input, and 200 clusters of data.
using namespace smallfat;
constexpr uint32_t kClusters = 200;

uint8_t At(const uint8_t* data, size_t size, size_t i) { return data[i % size]; }

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  if (size < 4 || size > (1 << 16)) return 0;
  fuzzsupport::InstallLogger();
  const bool fat12 = data[0] & 1;
  static std::vector<uint8_t> kept;
  std::vector<uint8_t>& image = ZeroedBuffer(kept, kDataOfs + kClusters * 512);
  uint8_t* b = image.data();
  Lay(b, fat12, data, size);
  for (uint32_t i = 0; i < 16; ++i) {
    const size_t k = 3 + i * 7;
    const size_t e = kRootOfs + 32 * i;
    PutFileEntry(b, i, At(data, size, k) & 1);
    Put16(b, e + 26, 2 + At(data, size, k + 1) % (kClusters + 20));
    Put16(b, e + 28, 1 + (At(data, size, k + 2) | At(data, size, k + 3) << 8) % (48 * 512));
    // Write dates that tie, differ or are missing (0), and creation dates the same way.
    Put16(b, e + 24, At(data, size, k + 4) & 3 ? 0x5021 + (At(data, size, k + 4) & 7) : 0);
    Put16(b, e + 16, At(data, size, k + 5) & 3 ? 0x5021 + (At(data, size, k + 5) & 7) : 0);
  }
  for (size_t i = 0; i < size_t(kClusters) * 512; i += 512) b[kDataOfs + i] = uint8_t(i / 512);
  TFatFuzzDisk disk(image.data(), image.size());
  TScanParams params((data[0] & 2) ? TRecoveryOption::DisableFATReverseLookupTable : 0);
  TFATVolume volume(&disk, &params);
  if (volume.mount(true)) {
    std::unique_ptr<TVolumeItem> root(volume.getRootItem());
    root->addChildren(0, 0);
    const int64_t cs = volume.clusterSize();
    // Kept across inputs as the image is; each is filled anew before it is looked at.
    static std::vector<uint8_t> read, planned;
    for (uint32_t i = 0; i < root->getChildCount(true); ++i) {
      auto* item = dynamic_cast<TFATVolumeItem*>(root->getChild(i, true));
      if (!item || !item->isDeleted() || item->getSize() <= 0) continue;
      TFATVolume::TLinearRead plan;
      if (!volume.planLinearRead(item->FDataCluster, item->getSize(), plan)) continue;
      read.assign(static_cast<size_t>(item->getSize()), 0);
      // A guess cut where another deleted file begins reads its clusters up to there, as planned.
      if (item->FReadEnd >= 0) {
        if (item->FReadEnd >= item->getSize() ||
            item->readData(0, read.data(), static_cast<int32_t>(read.size())) != int32_t(item->FReadEnd))
          std::abort();
        planned.clear();
        bool readable = true;
        for (const TClusterClaim::TRun& run : plan.Runs) {
          const size_t at = planned.size();
          planned.resize(at + size_t(run.Count) * cs);
          readable = readable && volume.read(volume.clusterOffset(run.First), static_cast<uint32_t>(run.Count * cs), planned.data() + at);
        }
        if (readable && (planned.size() < size_t(item->FReadEnd) ||
                         !std::equal(read.begin(), read.begin() + item->FReadEnd, planned.begin())))
          std::abort();
        continue;
      }
      const bool readWhole = item->readData(0, read.data(), static_cast<int32_t>(read.size())) == int32_t(read.size());
      // A read that cannot take the clusters it planned fails; one that can reads them all.
      if (readWhole && !plan.Complete) std::abort();
      planned.clear();
      bool plannedReadable = plan.Complete;
      for (const TClusterClaim::TRun& run : plan.Runs) {
        const size_t at = planned.size();
        planned.resize(at + size_t(run.Count) * cs);
        plannedReadable = plannedReadable &&
                          volume.read(volume.clusterOffset(run.First), static_cast<uint32_t>(run.Count * cs), planned.data() + at);
      }
      if (readWhole != plannedReadable) std::abort();
      if (!readWhole) continue;
      planned.resize(read.size());
      // The bytes read are the bytes the check looked at.
      if (planned != read) std::abort();
    }
  }
  // The sweep over claims taken straight from the input.
  std::vector<TClusterClaim> claims;
  for (size_t i = 0; i + 6 <= size && claims.size() < 200; i += 6) {
    TClusterClaim c;
    c.Key = int64_t(i);
    c.Created = data[i] & 3 ? data[i + 1] : 0;
    c.Modified = data[i] & 4 ? data[i + 1] ^ (data[i] >> 6) : 0;
    c.Listing = (data[i] & 0x30) == 0x30;
    c.Runs.push_back({uint32_t(data[i + 2] | data[i + 3] << 8), uint32_t(data[i + 4] % 64)});
    if (data[i + 5] & 1) c.Runs.push_back({c.Runs[0].First + c.Runs[0].Count + data[i + 5] / 2, 3});
    claims.push_back(std::move(c));
  }
  FindLostClaims(claims);
  return 0;
}

}  // namespace fat_deletedreads_fuzz
