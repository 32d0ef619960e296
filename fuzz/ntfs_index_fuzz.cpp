// ctest-labels: ntfs
// A folder's $INDEX_ROOT value and its $INDEX_ALLOCATION blocks. Input: u16 length of the root value,
// the root value, then the allocation body (stored in clusters from LCN 0x100).

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fs/ntfs/ntfsindex.h"
#include "fuzz/ntfsfuzzvolume.h"
#include "fuzz/support/fuzztarget.h"

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  if (size < 2 || size > 2 + 800 + 65536) return 0;
  // The root length is the little-endian prefix, clamped to the input left and to 800; a prefix of
  // 0xFFFF with 100 bytes after it gives 100 and an empty body.
  const size_t rootLen = std::min<size_t>(data[0] | (data[1] << 8), std::min<size_t>(size - 2, 800));
  const uint8_t* root = data + 2;
  const uint8_t* body = root + rootLen;
  const size_t bodyLen = size - 2 - rootLen;
  static TNTFSFuzzVolume fv;
  // The disk is static, so the 64 KiB at LCN 0x100 are cleared before each body is copied in,
  // which keeps an earlier run's bytes out.
  std::memset(fv.Disk.Data.data() + 0x100 * 512, 0, 65536);
  std::memcpy(fv.Disk.Data.data() + 0x100 * 512, body, bodyLen);
  std::vector<uint8_t> r(1024, 0);
  std::memcpy(r.data(), "FILE", 4);
  // Flags 3 in this header mark the record in use and a folder.
  const uint16_t u16[][2] = {{4, 0x30}, {6, 3}, {0x14, 0x38}, {0x16, 3}};
  for (auto& f : u16) std::memcpy(&r[f[0]], &f[1], 2);
  const uint32_t alloc = 1024, no = 64;
  std::memcpy(&r[0x1C], &alloc, 4);
  std::memcpy(&r[0x2C], &no, 4);
  size_t off = 0x38;
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&r[at], &v, 4); };
  auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&r[at], &v, 2); };
  auto put64 = [&](size_t at, uint64_t v) { std::memcpy(&r[at], &v, 8); };
  // $INDEX_ROOT "$I30", resident.
  const uint32_t rootAttr = static_cast<uint32_t>((0x20 + rootLen + 7) & ~size_t(7));
  put32(off, 0x90);
  put32(off + 4, rootAttr);
  // The name is 4 UTF-16 characters at offset 0x18.
  r[off + 9] = 4;
  put16(off + 0x0A, 0x18);
  put32(off + 0x10, static_cast<uint32_t>(rootLen));
  put16(off + 0x14, 0x20);
  const char16_t name[] = u"$I30";
  std::memcpy(&r[off + 0x18], name, 8);
  std::memcpy(&r[off + 0x20], root, rootLen);
  off += rootAttr;
  // $INDEX_ALLOCATION "$I30": 128 clusters at LCN 0x100.
  put32(off, 0xA0);
  put32(off + 4, 0x50);
  r[off + 8] = 1;
  r[off + 9] = 4;
  put16(off + 0x0A, 0x40);
  // Last VCN 127 and sizes of 65536 match 128 clusters of 512 bytes.
  put64(off + 0x18, 127);
  put16(off + 0x20, 0x48);
  put64(off + 0x28, 65536);
  put64(off + 0x30, 65536);
  std::memcpy(&r[off + 0x40], name, 8);
  // Header 0x22 means a two-byte length (0x0080 = 128) and a two-byte offset (0x0100), then a zero
  // terminator.
  const uint8_t runs[] = {0x22, 0x80, 0x00, 0x00, 0x01, 0x00};
  std::memcpy(&r[off + 0x48], runs, sizeof runs);
  off += 0x50;
  put32(off, 0xFFFFFFFF);
  // The bytes in use end 8 bytes past the start of the end marker.
  put32(0x18, static_cast<uint32_t>(off + 8));
  for (uint32_t flags : {0x0Bu, 0x2Bu}) {
    std::unique_ptr<TFileRecord> rec(TFileRecord::CreateFromMem(r.data(), 1024, fv.Volume.get(), -1, flags));
    // The entries are read only when the root was parsed; the allocation attribute is set up again
    // before that.
    if (rec->IndexRoot) {
      rec->ReInitAllNonResidentAttr(true);
      for (auto* e : rec->IndexRoot->EntryList) (void)e->Name.size();
    }
  }
  return 0;
}
