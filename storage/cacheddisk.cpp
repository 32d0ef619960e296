#include "storage/cacheddisk.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/utils.h"

using enum TLogLevel;


TCachedDisk::TCachedDisk(TDisk* source, int64_t cacheSize, int64_t readAheadSize, const char* className)
    : TDisk(className) {
  FInnerDisk = source;
  FBlockSize = source->GetBlockSize();
  FBlockShift = source->GetBlockShift();
  FBlockMask = source->GetBlockMask();
  FBlockCount = source->GetBlockCount();
  blocksPerRead = static_cast<uint32_t>(std::max<int64_t>(1, readAheadSize / FBlockSize));
  FLineBytes = static_cast<uint64_t>(blocksPerRead) * FBlockSize;
  // Two lines at least: a miss must find a victim, and the line locked by getOfsData must survive it.
  cacheLines = std::max<int64_t>(2, cacheSize / static_cast<int64_t>(FLineBytes));
  LogFmt(INFO, "created - cacheSize=%d, readAheadSize=%d => cacheLines=%d, blocksPerRead=%d", cacheSize,
         readAheadSize, cacheLines, blocksPerRead);
}

TCachedDisk::~TCachedDisk() {
  Log(INFO, "freeing cache");
  FreeLines();
  Log(INFO, "Destroy done");
  // The source is not owned; TDisk's destructor must not reach it.
  FInnerDisk = nullptr;
}

void TCachedDisk::FreeLines() {
  FLineMap.ForEach([](const int64_t&, uint8_t*& buf) { FreeMemPageAligned(buf); });
  FLineMap.Clear();
  FLRU.clear();
  FLastLineBuf = nullptr;
}

uint8_t* TCachedDisk::GetBlockPtr(int64_t block) {
  std::lock_guard<std::mutex> guard(FCacheLock);
  return GetBlockPtrUnlocked(block);
}

uint8_t* TCachedDisk::GetBlockPtrUnlocked(int64_t block) {
  if (block < 0 || block >= FBlockCount) return nullptr;
  const int64_t line = block / blocksPerRead;
  const uint64_t inLine = static_cast<uint64_t>(block % blocksPerRead) * FBlockSize;
  if (FLastLineBuf && FLastLine == line) return FLastLineBuf + inLine;

  uint8_t* buf = nullptr;
  if (uint8_t** found = FLineMap.Find(line)) {
    buf = *found;
    auto it = std::find(FLRU.begin(), FLRU.end(), line);
    if (it != FLRU.end()) FLRU.erase(it);
    FLRU.push_back(line);
  } else {
    if (static_cast<int64_t>(FLineMap.Count()) < cacheLines) {
      LogFmt(INFO, "cache not full - filling cache (cacheLine=%d, cacheMapSize=%d)", line, FLineMap.Count());
      buf = static_cast<uint8_t*>(GetMemPageAligned(FLineBytes));
      if (!buf) {
        Log(ERROR, "error: memory allocation error (getmempagealigned)!");
        return nullptr;
      }
    } else {
      auto victim = std::find_if(FLRU.begin(), FLRU.end(), [this](int64_t l) { return l != FLockedLine; });
      if (victim == FLRU.end()) {
        Log(ERROR, "!! ERROR !! Cache is completely locked!");
        victim = FLRU.begin();
      }
      const int64_t victimLine = *victim;
      buf = FLineMap.Get(victimLine);
      FLineMap.Remove(victimLine);
      FLRU.erase(victim);
      if (FLastLineBuf == buf) FLastLineBuf = nullptr;
    }
    const int64_t firstBlock = line * blocksPerRead;
    int64_t count = blocksPerRead;
    if (firstBlock + count > FBlockCount) {
      Log(WARNING, "limiting cache reading by disk size");
      count = FBlockCount - firstBlock;
    }
    // A source read that gives up leaves the rest of the buffer unwritten; a reused buffer would then
    // serve another region's bytes as this line's data.
    std::memset(buf, 0, FLineBytes);
    FInnerDisk->readBlocks(firstBlock, static_cast<uint32_t>(count), buf);
    FLineMap.Put(line, buf);
    FLRU.push_back(line);
  }
  FLastLine = line;
  FLastLineBuf = buf;
  return buf + inLine;
}

bool TCachedDisk::readBlocks(int64_t first, uint32_t count, void* buffer) {
  std::lock_guard<std::mutex> guard(FCacheLock);
  if (first < 0 || static_cast<uint64_t>(first) + count > static_cast<uint64_t>(FBlockCount)) return false;
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t block = first;
  uint32_t left = count;
  while (left > 0) {
    const uint32_t inLine = static_cast<uint32_t>(blocksPerRead - block % blocksPerRead);
    const uint32_t n = std::min(left, inLine);
    uint8_t* src = GetBlockPtrUnlocked(block);
    if (!src) return false;
    const uint64_t bytes = static_cast<uint64_t>(n) * FBlockSize;
    std::memcpy(out, src, bytes);
    out += bytes;
    block += n;
    left -= n;
  }
  return true;
}

bool TCachedDisk::read(int64_t offset, uint32_t size, void* buffer) {
  if (!buffer) {
    Log(ERROR, "CachedDisk::read parameter mismatch");
    return false;
  }
  std::lock_guard<std::mutex> guard(FCacheLock);
  const uint64_t diskBytes = static_cast<uint64_t>(FBlockCount) * FBlockSize;
  if (size > kMaxReadSize || offset < 0 || static_cast<uint64_t>(offset) + size > diskBytes) return false;
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t block = offset >> FBlockShift;
  uint32_t pos = static_cast<uint32_t>(offset & FBlockMask);
  uint32_t left = size;
  while (left > 0) {
    uint8_t* src = GetBlockPtrUnlocked(block);
    if (!src) return false;
    const uint32_t n = std::min(left, FBlockSize - pos);
    std::memcpy(out, src + pos, n);
    out += n;
    left -= n;
    pos = 0;
    ++block;
  }
  return true;
}

bool TCachedDisk::getOfsData(int64_t offset, uint32_t count, TDataBlock& dataBlock) {
  std::lock_guard<std::mutex> guard(FCacheLock);
  const uint64_t diskBytes = static_cast<uint64_t>(FBlockCount) * FBlockSize;
  if (count > kMaxReadSize || offset < 0 || static_cast<uint64_t>(offset) + count > diskBytes) {
    LogFmt(ERROR, "getOfsData: incorrect parameters (ofs=%d, cnt=%d)", offset, count);
    return false;
  }
  const int64_t firstLine = (offset >> FBlockShift) / blocksPerRead;
  const int64_t lastByte = offset + (count > 0 ? count - 1 : 0);
  const int64_t lastLine = (lastByte >> FBlockShift) / blocksPerRead;
  if (firstLine == lastLine) {
    uint8_t* p = GetBlockPtrUnlocked(offset >> FBlockShift);
    if (!p) return false;
    dataBlock.setPtr(p + (offset & FBlockMask), 1, static_cast<int32_t>(count));
    FLockedLine = firstLine;
    return true;
  }
  // A block that refers to a cache line must never be written into: give it memory of its own.
  if (!dataBlock.ownsData() || dataBlock.getSize() != count || !dataBlock.data()) {
    if (!dataBlock.alloc(1, static_cast<int32_t>(count))) return false;
  }
  FLockedLine = -1;
  int64_t pos = offset;
  uint32_t left = count;
  int64_t written = 0;
  while (left > 0) {
    const int64_t block = pos >> FBlockShift;
    const uint64_t lineEnd = static_cast<uint64_t>(block / blocksPerRead + 1) * FLineBytes;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, lineEnd - static_cast<uint64_t>(pos)));
    uint8_t* p = GetBlockPtrUnlocked(block);
    if (!p) return false;
    if (!dataBlock.initWithData(p + (pos & FBlockMask), written, 1, static_cast<int32_t>(n))) return false;
    written += n;
    pos += n;
    left -= n;
  }
  return true;
}

bool TCachedDisk::writeBlocks(int64_t first, uint32_t count, const void* buffer) {
  // Held across the write, so that no reader refills a line with the old bytes meanwhile.
  std::lock_guard<std::mutex> guard(FCacheLock);
  if (first < 0 || static_cast<uint64_t>(first) + count > static_cast<uint64_t>(FBlockCount)) return false;
  Log(INFO, "invalidate");
  FreeLines();
  return FInnerDisk->writeBlocks(first, count, buffer);
}

void TCachedDisk::invalidate() {
  std::lock_guard<std::mutex> guard(FCacheLock);
  Log(INFO, "invalidate");
  FreeLines();
}

bool TCachedDisk::openImpl(bool) { return false; }
void TCachedDisk::closeImpl() {}
bool TCachedDisk::readBlocksImpl(int64_t first, uint32_t count, void* buffer) {
  return FInnerDisk->readBlocksImpl(first, count, buffer);
}
bool TCachedDisk::writeBlocksImpl(int64_t first, uint32_t count, const void* buffer) {
  return FInnerDisk->writeBlocksImpl(first, count, buffer);
}
