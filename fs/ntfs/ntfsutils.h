#pragma once
// Small helpers of the NTFS reader: range checks, boot-sector and metafile tests, fixups and the
// per-thread scratch buffers.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/byteorder.h"

// True when p and base are set and [p, p + len) lies inside [base, base + size).
bool PCheck(const void* p, int64_t len, const void* base, int64_t size);
// off + len inside size, tested without forming a pointer past the buffer.
inline bool InRange(uint64_t off, uint64_t len, uint64_t size) { return off <= size && len <= size - off; }

bool IsNTFSBootSector(const uint8_t* sector);
bool IsNTFSMetafileName(const std::string& name);
extern const char* const NTFSMetafileNames[18];

// Whether size bytes at p begin the body of an attribute list: its first entry names the base record's
// $STANDARD_INFORMATION (VCN 0, no name), the next one an attribute of a later type. ref gets the base
// record's reference (MFT number and sequence number).
bool IsAttrListBodyStart(const uint8_t* p, size_t size, uint64_t& ref);

// Applies the update sequence of a FILE record or INDX block of size bytes; answers whether it was applied.
bool ApplyNTFSFixups(uint8_t* block, uint32_t size);

constexpr uint32_t kNTFSWorkBufSize = 4194304;
constexpr uint32_t kNTFSSmallWorkBufSize = 65536;

// A scratch buffer of the calling thread, taken from a per-thread pool so that nested reads (an
// attribute-list read inside a data read) never share one.
class TNTFSScratch {
public:
  explicit TNTFSScratch(size_t minSize);
  ~TNTFSScratch();
  TNTFSScratch(const TNTFSScratch&) = delete;
  TNTFSScratch& operator=(const TNTFSScratch&) = delete;
  uint8_t* data() { return FBuf.data(); }
  size_t size() const { return FBuf.size(); }

private:
  std::vector<uint8_t> FBuf;
};

inline int64_t MftNoOfRef(uint64_t ref) { return static_cast<int64_t>(ref & 0xFFFFFFFFFFFFull); }
