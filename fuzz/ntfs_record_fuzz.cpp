// ctest-labels: ntfs
// An MFT FILE record with its attributes, parsed from memory as the lost-file scan does, then read.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/ntfsfuzzvolume.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 0x30 || size > 65536) return 0;
  static TNTFSFuzzVolume fv;
  for (uint32_t flags : {0x13u, 0x0Bu}) {
    std::unique_ptr<TFileRecord> rec(
        TFileRecord::CreateFromMem(data, static_cast<uint32_t>(size), fv.Volume.get(), -1, flags));
    TNTFSFuzzVolume::Exercise(rec.get());
  }
  return 0;
}
