/*
 * Reads a TDisk as a byte stream: the disk is opened for reading on construction and closed on
 * destruction, so the two calls pair up. Read turns the position kept here into block or byte
 * reads of the disk, and Seek moves that position within the disk's size.
 */
#include "storage/diskstream.h"

#include <algorithm>

TDiskStream::TDiskStream(TDisk* disk, const char* className) : TStream(className), FDisk(disk) { FDisk->open(false); }

TDiskStream::~TDiskStream() { FDisk->close(); }

int32_t TDiskStream::Read(void* buffer, int32_t count) {
  const int64_t size = FDisk->GetSize();
  if (count <= 0 || FPosition < 0 || FPosition >= size) return 0;
  const int64_t n = std::min<int64_t>(count, size - FPosition);
  const uint32_t mask = FDisk->GetBlockMask();
  bool ok;
  // Whole blocks are read only when both the position and the length are block-aligned: with mask
  // 511, position 1024 and 4096 bytes read 8 blocks from block 2.
  if ((n & mask) == 0 && (FPosition & mask) == 0) {
    const uint32_t shift = FDisk->GetBlockShift();
    ok = FDisk->readBlocks(FPosition >> shift, static_cast<uint32_t>(n >> shift), buffer);
  } else {
    ok = FDisk->read(FPosition, static_cast<uint32_t>(n), buffer);
  }
  if (!ok) return 0;
  FPosition += n;
  return static_cast<int32_t>(n);
}

int32_t TDiskStream::Write(const void*, int32_t) { return 0; }

int64_t TDiskStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int64_t size = FDisk->GetSize();
  int64_t base = 0;
  if (origin == TSeekOrigin::soCurrent) base = FPosition;
  if (origin == TSeekOrigin::soEnd) base = size;
  // Offsets near the Int64 limits would overflow the sum.
  if ((offset > 0 && base > INT64_MAX - offset) || (offset < 0 && base < INT64_MIN - offset)) return FPosition;
  const int64_t target = base + offset;
  if (target >= 0 && target <= size) FPosition = target;
  return FPosition;
}

void TDiskStream::SetSize(int64_t) {}
