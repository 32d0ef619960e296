/*
 * Manages one buffer of memcount elements of memsize bytes each. alloc and realloc make memory the
 * block owns, and setPtr adopts memory it does not own. FOwnsData alone decides whether dealloc
 * frees the buffer or only forgets it. alloc and setPtr call dealloc first, so an earlier owned
 * buffer is released before it is replaced.
 */
#include "core/datablock.h"

#include <cstdlib>
#include <cstring>

namespace {
constexpr int32_t kMaxDimension = 0x800000;
}

TDataBlock::TDataBlock(const char* className) : TBaseObject(className) {}

TDataBlock::~TDataBlock() { dealloc(); }

// Both dimensions must lie in 0..kMaxDimension. realloc and setPtr log a size out of that range
// but still go on unless it is negative.
bool TDataBlock::SizesValid(int32_t memsize, int32_t memcount) {
  return memsize >= 0 && memcount >= 0 && memsize <= kMaxDimension && memcount <= kMaxDimension;
}

bool TDataBlock::alloc(int32_t memsize, int32_t memcount) {
  dealloc();
  if (memsize < 0 || memcount < 0) {
    LogFmt(TLogLevel::ERROR, "alloc failed");
    return false;
  }
  // The product is taken in 64 bits so two large 32-bit dimensions cannot overflow. A zero product
  // asks for one byte, so success never leaves a null pointer.
  int64_t bytes = static_cast<int64_t>(memsize) * memcount;
  FData = std::malloc(bytes > 0 ? static_cast<size_t>(bytes) : 1);
  if (!FData) {
    Log(TLogLevel::ERROR, "alloc failed");
    return false;
  }
  FMemSize = memsize;
  FMemCount = memcount;
  FOwnsData = true;
  return true;
}

bool TDataBlock::realloc(int32_t memsize, int32_t memcount) {
  if (!SizesValid(memsize, memcount)) {
    LogFmt(TLogLevel::ERROR, "realloc: incorrect parameters! (memsize=%d, memcount=%d)", memsize, memcount);
    // A negative size would become a huge unsigned one.
    if (memsize < 0 || memcount < 0) return false;
  }
  // Adopted or absent memory is never handed to std::realloc. A fresh owned block is made instead,
  // and the old contents are not copied.
  if (!FOwnsData) return alloc(memsize, memcount);
  int64_t bytes = static_cast<int64_t>(memsize) * memcount;
  void* p = std::realloc(FData, bytes > 0 ? static_cast<size_t>(bytes) : 1);
  // On failure the old block and its sizes stay as they were, because std::realloc leaves the
  // original allocation valid.
  if (!p) {
    Log(TLogLevel::ERROR, "realloc failed");
    return false;
  }
  FData = p;
  FMemSize = memsize;
  FMemCount = memcount;
  return true;
}

void TDataBlock::dealloc() {
  if (FOwnsData) std::free(FData);
  FData = nullptr;
  FMemCount = 0;
  FMemSize = 0;
  FOwnsData = false;
}

bool TDataBlock::setPtr(void* data, int32_t memsize, int32_t memcount) {
  if (!data || !SizesValid(memsize, memcount)) {
    LogFmt(TLogLevel::ERROR, "setPtr: incorrect parameters! (memsize=%d, memcount=%d, ptr=%s)", memsize, memcount,
           AddressHex(data));
    if (memsize < 0 || memcount < 0) return false;
  }
  dealloc();
  FData = data;
  FMemSize = memsize;
  FMemCount = memcount;
  FOwnsData = false;
  return true;
}

bool TDataBlock::initWithData(const void* source, int64_t offset, int32_t msize, int32_t mcount) {
  // For example, with a block of 100 elements of 4 bytes, msize 0 and mcount 10 copy 40 bytes.
  // Offset 360 fits exactly, while offset 380 fails because 380+40 > 400.
  if (msize == 0) msize = FMemSize;
  if (mcount == 0) mcount = FMemCount;
  int64_t bytes = static_cast<int64_t>(msize) * mcount;
  // The offset counts bytes, not elements, and the whole copy must stay inside getSize().
  if (offset < 0 || msize < 0 || mcount < 0 || !FData || offset + bytes > getSize()) {
    LogFmt(TLogLevel::ERROR, "initWithData: data does not fit (msize=%d, mcount=%d, offset=%d, size=%d)", msize, mcount,
           offset, getSize());
    return false;
  }
  if (bytes > 0) std::memcpy(data() + offset, source, static_cast<size_t>(bytes));
  return true;
}
