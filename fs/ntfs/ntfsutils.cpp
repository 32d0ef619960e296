/*
 * Byte-level checks that the NTFS reader runs on raw sectors and records, plus a per-thread buffer
 * pool. TNTFSScratch takes a buffer out of the calling thread's pool when it is built and puts it
 * back when it is destroyed. A buffer therefore belongs to one object at a time, even when reads
 * nest.
 */
#include "fs/ntfs/ntfsutils.h"

#include <algorithm>

const char* const NTFSMetafileNames[18] = {"$MFT",    "$MFTMirr", "$LogFile", "$Volume", "$AttrDef", ".",
                                           "$Bitmap", "$Boot",    "$BadClus", "$Secure", "$UpCase",  "$Extend",
                                           "$Quota",  "$ObjId",   "$Reparse", "$RmMetadata", "$Repair", "$Tops"};

bool PCheck(const void* p, int64_t len, const void* base, int64_t size) {
  if (!p || !base || len < 0 || size < 0) return false;
  const auto pp = reinterpret_cast<uintptr_t>(p);
  const auto bb = reinterpret_cast<uintptr_t>(base);
  // Subtracting only after pp >= bb keeps the offset from wrapping, and InRange then tests offset
  // plus length without overflow.
  if (pp < bb) return false;
  return InRange(pp - bb, static_cast<uint64_t>(len), static_cast<uint64_t>(size));
}

bool IsNTFSBootSector(const uint8_t* s) {
  if (!s) return false;
  if (s[510] != 0x55 || s[511] != 0xAA || s[0] != 0xEB) return false;
  const uint16_t bps = LE16(s + 11);
  if (bps != 512 && bps != 1024 && bps != 2048 && bps != 4096 && bps != 8192) return false;
  return std::memcmp(s + 3, "NTFS    ", 8) == 0;
}

static std::string LowerAsciiName(const std::string& s) {
  std::string r = s;
  for (auto& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

bool IsNTFSMetafileName(const std::string& name) {
  if (name.empty() || (name[0] != '$' && name[0] != '.')) return false;
  // Lower-cased copies of the names are built once, on the first call, so comparisons ignore ASCII
  // case only: "$MFT" and "$mft" both match.
  static const std::vector<std::string> lower = [] {
    std::vector<std::string> v;
    for (const char* n : NTFSMetafileNames) v.push_back(LowerAsciiName(n));
    return v;
  }();
  const std::string l = LowerAsciiName(name);
  // Any name that starts with $txf counts, whatever follows it.
  if (l.compare(0, 4, "$txf") == 0) return true;
  return std::find(lower.begin(), lower.end(), l) != lower.end();
}

bool ApplyNTFSFixups(uint8_t* block, uint32_t size) {
  if (!block || size < 8) return false;
  const uint32_t usa = LE16(block + 4);
  // The count read from offset 6 includes the sequence number itself, so n - 1 sectors are
  // patched. It is capped at size / 512 + 1; for example, a 1024-byte record allows at most 3.
  const uint32_t n = std::min<uint32_t>(LE16(block + 6), size / 512 + 1);
  // The array of n two-byte entries must lie wholly inside the block.
  if (n < 1 || !InRange(usa, 2ull * n, size)) return false;
  // Entry i is written over the last two bytes of sector i.
  for (uint32_t i = 1; i < n; ++i) std::memcpy(block + 512 * i - 2, block + usa + 2 * i, 2);
  return true;
}

namespace {
thread_local std::vector<std::vector<uint8_t>> ScratchPool;
}

TNTFSScratch::TNTFSScratch(size_t minSize) {
  // Take the smallest pooled buffer that is big enough, else grow the largest one.
  auto& pool = ScratchPool;
  size_t best = pool.size();
  for (size_t i = 0; i < pool.size(); ++i)
    if (pool[i].size() >= minSize && (best == pool.size() || pool[i].size() < pool[best].size())) best = i;
  // When no pooled buffer is big enough, the last one in the pool is taken and grown below.
  if (best == pool.size() && !pool.empty()) best = pool.size() - 1;
  if (best < pool.size()) {
    FBuf.swap(pool[best]);
    pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(best));
  }
  if (FBuf.size() < minSize) FBuf.resize(minSize);
}

TNTFSScratch::~TNTFSScratch() {
  // Keep a few buffers per thread; the 4 MiB list buffer is the largest one kept.
  if (ScratchPool.size() < 4 && FBuf.size() <= kNTFSWorkBufSize) ScratchPool.push_back(std::move(FBuf));
}

bool IsAttrListBodyStart(const uint8_t* p, size_t size, uint64_t& ref) {
  if (!p || size < 0x28) return false;
  // The first entry must have type 0x10, length 0x20, a name length of 0, name offset 0x1A and
  // starting VCN 0.
  if (LE32(p) != 0x10 || LE16(p + 4) != 0x20 || p[6] != 0 || p[7] != 0x1A || LE64(p + 8) != 0) return false;
  const uint32_t nextType = LE32(p + 0x20), nextLen = LE16(p + 0x24);
  // The second entry's type must be a multiple of 0x10 above 0x10 and up to 0x100, and its length
  // a multiple of 8 between 0x20 and 0x220.
  if (nextType <= 0x10 || nextType > 0x100 || nextType % 0x10 != 0 || nextLen < 0x20 || nextLen > 0x220 || nextLen % 8)
    return false;
  ref = LE64(p + 0x10);
  // The low 48 bits are the MFT number, and record 0 is refused as a base record.
  return MftNoOfRef(ref) != 0;
}
