// ctest-labels: ntfs
// A run list (mapping pairs) of a non-resident $DATA attribute: decoding, lookup and cluster reads.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/ntfsfuzzvolume.h"
#include "fuzz/support/fuzztarget.h"

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  // The attribute (0x40 header bytes and the pairs, 8-aligned) and the end marker fit the 1024-byte record.
  if (size < 1 || size > 1024 - 0x38 - 0x40 - 8) return 0;
  static TNTFSFuzzVolume fv;
  // A record holding one non-resident $DATA whose mapping pairs are the input.
  std::vector<uint8_t> r(1024, 0);
  std::memcpy(r.data(), "FILE", 4);
  const uint16_t u16[][2] = {{4, 0x30}, {6, 3}, {0x14, 0x38}, {0x16, 1}};
  for (auto& f : u16) std::memcpy(&r[f[0]], &f[1], 2);
  const uint32_t alloc = 1024;
  std::memcpy(&r[0x1C], &alloc, 4);
  uint8_t* a = &r[0x38];
  const uint32_t attrLen = static_cast<uint32_t>((0x40 + size + 7) & ~size_t(7));
  const uint32_t type = 0x80;
  std::memcpy(a, &type, 4);
  std::memcpy(a + 4, &attrLen, 4);
  a[8] = 1;
  const uint16_t rlOff = 0x40;
  std::memcpy(a + 0x20, &rlOff, 2);
  const uint64_t high = 4095, bytes = 4096ull * 512;
  std::memcpy(a + 0x18, &high, 8);
  std::memcpy(a + 0x28, &bytes, 8);
  std::memcpy(a + 0x30, &bytes, 8);
  a[0x22] = data[0] & 1 ? 4 : 0;
  if (data[0] & 2) a[0x0C] = 1;  // compressed
  std::memcpy(a + 0x40, data, size);
  const uint32_t end = 0x38 + attrLen;
  const uint32_t marker = 0xFFFFFFFF, inUse = end + 8;
  std::memcpy(&r[end], &marker, 4);
  std::memcpy(&r[0x18], &inUse, 4);
  for (uint32_t flags : {0x10u, 0x08u}) {
    std::unique_ptr<TFileRecord> rec(TFileRecord::CreateFromMem(r.data(), 1024, fv.Volume.get(), -1, flags));
    if (!rec->dataObj) continue;
    int64_t lcn = 0, base = 0;
    uint32_t count = 0, pos = 0;
    for (int64_t vcn : {0, 1, 15, 16, 100, 4095}) rec->dataObj->FindRun(vcn, lcn, count, pos, base);
    TNTFSFuzzVolume::Exercise(rec.get());
  }
  return 0;
}
