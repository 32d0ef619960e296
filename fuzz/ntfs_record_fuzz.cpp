// ctest-labels: ntfs
// An MFT FILE record with its attributes, parsed from memory as the lost-file scan does, then read.

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "fs/ntfs/ntfsitems.h"
#include "fuzz/ntfsfuzzvolume.h"
#include "fuzz/support/fuzztarget.h"

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  if (size < 0x30 || size > 65536) return 0;
  static TNTFSFuzzVolume fv;
  for (uint32_t flags : {0x13u, 0x0Bu}) {
    std::unique_ptr<TFileRecord> rec(
        TFileRecord::CreateFromMem(data, static_cast<uint32_t>(size), fv.Volume.get(), -1, flags));
    TNTFSFuzzVolume::Exercise(rec.get());
  }
  // As an item of a scan lists it: its lengths judged when made, its data read in pieces past the valid
  // length, as a save reads them.
  std::unique_ptr<TNTFSVolumeItem> item(TNTFSVolumeItem::CreateFromRecord(
      TFileRecord::CreateFromMem(data, static_cast<uint32_t>(size), fv.Volume.get(), -1, 0x0B), fv.Volume.get()));
  static std::vector<uint8_t> piece(6000);
  for (int64_t ofs = 0; ofs < std::min<int64_t>(item->getSize(), 1 << 20);) {
    const int32_t got = item->readData(ofs, piece.data(), static_cast<int32_t>(piece.size()));
    if (got <= 0) break;
    ofs += got;
  }
  return 0;
}
