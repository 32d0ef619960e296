// ctest-labels: ntfs
// The body of an $ATTRIBUTE_LIST, resident in a base record whose extension records come from a pool, and
// the same bytes as the lost-file scan meets them on the disk.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/hashtable.h"
#include "fs/ntfs/ntfsutils.h"
#include "fuzz/ntfsfuzzvolume.h"
#include "fuzz/support/fuzztarget.h"

// Inputs are held to 900 bytes so the built record fits in 1024 bytes; at 900 the attribute is
// 0x18 + 900 rounded up to 928, ending at 0x38 + 928 = 984, with the 8-byte end marker reaching
// 992.
KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  if (size < 1 || size > 900) return 0;
  uint64_t ref = 0;
  // Once the body's start is accepted, its first reference must not name MFT record 0, or the run
  // traps.
  if (IsAttrListBodyStart(data, size, ref) && MftNoOfRef(ref) == 0) __builtin_trap();
  // The volume lives across runs, so the record pools are attached to it only on the first run.
  static TNTFSFuzzVolume fv;
  static bool pooled = false;
  if (!pooled) {
    fv.Volume->SetPools(std::make_shared<TNTFSRecordPools>());
    pooled = true;
  }
  std::vector<uint8_t> r(1024, 0);
  std::memcpy(r.data(), "FILE", 4);
  // The FILE header has its update sequence at 0x30 with 3 entries, its first attribute at 0x38
  // and flags 1.
  const uint16_t u16[][2] = {{4, 0x30}, {6, 3}, {0x14, 0x38}, {0x16, 1}};
  for (auto& f : u16) std::memcpy(&r[f[0]], &f[1], 2);
  const uint32_t alloc = 1024, no = 64;
  std::memcpy(&r[0x1C], &alloc, 4);
  std::memcpy(&r[0x2C], &no, 4);
  uint8_t* a = &r[0x38];
  // The resident header is 0x18 bytes and the value is padded to 8; a 5-byte input gives 29, which
  // rounds to 32.
  const uint32_t attrLen = static_cast<uint32_t>((0x18 + size + 7) & ~size_t(7));
  const uint32_t type = 0x20, len = static_cast<uint32_t>(size);
  std::memcpy(a, &type, 4);
  std::memcpy(a + 4, &attrLen, 4);
  std::memcpy(a + 0x10, &len, 4);
  const uint16_t vOff = 0x18;
  std::memcpy(a + 0x14, &vOff, 2);
  std::memcpy(a + 0x18, data, size);
  // The end marker follows the attribute, and the bytes in use count the marker's 8 bytes.
  const uint32_t end = 0x38 + attrLen;
  const uint32_t marker = 0xFFFFFFFF, inUse = end + 8;
  std::memcpy(&r[end], &marker, 4);
  std::memcpy(&r[0x18], &inUse, 4);
  std::unique_ptr<TFileRecord> rec(TFileRecord::CreateFromMem(r.data(), 1024, fv.Volume.get(), -1, 0x13));
  // Looking up $FILE_NAME, $DATA and $INDEX_ROOT at VCN 0 and 100 drives each lookup through the
  // input list body.
  for (uint32_t t : {0x30u, 0x80u, 0x90u})
    for (int64_t vcn : {0, 100}) rec->FindAttribute(t, vcn, 0, "", true, 0);
  TNTFSFuzzVolume::Exercise(rec.get());
  return 0;
}
