#include "storage/cacheddisk.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <thread>

#include "core/utils.h"

using enum TLogLevel;

thread_local bool ReadsOnce = false;

// Reads one line with one source request. What the source leaves unwritten (after giving up, or past
// the disk's end) reads as zeros, without clearing the whole buffer before every read. Answers the
// blocks of the line (from its start) that hold zeros instead of the disk's bytes; a fill the source's
// own reads do not place counts for the whole line.
static std::vector<uint32_t> ReadLine(TDisk* source, int64_t first, uint32_t count, uint8_t* buf,
                                      uint64_t lineBytes, uint32_t blockSize) {
  const uint64_t filledBefore = ReadBlocksFilled;
  std::vector<TReadFillRange> ranges;
  const TDisk* const outerOwner = ReadFillOwner;  // a cache read through by another cache
  std::vector<TReadFillRange>* const outerRanges = ReadFillRanges;
  ReadFillOwner = source;
  ReadFillRanges = &ranges;
  LastReadBlocksWritten = kReadBlocksUnknown;
  uint32_t good = count;
  if (!source->readBlocks(first, count, buf))
    good = LastReadBlocksWritten == kReadBlocksUnknown ? 0 : std::min(LastReadBlocksWritten, count);
  ReadFillOwner = outerOwner;
  ReadFillRanges = outerRanges;
  std::vector<uint32_t> filled;
  if (ReadBlocksFilled != filledBefore) {
    uint64_t placed = 0;
    for (const TReadFillRange& r : ranges) {
      placed += static_cast<uint64_t>(r.last - r.first + 1);
      for (int64_t b = std::max(r.first, first); b <= r.last && b < first + good; ++b)
        filled.push_back(static_cast<uint32_t>(b - first));
    }
    if (placed != ReadBlocksFilled - filledBefore) {
      filled.clear();
      for (uint32_t i = 0; i < good; ++i) filled.push_back(i);
    }
  }
  // The line's own hand-outs count its zeros, not this read.
  ReadBlocksFilled = filledBefore;
  for (uint32_t i = good; i < count; ++i) filled.push_back(i);
  const uint64_t written = static_cast<uint64_t>(good) * blockSize;
  if (written < lineBytes) std::memset(buf + written, 0, static_cast<size_t>(lineBytes - written));
  return filled;
}

// The buffers of a cache's lines, made once and handed round: a line read anew takes one a line let go
// gave back. Not cleared: a line's read fills it and zeroes what it did not read. Guarded by a lock of its
// own, as the read-ahead thread takes buffers too.
class TLinePool {
public:
  explicit TLinePool(uint64_t bytes) : FBytes(bytes) {}
  ~TLinePool() {
    for (uint8_t* b : FSpare) FreeMemPageAligned(b);
  }
  TLinePool(const TLinePool&) = delete;
  TLinePool& operator=(const TLinePool&) = delete;

  // A buffer of Bytes(), or nullptr when the memory is not there.
  uint8_t* Take() {
    {
      std::lock_guard<std::mutex> lk(FLock);
      if (!FSpare.empty()) {
        uint8_t* b = FSpare.back();
        FSpare.pop_back();
        return b;
      }
    }
    return static_cast<uint8_t*>(GetMemPageAligned(FBytes, false));
  }
  void Give(uint8_t* buf) {
    if (!buf) return;
    std::lock_guard<std::mutex> lk(FLock);
    FSpare.push_back(buf);
  }
  // Frees the spare buffers beyond keep.
  void Trim(size_t keep) {
    std::vector<uint8_t*> freed;
    {
      std::lock_guard<std::mutex> lk(FLock);
      while (FSpare.size() > keep) {
        freed.push_back(FSpare.back());
        FSpare.pop_back();
      }
    }
    for (uint8_t* b : freed) FreeMemPageAligned(b);
  }
  uint64_t Bytes() const { return FBytes; }

private:
  const uint64_t FBytes;
  std::mutex FLock;
  std::vector<uint8_t*> FSpare;
};

// Reads the lines after the scan position on a thread of its own, one source request per line as a
// cache miss makes it. The cache adopts a line when it is asked for; lines that were skipped are
// dropped. Tails are filled by the cache when a window first reaches into them: the reading thread is
// the slower of the two, so the copy costs less on the scan's own thread.
// A line that did not read whole holds the reading there until a line past it is asked for: the scan
// judges it first (a bad area, or a disk that stopped answering, whose every read may take the device's
// whole time-out), so what is tried past a failing line never depends on how far ahead the thread got.
class TLineReadAhead {
public:
  TLineReadAhead(TDisk* source, uint32_t blocksPerRead, uint32_t blockSize, int64_t blockCount, uint64_t lineBytes,
                 TLinePool& pool, std::atomic<uint64_t>& serials)
      : FSource(source),
        FBlocksPerRead(blocksPerRead),
        FBlockSize(blockSize),
        FBlockCount(blockCount),
        FLineBytes(lineBytes),
        FPool(pool),
        FLineCount((blockCount + blocksPerRead - 1) / blocksPerRead),
        FLimit(FLineCount),
        FDepth(static_cast<size_t>(std::clamp<uint64_t>(kAheadBytes / lineBytes, 2, 64))),
        FSerials(serials) {
    FThread = std::thread([this] { Run(); });
  }

  ~TLineReadAhead() {
    {
      std::lock_guard<std::mutex> lk(FLock);
      FStop = true;
      ++FGen;
      FWork.notify_one();
    }
    FThread.join();
    for (auto& r : FReady) FPool.Give(r.data.buf);
    for (uint8_t* b : FFree) FPool.Give(b);
  }

  // Hands over a line read ahead, waiting while it is still being read. False when it is not on its way.
  bool Take(int64_t line, TCachedDisk::TLine& out) {
    std::unique_lock<std::mutex> lk(FLock);
    for (;;) {
      for (auto it = FReady.begin(); it != FReady.end(); ++it) {
        if (it->line != line) continue;
        out = it->data;
        FReady.erase(it);
        ReleaseHoldUnlocked(line);
        // Woken in batches: one wake-up per line would cost more than the line's read.
        if (FReady.size() <= FDepth / 2) WakeUnlocked();
        return true;
      }
      const bool coming = (FInFlight == line && FInFlightGen == FGen) || (FActive && FNext == line && line < FLimit);
      if (!coming) return false;
      ReleaseHoldUnlocked(line);
      FWanted = line;
      WakeUnlocked();
      ++FWaiters;
      FDone.wait(lk);
      --FWaiters;
      FWanted = -1;
    }
  }

  // The scan reads line `line` now (held: the cache has it): keep the lines after it coming. failed: the
  // line was read by the asking thread and did not read whole: nothing past it is read until asked for.
  void Steer(int64_t line, bool held, bool failed = false) {
    std::lock_guard<std::mutex> lk(FLock);
    while (!FReady.empty() && FReady.front().line < line) {
      FFree.push_back(FReady.front().data.buf);
      FReady.pop_front();
    }
    const int64_t want = held ? line + 1 : line;
    if (failed)
      FHoldAfter = std::max(FHoldAfter, line);
    else
      ReleaseHoldUnlocked(want);
    int64_t lowest = FNext;
    if (FInFlightGen == FGen && FInFlight >= 0) lowest = std::min(lowest, FInFlight);
    if (!FReady.empty()) lowest = std::min(lowest, FReady.front().line);
    if (FActive && want >= lowest && want <= FNext) return;
    ++FGen;
    for (auto& r : FReady) FFree.push_back(r.data.buf);
    FReady.clear();
    FNext = want;
    FActive = true;
    WakeUnlocked();
  }

  void SetLimit(int64_t lines) {
    std::lock_guard<std::mutex> lk(FLock);
    FLimit = std::min(lines, FLineCount);
    WakeUnlocked();
  }

  // Forgets every line read ahead and waits for a read in flight, so nothing read before a write is
  // handed out after it.
  void Discard() {
    std::unique_lock<std::mutex> lk(FLock);
    ++FGen;
    FActive = false;
    FHoldAfter = -1;
    for (auto& r : FReady) FFree.push_back(r.data.buf);
    FReady.clear();
    ++FWaiters;
    FDone.wait(lk, [this] { return FInFlight < 0; });
    --FWaiters;
  }

  // Whether it reads nothing until the scan takes or asks for a line: every line it may read now is read,
  // or it sleeps, not woken, with room it is woken for only in batches.
  bool Idle() {
    std::lock_guard<std::mutex> lk(FLock);
    return FInFlight < 0 && (FSleeping ? !FWakeSent : !MoreUnlocked());
  }

  // Whether Take would hand the line over: read ahead, or on its way.
  bool Coming(int64_t line) {
    std::lock_guard<std::mutex> lk(FLock);
    for (const TReady& r : FReady)
      if (r.line == line) return true;
    return (FInFlight == line && FInFlightGen == FGen) || (FActive && FNext == line && line < FLimit);
  }

  // Kept for the next line: a buffer is only made when none is free, so their number stays bounded by
  // the cache's lines, the depth and the read in flight.
  void Give(uint8_t* buf) {
    std::lock_guard<std::mutex> lk(FLock);
    FFree.push_back(buf);
  }

private:
  static constexpr uint64_t kAheadBytes = 8 << 20;


  struct TReady {
    int64_t line;
    TCachedDisk::TLine data;
  };

  // Whether there is a line to read now.
  bool MoreUnlocked() const {
    const bool more = FActive && FNext < FLimit && (FHoldAfter < 0 || FNext <= FHoldAfter);
    // Someone waits for a line on its way: read on past the depth until it can be handed over.
    const bool room = FReady.size() < FDepth || FWanted >= 0;
    return more && room;
  }

  // A line past the one held at is asked for: the scan has judged that one.
  void ReleaseHoldUnlocked(int64_t line) {
    if (FHoldAfter < 0 || line <= FHoldAfter) return;
    FHoldAfter = -1;
    WakeUnlocked();
  }

  void WakeUnlocked() {
    if (!FSleeping) return;
    FWakeSent = true;
    FWork.notify_one();
  }

  void Run() {
    std::unique_lock<std::mutex> lk(FLock);
    while (!FStop) {
      if (!MoreUnlocked()) {
        FSleeping = true;
        FWork.wait(lk);
        FSleeping = false;
        FWakeSent = false;
        continue;
      }
      const int64_t line = FNext++;
      const uint64_t gen = FGen;
      FInFlight = line;
      FInFlightGen = gen;
      uint8_t* buf = nullptr;
      if (!FFree.empty()) {
        buf = FFree.back();
        FFree.pop_back();
      }
      lk.unlock();
      if (!buf) buf = FPool.Take();
      uint64_t serial = 0;
      std::vector<uint32_t> filled;
      if (buf) {
        const int64_t first = line * FBlocksPerRead;
        const int64_t count = std::min<int64_t>(FBlocksPerRead, FBlockCount - first);
        filled = ReadLine(FSource, first, static_cast<uint32_t>(count), buf, FLineBytes, FBlockSize);
        serial = ++FSerials;
      }
      lk.lock();
      FInFlight = -1;
      if (!buf)
        FActive = false;  // out of memory: the cache reads for itself from here on
      else if (gen != FGen)
        FFree.push_back(buf);
      else {
        if (!filled.empty()) FHoldAfter = std::max(FHoldAfter, line);
        FReady.push_back({line, {buf, serial, 0, std::move(filled)}});
      }
      if (FWaiters > 0) FDone.notify_all();
    }
  }

  TDisk* const FSource;
  const uint32_t FBlocksPerRead;
  const uint32_t FBlockSize;
  const int64_t FBlockCount;
  const uint64_t FLineBytes;
  TLinePool& FPool;
  const int64_t FLineCount;

  std::mutex FLock;
  std::condition_variable FWork;  // the thread waits for room or a new position
  std::condition_variable FDone;  // a line was read or dropped
  int FWaiters = 0;
  bool FStop = false;
  bool FActive = false;
  bool FSleeping = false;
  bool FWakeSent = false;  // woken, not yet running
  uint64_t FGen = 0;
  int64_t FNext = 0;
  int64_t FLimit;
  const size_t FDepth;
  std::deque<TReady> FReady;
  int64_t FInFlight = -1;
  uint64_t FInFlightGen = 0;
  int64_t FWanted = -1;
  // No line past this one is read until one is asked for (-1: none held).
  int64_t FHoldAfter = -1;
  std::vector<uint8_t*> FFree;
  std::atomic<uint64_t>& FSerials;
  std::thread FThread;
};

TCachedDisk::TCachedDisk(TDisk* source, int64_t cacheSize, int64_t readAheadSize, const char* className)
    : TDisk(className) {
  FInnerDisk = source;
  FBlockSize = source->GetBlockSize();
  FBlockShift = source->GetBlockShift();
  FBlockMask = source->GetBlockMask();
  FBlockCount = source->GetBlockCount();
  blocksPerRead = static_cast<uint32_t>(std::max<int64_t>(1, readAheadSize / FBlockSize));
  FLineBytes = static_cast<uint64_t>(blocksPerRead) * FBlockSize;
  // Three lines at least: a miss must find a victim while the line locked by getOfsData and the line of
  // the scan's window survive it.
  cacheLines = std::max<int64_t>(3, cacheSize / static_cast<int64_t>(FLineBytes));
  FPool = std::make_unique<TLinePool>(FLineBytes);
  LogFmt(INFO, "created - cacheSize=%d, readAheadSize=%d => cacheLines=%d, blocksPerRead=%d", cacheSize,
         readAheadSize, cacheLines, blocksPerRead);
}

TCachedDisk::~TCachedDisk() {
  Log(INFO, "freeing cache");
  FAhead.reset();
  FreeLines();
  Log(INFO, "Destroy done");
  // The source is not owned; TDisk's destructor must not reach it.
  FInnerDisk = nullptr;
}

void TCachedDisk::FreeLines() {
  FHandOuts.fetch_add(1, std::memory_order_relaxed);
  FScanStamp.fetch_add(1, std::memory_order_release);
  FScanLine = -1;
  if (FAhead) FAhead->Discard();
  FSteeredLine = -1;
  FLineMap.ForEach([this](const int64_t&, TLine& l) { FPool->Give(l.buf); });
  FLineMap.Clear();
  FLRU.clear();
  FLastLineBuf = nullptr;
  FLastLineTailed = false;
  DropSlideUnlocked();
  // A write may have changed what the plans' pieces hold.
  ++FEmptied;
}

void TCachedDisk::ReleaseBuffer(uint8_t* buf) {
  if (FAhead)
    FAhead->Give(buf);
  else
    FPool->Give(buf);
}

void TCachedDisk::setLineTail(uint32_t bytes) {
  std::lock_guard<std::mutex> guard(FCacheLock);
  const uint64_t rounded = (static_cast<uint64_t>(bytes) + FBlockMask) & ~static_cast<uint64_t>(FBlockMask);
  const auto tail = static_cast<uint32_t>(std::min<uint64_t>(rounded, FLineBytes));
  if (tail == FTailBytes) return;
  const bool ahead = FAhead != nullptr;
  FAhead.reset();
  FreeLines();
  FTailBytes = tail;
  FPool = std::make_unique<TLinePool>(FLineBytes + FTailBytes);
  if (ahead) {
    FAhead = std::make_unique<TLineReadAhead>(FInnerDisk, blocksPerRead, FBlockSize, FBlockCount, FLineBytes,
                                              *FPool, FReadSerial);
    if (FAheadLimit >= 0) FAhead->SetLimit(FAheadLimit);
  }
}

void TCachedDisk::setScanWindow(uint32_t bytes) {
  const bool slide = bytes > FLineBytes;
  setLineTail(!slide && bytes > FBlockSize ? bytes : 0);
  std::lock_guard<std::mutex> guard(FCacheLock);
  const uint64_t lines = slide ? (bytes + FLineBytes - 1) / FLineBytes : 0;
  const uint64_t capacity = lines ? (2 * lines + 1) * FLineBytes : 0;
  if (capacity == FSlideCap) return;
  FSlideCap = capacity;
  FSlideWindow = lines * FLineBytes;
  DropSlideUnlocked();
  FScanStamp.fetch_add(1, std::memory_order_release);
}

void TCachedDisk::dropScanRun() {
  std::lock_guard<std::mutex> guard(FCacheLock);
  DropSlideUnlocked();
  FScanStamp.fetch_add(1, std::memory_order_release);
}

void TCachedDisk::DropSlideUnlocked() {
  FSlideOfs = FSlideEnd = 0;
  FSlide.reset();
}

void TCachedDisk::setReadAhead(bool on) {
  std::lock_guard<std::mutex> guard(FCacheLock);
  FSteeredLine = -1;
  FReadsHeld = true;
  if (!on) {
    FAhead.reset();
    FAheadLimit = -1;
    FKeptFrom = FKeptTo = -1;
    TrimKeptUnlocked();
    // The read-ahead's and the kept lines' buffers are let go; as many as the next scan reads ahead stay.
    FPool->Trim(static_cast<size_t>(std::clamp<uint64_t>(kAheadKeep / FLineBytes, 2, 64)));
    return;
  }
  if (!FAhead)
    FAhead = std::make_unique<TLineReadAhead>(FInnerDisk, blocksPerRead, FBlockSize, FBlockCount, FLineBytes,
                                              *FPool, FReadSerial);
}

bool TCachedDisk::readAheadIdle() {
  std::lock_guard<std::mutex> guard(FCacheLock);
  return !FAhead || FAhead->Idle();
}

void TCachedDisk::setReadAheadLimit(int64_t limit) {
  std::lock_guard<std::mutex> guard(FCacheLock);
  const int64_t lines = limit <= 0 ? 0 : static_cast<int64_t>((static_cast<uint64_t>(limit) - 1) / FLineBytes + 1);
  FAheadLimit = lines;
  if (FAhead) FAhead->SetLimit(lines);
}

void TCachedDisk::keepForRereads(int64_t from, int64_t to) {
  std::lock_guard<std::mutex> guard(FCacheLock);
  FKeptFrom = from < 0 || to < from ? -1 : from;
  FKeptTo = FKeptFrom < 0 ? -1 : to;
}

bool TCachedDisk::KeptUnlocked(int64_t line) const {
  if (FKeptFrom < 0) return false;
  const auto lineBytes = static_cast<int64_t>(FLineBytes);
  return line <= FKeptTo / lineBytes && line >= FKeptFrom / lineBytes;
}

void TCachedDisk::TrimKeptUnlocked() {
  while (static_cast<int64_t>(FLineMap.Count()) > cacheLines) {
    const auto victim =
        std::find_if(FLRU.begin(), FLRU.end(), [this](int64_t l) { return l != FLockedLine && l != FScanLine; });
    if (victim == FLRU.end()) return;
    uint8_t* buf = FLineMap.Get(*victim).buf;
    FLineMap.Remove(*victim);
    FLRU.erase(victim);
    if (FLastLineBuf == buf) FLastLineBuf = nullptr;
    FPool->Give(buf);
  }
}

uint8_t* TCachedDisk::GetBlockPtr(int64_t block) {
  std::lock_guard<std::mutex> guard(FCacheLock);
  return GetBlockPtrUnlocked(block);
}

uint8_t* TCachedDisk::GetBlockPtrUnlocked(int64_t block) {
  if (block < 0 || block >= FBlockCount) return nullptr;
  const int64_t line = block / blocksPerRead;
  const uint64_t inLine = static_cast<uint64_t>(block % blocksPerRead) * FBlockSize;
  // A line in the scan's run is never read again while it lies there: one copy of its bytes is served.
  if (uint8_t* slid = SlideLineUnlocked(line)) return slid + inLine;
  if (FLastLineBuf && FLastLine == line) return FLastLineBuf + inLine;

  uint8_t* buf = nullptr;
  bool tailed = false;
  if (TLine* found = FLineMap.Find(line)) {
    buf = found->buf;
    tailed = found->tailSerial != 0;
    auto it = std::find(FLRU.begin(), FLRU.end(), line);
    if (it != FLRU.end()) FLRU.erase(it);
    FLRU.push_back(line);
  } else {
    TLine fresh;
    const bool here = ReadsHereUnlocked(line);
    const bool early = !here && FAhead && FAhead->Take(line, fresh);
    const auto held = static_cast<int64_t>(FLineMap.Count());
    const auto replaceable = [this](int64_t l) { return l != FLockedLine && l != FScanLine; };
    auto victim = FLRU.end();
    bool grow = held < cacheLines;
    if (!grow && FKeptFrom < 0) {
      victim = std::find_if(FLRU.begin(), FLRU.end(), replaceable);
    } else if (!grow) {
      // The lines used last stay as in a cache of its own number of lines (a caller may still hold a block
      // of them); of the others the least used goes that is not kept for rereads. Where all are kept, more
      // lines up to the bound, then the least used.
      const auto older = FLRU.end() - std::min<int64_t>(cacheLines - 1, static_cast<int64_t>(FLRU.size()));
      victim = std::find_if(FLRU.begin(), older, [&](int64_t l) { return replaceable(l) && !KeptUnlocked(l); });
      if (victim == older) {
        victim = FLRU.end();
        if (held < std::max<int64_t>(cacheLines, kKeptBytes / static_cast<int64_t>(FLineBytes))) {
          grow = true;
        } else {
          victim = std::find_if(FLRU.begin(), FLRU.end(), replaceable);
        }
      }
    }
    if (grow) {
      LogFmt(INFO, "cache not full - filling cache (cacheLine=%d, cacheMapSize=%d)", line, FLineMap.Count());
      if (!early) {
        fresh.buf = FPool->Take();
        if (!fresh.buf) {
          Log(ERROR, "error: memory allocation error (getmempagealigned)!");
          return nullptr;
        }
      }
    } else {
      if (victim == FLRU.end()) {
        Log(ERROR, "!! ERROR !! Cache is completely locked!");
        victim = FLRU.begin();
      }
      const int64_t victimLine = *victim;
      uint8_t* victimBuf = FLineMap.Get(victimLine).buf;
      FLineMap.Remove(victimLine);
      FLRU.erase(victim);
      if (FLastLineBuf == victimBuf) FLastLineBuf = nullptr;
      if (early)
        ReleaseBuffer(victimBuf);
      else
        fresh.buf = victimBuf;
    }
    const int64_t firstBlock = line * blocksPerRead;
    int64_t count = blocksPerRead;
    if (firstBlock + count > FBlockCount) {
      Log(WARNING, "limiting cache reading by disk size");
      count = FBlockCount - firstBlock;
    }
    if (!early) {
      // A reused buffer must not serve another region's bytes where the source wrote nothing.
      fresh.filled = here ? ReadHereUnlocked(line, firstBlock, static_cast<uint32_t>(count), fresh.buf, FLineBytes)
                          : ReadLine(FInnerDisk, firstBlock, static_cast<uint32_t>(count), fresh.buf, FLineBytes, FBlockSize);
      fresh.serial = ++FReadSerial;
      fresh.tailSerial = 0;
    }
    buf = fresh.buf;
    tailed = fresh.tailSerial != 0;
    FHandOuts.fetch_add(1, std::memory_order_relaxed);
    FLineMap.Put(line, fresh);
    FLRU.push_back(line);
    // The tail of the line before holds this line's head only when it was copied from this very read.
    if (TLine* before = FLineMap.Find(line - 1); before && before->tailSerial != fresh.serial) before->tailSerial = 0;
  }
  FLastLine = line;
  FLastLineBuf = buf;
  FLastLineTailed = tailed;
  return buf + inLine;
}

uint8_t* TCachedDisk::SlideLineUnlocked(int64_t line) {
  if (FSlideEnd <= FSlideOfs) return nullptr;
  const int64_t start = line * static_cast<int64_t>(FLineBytes);
  if (start < FSlideOfs || start >= FSlideEnd) return nullptr;
  return FSlide.get() + (start - FSlideOfs);
}

bool TCachedDisk::ReadsHereUnlocked(int64_t line) { return FAhead && FReadsHeld && !FAhead->Coming(line); }

std::vector<uint32_t> TCachedDisk::ReadHereUnlocked(int64_t line, int64_t firstBlock, uint32_t count, uint8_t* buf,
                                                    uint64_t bytes) {
  if (FInnerDisk->readHeld(firstBlock, count, buf)) {
    const uint64_t read = static_cast<uint64_t>(count) * FBlockSize;
    if (read < bytes) std::memset(buf + read, 0, static_cast<size_t>(bytes - read));
    return {};
  }
  std::vector<uint32_t> filled = ReadLine(FInnerDisk, firstBlock, count, buf, bytes, FBlockSize);
  // Not held: the read-ahead reads the lines after this one, and all after them; none while this one's
  // failure is not judged.
  FReadsHeld = false;
  SteerAheadUnlocked(line, true, !filled.empty());
  return filled;
}

void TCachedDisk::SteerAheadUnlocked(int64_t line, bool held, bool failed) {
  // Lines the system holds are read where they are asked for; the read-ahead waits for one it does not.
  if (!FAhead || line == FSteeredLine || FReadsHeld) return;
  FSteeredLine = line;
  FAhead->Steer(line, held, failed);
}

bool TCachedDisk::GetSlideDataUnlocked(int64_t offset, uint32_t count, TDataBlock& dataBlock, TScanRun& run) {
  FHandOuts.fetch_add(1, std::memory_order_relaxed);
  run.ptr = nullptr;
  const int64_t diskBytes = FBlockCount * static_cast<int64_t>(FBlockSize);
  if (count > kMaxReadSize || offset < 0 || offset + static_cast<int64_t>(count) > diskBytes) {
    LogFmt(ERROR, "getOfsData: incorrect parameters (ofs=%d, cnt=%d)", offset, count);
    return false;
  }
  FLockedLine = -1;
  const auto lineBytes = static_cast<int64_t>(FLineBytes);
  const int64_t end = offset + std::max<int64_t>(count, 1);
  const int64_t from = offset / lineBytes * lineBytes;
  if (offset < FSlideOfs || end > FSlideEnd) {
    if (!FSlide) {
      // Not cleared: only bytes copied in are ever handed out.
      FSlide.reset(new (std::nothrow) uint8_t[FSlideCap]);
      if (!FSlide) {
        Log(ERROR, "error: memory allocation error (scan run)!");
        return false;
      }
    }
    // Whole lines up to the window's end at least.
    int64_t target = ((end - 1) / lineBytes + 1) * lineBytes;
    if (offset >= FSlideOfs && offset < FSlideEnd) {
      // The scan slides on: the lines from the window's first one on stay, and the run fills up, so that
      // the next windows need no cache call for at least a window's length.
      std::memmove(FSlide.get(), FSlide.get() + (from - FSlideOfs), static_cast<size_t>(FSlideEnd - from));
      FSlideOfs = from;
      int64_t full = from + static_cast<int64_t>(FSlideCap);
      if (FAheadLimit >= 0) full = std::min(full, FAheadLimit * lineBytes);
      target = std::max(target, full);
    } else {
      // A jump (a skip, the first window): only what the window needs, as a scan that skips may jump again.
      FSlideOfs = FSlideEnd = from;
    }
    FillSlideUnlocked(std::min(target, diskBytes));
  }
  uint8_t* p = FSlide.get() + (offset - FSlideOfs);
  dataBlock.setPtr(p, 1, static_cast<int32_t>(count));
  run = {p, offset, FSlideEnd, 0};
  return true;
}

void TCachedDisk::FillSlideUnlocked(int64_t target) {
  const auto lineBytes = static_cast<int64_t>(FLineBytes);
  bool steered = false;
  while (FSlideEnd < target) {
    const int64_t line = FSlideEnd / lineBytes;
    const int64_t firstBlock = line * blocksPerRead;
    const auto blocks = static_cast<uint32_t>(std::min<int64_t>(blocksPerRead, FBlockCount - firstBlock));
    const uint64_t bytes = static_cast<uint64_t>(blocks) * FBlockSize;
    uint8_t* to = FSlide.get() + (FSlideEnd - FSlideOfs);
    const TLine* cached = FLineMap.Find(line);
    if (!steered) {
      SteerAheadUnlocked(line, cached != nullptr);
      steered = true;
    }
    TLine early;
    if (cached) {
      std::memcpy(to, cached->buf, static_cast<size_t>(bytes));
    } else if (ReadsHereUnlocked(line)) {
      ReadHereUnlocked(line, firstBlock, blocks, to, bytes);
      ++FReadSerial;
      FHandOuts.fetch_add(1, std::memory_order_relaxed);
    } else if (FAhead && FAhead->Take(line, early)) {
      std::memcpy(to, early.buf, static_cast<size_t>(bytes));
      FAhead->Give(early.buf);
      FHandOuts.fetch_add(1, std::memory_order_relaxed);
    } else {
      // Straight into the run: the line is not kept twice.
      ReadLine(FInnerDisk, firstBlock, blocks, to, bytes, FBlockSize);
      ++FReadSerial;
      FHandOuts.fetch_add(1, std::memory_order_relaxed);
    }
    FSlideEnd += static_cast<int64_t>(bytes);
  }
}

uint8_t* TCachedDisk::TailedLineUnlocked(int64_t line) {
  uint8_t* buf = GetBlockPtrUnlocked(line * blocksPerRead);
  if (!buf || FLastLineTailed) return buf;
  const int64_t nextFirst = (line + 1) * blocksPerRead;
  if (nextFirst >= FBlockCount) return nullptr;
  // The next line is read (or found) with this one locked, so this one cannot be its victim.
  const int64_t locked = FLockedLine;
  FLockedLine = line;
  uint8_t* next = GetBlockPtrUnlocked(nextFirst);
  FLockedLine = locked;
  TLine* self = FLineMap.Find(line);
  TLine* after = FLineMap.Find(line + 1);
  if (!next || !self || !after) return nullptr;
  const uint64_t nextBytes =
      static_cast<uint64_t>(std::min<int64_t>(blocksPerRead, FBlockCount - nextFirst)) * FBlockSize;
  std::memcpy(self->buf + FLineBytes, next, static_cast<size_t>(std::min<uint64_t>(FTailBytes, nextBytes)));
  self->tailSerial = after->serial;
  FLastLine = line;
  FLastLineBuf = self->buf;
  FLastLineTailed = true;
  return self->buf;
}

bool TCachedDisk::LineHasFillsUnlocked(int64_t line) {
  const TLine* l = FLineMap.Find(line);
  return l && !l->filled.empty();
}

void TCachedDisk::NoteFilledUnlocked(int64_t first, int64_t last) {
  for (int64_t line = first / blocksPerRead; line <= last / blocksPerRead; ++line) {
    const TLine* l = FLineMap.Find(line);
    if (!l) continue;
    const int64_t base = line * blocksPerRead;
    for (uint32_t i : l->filled)
      if (base + i >= first && base + i <= last) ++ReadBlocksFilled;
  }
}

bool TCachedDisk::readBlocks(int64_t first, uint32_t count, void* buffer) {
  if (ReadsOnce && first >= 0 && static_cast<uint64_t>(first) + count <= static_cast<uint64_t>(FBlockCount) &&
      (static_cast<uint64_t>(count) << FBlockShift) <= kMaxReadSize) {
    if (!readThrough(first << FBlockShift, count << FBlockShift, buffer)) return false;
    LastReadBlocksWritten = count;
    return true;
  }
  std::lock_guard<std::mutex> guard(FCacheLock);
  if (first < 0 || static_cast<uint64_t>(first) + count > static_cast<uint64_t>(FBlockCount)) return false;
  auto* out = static_cast<uint8_t*>(buffer);
  if (FPlan && ReadPlannedUnlocked(first << FBlockShift, static_cast<uint64_t>(count) << FBlockShift, out)) {
    LastReadBlocksWritten = count;
    return true;
  }
  int64_t block = first;
  uint32_t left = count;
  while (left > 0) {
    const uint32_t inLine = static_cast<uint32_t>(blocksPerRead - block % blocksPerRead);
    const uint32_t n = std::min(left, inLine);
    uint8_t* src = GetBlockPtrUnlocked(block);
    if (!src) {
      LastReadBlocksWritten = static_cast<uint32_t>(block - first);
      return false;
    }
    NoteFilledUnlocked(block, block + n - 1);
    const uint64_t bytes = static_cast<uint64_t>(n) * FBlockSize;
    std::memcpy(out, src, bytes);
    out += bytes;
    block += n;
    left -= n;
  }
  LastReadBlocksWritten = count;
  return true;
}

bool TCachedDisk::read(int64_t offset, uint32_t size, void* buffer) {
  if (!buffer) {
    Log(ERROR, "CachedDisk::read parameter mismatch");
    return false;
  }
  if (ReadsOnce) return readThrough(offset, size, buffer);
  std::lock_guard<std::mutex> guard(FCacheLock);
  const uint64_t diskBytes = static_cast<uint64_t>(FBlockCount) * FBlockSize;
  if (size > kMaxReadSize || offset < 0 || static_cast<uint64_t>(offset) + size > diskBytes) return false;
  auto* out = static_cast<uint8_t*>(buffer);
  if (FPlan && ReadPlannedUnlocked(offset, size, out)) return true;
  int64_t block = offset >> FBlockShift;
  uint32_t pos = static_cast<uint32_t>(offset & FBlockMask);
  uint32_t left = size;
  while (left > 0) {
    uint8_t* src = GetBlockPtrUnlocked(block);
    if (!src) return false;
    NoteFilledUnlocked(block, block);
    const uint32_t n = std::min(left, FBlockSize - pos);
    std::memcpy(out, src + pos, n);
    out += n;
    left -= n;
    pos = 0;
    ++block;
  }
  return true;
}

uint8_t* TCachedDisk::HeldLineUnlocked(int64_t line) {
  if (uint8_t* slid = SlideLineUnlocked(line)) return slid;
  if (FLastLineBuf && FLastLine == line) return FLastLineBuf;
  if (TLine* found = FLineMap.Find(line)) return found->buf;
  return nullptr;
}

bool TCachedDisk::readThrough(int64_t offset, uint32_t size, void* buffer) {
  if (!buffer) return false;
  const uint64_t diskBytes = static_cast<uint64_t>(FBlockCount) * FBlockSize;
  if (size > kMaxReadSize || offset < 0 || static_cast<uint64_t>(offset) + size > diskBytes) return false;
  const int64_t lineBytes = static_cast<int64_t>(FLineBytes);
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t at = offset;
  const int64_t end = offset + size;
  while (at < end) {
    const int64_t line = at / lineBytes;
    int64_t missEnd = end;
    {
      std::lock_guard<std::mutex> guard(FCacheLock);
      if (const uint8_t* held = HeldLineUnlocked(line)) {
        const int64_t n = std::min(end, (line + 1) * lineBytes) - at;
        std::memcpy(out, held + (at - line * lineBytes), static_cast<size_t>(n));
        NoteFilledUnlocked(at >> FBlockShift, (at + n - 1) >> FBlockShift);
        out += n;
        at += n;
        continue;
      }
      // The lines after it that the cache does not hold either are read in the same request.
      for (int64_t next = line + 1; next * lineBytes < end; ++next)
        if (HeldLineUnlocked(next)) {
          missEnd = next * lineBytes;
          break;
        }
    }
    const int64_t firstBlock = at >> FBlockShift;
    const int64_t lastBlock = (missEnd - 1) >> FBlockShift;
    const auto blocks = static_cast<uint32_t>(lastBlock - firstBlock + 1);
    const uint64_t bytes = static_cast<uint64_t>(blocks) * FBlockSize;
    const bool inPlace = (at & FBlockMask) == 0 && (missEnd & FBlockMask) == 0;
    static thread_local std::vector<uint8_t> bounce;
    if (!inPlace && bounce.size() < bytes) bounce.resize(static_cast<size_t>(bytes));
    uint8_t* to = inPlace ? out : bounce.data();
    const std::vector<uint32_t> filled = ReadLine(FInnerDisk, firstBlock, blocks, to, bytes, FBlockSize);
    ReadBlocksFilled += filled.size();
    const int64_t n = missEnd - at;
    if (!inPlace) std::memcpy(out, to + (at & FBlockMask), static_cast<size_t>(n));
    out += n;
    at += n;
  }
  return true;
}

bool TCachedDisk::getOfsData(int64_t offset, uint32_t count, TDataBlock& dataBlock) {
  std::lock_guard<std::mutex> guard(FCacheLock);
  return GetOfsDataUnlocked(offset, count, dataBlock);
}

bool TCachedDisk::getScanData(int64_t offset, uint32_t count, TDataBlock& dataBlock, TScanRun* run) {
  std::lock_guard<std::mutex> guard(FCacheLock);
  FScanLine = -1;
  FScanStamp.fetch_add(1, std::memory_order_release);
  TScanRun local;
  if (!run) run = &local;
  if (FSlideCap > 0 && count <= FSlideWindow) {
    if (!GetSlideDataUnlocked(offset, count, dataBlock, *run)) return false;
    run->stamp = scanStamp();
    return true;
  }
  if (offset >= 0) {
    const int64_t line = (offset >> FBlockShift) / blocksPerRead;
    SteerAheadUnlocked(line, (FLastLineBuf && FLastLine == line) || FLineMap.Contains(line));
  }
  if (!GetOfsDataUnlocked(offset, count, dataBlock, run)) return false;
  // In place: the window's line (the first; a tail lives in its buffer) stays until the next window.
  if (run->ptr) {
    FScanLine = (offset >> FBlockShift) / blocksPerRead;
    run->stamp = scanStamp();
  }
  return true;
}

bool TCachedDisk::GetOfsDataUnlocked(int64_t offset, uint32_t count, TDataBlock& dataBlock, TScanRun* run) {
  FHandOuts.fetch_add(1, std::memory_order_relaxed);
  if (run) run->ptr = nullptr;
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
    NoteFilledUnlocked(offset >> FBlockShift, lastByte >> FBlockShift);
    FLockedLine = firstLine;
    // The windows after this one are taken in place without a word to the cache: only from a line that
    // read whole, so that no zeros of a failed read go by uncounted.
    if (run && !LineHasFillsUnlocked(firstLine)) {
      const int64_t lineEnd = (firstLine + 1) * static_cast<int64_t>(FLineBytes);
      *run = {p + (offset & FBlockMask), offset, lineEnd + (FLastLineTailed ? FTailBytes : 0), handOuts()};
    }
    return true;
  }
  // Reaching no further than the line's tail: the tail holds the same bytes as the next line.
  const uint64_t lineStart = static_cast<uint64_t>(firstLine) * FLineBytes;
  if (static_cast<uint64_t>(lastByte) < lineStart + FLineBytes + FTailBytes) {
    if (uint8_t* line = TailedLineUnlocked(firstLine)) {
      dataBlock.setPtr(line + (static_cast<uint64_t>(offset) - lineStart), 1, static_cast<int32_t>(count));
      NoteFilledUnlocked(offset >> FBlockShift, lastByte >> FBlockShift);
      FLockedLine = firstLine;
      if (run && !LineHasFillsUnlocked(firstLine) && !LineHasFillsUnlocked(firstLine + 1))
        *run = {line + (static_cast<uint64_t>(offset) - lineStart), offset,
                static_cast<int64_t>(lineStart + FLineBytes + FTailBytes), handOuts()};
      return true;
    }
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
    NoteFilledUnlocked(block, (pos + n - 1) >> FBlockShift);
    if (!dataBlock.initWithData(p + (pos & FBlockMask), written, 1, static_cast<int32_t>(n))) return false;
    written += n;
    pos += n;
    left -= n;
  }
  return true;
}

void TCachedDisk::fillReadPlan(TReadPlan& plan, const std::vector<std::pair<int64_t, int64_t>>& ranges,
                               int64_t maxGap) {
  std::lock_guard<std::mutex> guard(FCacheLock);
  plan.Ranges.clear();
  plan.ByOffset.clear();
  plan.Gap = std::max<int64_t>(maxGap, 0);
  plan.PieceOfs = plan.PieceEnd = 0;
  plan.PieceFilled.clear();
  const int64_t diskBytes = FBlockCount * static_cast<int64_t>(FBlockSize);
  const auto mask = static_cast<int64_t>(FBlockMask);
  for (const auto& [offset, length] : ranges) {
    if (length <= 0 || offset < 0 || offset >= diskBytes || length > diskBytes) continue;
    // Whole blocks: a byte read of a partition asks its parent for whole blocks.
    const int64_t first = offset & ~mask;
    const int64_t end = std::min(diskBytes, (offset + length + mask) & ~mask);
    plan.Ranges.emplace_back(first, end - first);
  }
  if (plan.Ranges.empty()) {
    plan.Piece.reset();
    plan.PieceCap = 0;
    return;
  }
  plan.ByOffset.resize(plan.Ranges.size());
  for (size_t i = 0; i < plan.Ranges.size(); ++i) plan.ByOffset[i] = i;
  std::stable_sort(plan.ByOffset.begin(), plan.ByOffset.end(),
                   [&plan](size_t a, size_t b) { return plan.Ranges[a].first < plan.Ranges[b].first; });
}

TCachedDisk::TReadPlan* TCachedDisk::useReadPlan(TReadPlan* plan) {
  std::lock_guard<std::mutex> guard(FCacheLock);
  TReadPlan* before = FPlan;
  FPlan = plan;
  return before;
}

bool TCachedDisk::ReadPlannedUnlocked(int64_t offset, uint64_t size, uint8_t* out) {
  TReadPlan& plan = *FPlan;
  if (size == 0 || plan.Ranges.empty()) return false;
  const int64_t end = offset + static_cast<int64_t>(size);
  if (offset < plan.PieceOfs || end > plan.PieceEnd || plan.PieceEmptied != FEmptied) {
    // The planned range that holds the bytes: the last to begin at or before them, or one of the few before
    // it where ranges overlap (two files naming one cluster).
    auto it = std::upper_bound(plan.ByOffset.begin(), plan.ByOffset.end(), offset,
                               [&plan](int64_t ofs, size_t i) { return ofs < plan.Ranges[i].first; });
    size_t holder = plan.Ranges.size();
    for (int back = 0; it != plan.ByOffset.begin() && back < 8; ++back) {
      --it;
      const auto& [first, length] = plan.Ranges[*it];
      if (first <= offset && end <= first + length) {
        holder = *it;
        break;
      }
    }
    if (holder == plan.Ranges.size() || !LoadPieceUnlocked(plan, offset, size, holder)) return false;
    if (offset < plan.PieceOfs || end > plan.PieceEnd) return false;
  }
  std::memcpy(out, plan.Piece.get() + (offset - plan.PieceOfs), static_cast<size_t>(size));
  const int64_t firstBlock = (offset - plan.PieceOfs) >> FBlockShift;
  const int64_t lastBlock = (end - 1 - plan.PieceOfs) >> FBlockShift;
  for (uint32_t b : plan.PieceFilled)
    if (b >= firstBlock && b <= lastBlock) ++ReadBlocksFilled;
  return true;
}

bool TCachedDisk::LoadPieceUnlocked(TReadPlan& plan, int64_t offset, uint64_t size, size_t planned) {
  const auto mask = static_cast<int64_t>(FBlockMask);
  const int64_t from = offset & ~mask;
  const int64_t asked = (offset + static_cast<int64_t>(size) + mask) & ~mask;
  // A reader that asks for more than a piece at once gets its request whole.
  const int64_t cap = std::max<int64_t>(kPlanPiece, asked - from);
  const auto& [first, length] = plan.Ranges[planned];
  int64_t end = std::min(first + length, from + cap);
  // The ranges planned after this one, while each follows closely: small files next to each other on the
  // disk come in one request.
  for (size_t next = planned + 1; next < plan.Ranges.size(); ++next) {
    const auto& [nextFirst, nextLength] = plan.Ranges[next];
    if (nextFirst < from || nextFirst > end + plan.Gap) break;
    const int64_t nextEnd = std::max(end, nextFirst + nextLength);
    if (nextEnd - from > cap) break;
    end = nextEnd;
  }
  const auto bytes = static_cast<uint64_t>(end - from);
  plan.PieceOfs = plan.PieceEnd = 0;
  if (bytes > plan.PieceCap) {
    plan.Piece.reset(new (std::nothrow) uint8_t[bytes]);
    plan.PieceCap = plan.Piece ? bytes : 0;
    if (!plan.Piece) return false;
  }
  plan.PieceFilled = ReadLine(FInnerDisk, from >> FBlockShift, static_cast<uint32_t>(bytes >> FBlockShift),
                              plan.Piece.get(), bytes, FBlockSize);
  plan.PieceOfs = from;
  plan.PieceEnd = end;
  plan.PieceEmptied = FEmptied;
  FPlanReads.fetch_add(1, std::memory_order_relaxed);
  FPlanBytes.fetch_add(bytes, std::memory_order_relaxed);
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

void InvalidateIfCached(TDisk* disk) {
  if (auto* cached = dynamic_cast<TCachedDisk*>(disk)) cached->invalidate();
}

void SetBlockOffset(TDisk* disk, uint32_t ofs) {
  disk->physicalBlockOfs = ofs;
  if (disk->InnerDisk()) disk->InnerDisk()->physicalBlockOfs = ofs;
}
