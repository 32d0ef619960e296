#pragma once
// A read cache over a disk: lines of several blocks, replaced least recently used first; one line can
// be locked so that a pointer into it stays valid; every write empties the cache.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/datablock.h"
#include "core/kvtypes.h"
#include "storage/disks.h"

class TLineReadAhead;
class TLinePool;

// While set, the calling thread reads bytes it takes in whole at once and keeps (a folder's listing, its
// record): a read cache reads the blocks it does not hold beside its lines, exactly those asked for,
// instead of a line around them whose other blocks (files' records and data) a save reads again.
extern thread_local bool ReadsOnce;
struct TReadsOnceScope {
  bool Was;
  TReadsOnceScope() : Was(ReadsOnce) { ReadsOnce = true; }
  ~TReadsOnceScope() { ReadsOnce = Was; }
  TReadsOnceScope(const TReadsOnceScope&) = delete;
  TReadsOnceScope& operator=(const TReadsOnceScope&) = delete;
};

class TCachedDisk : public TDisk {
public:
  // Sizes in bytes. The source is neither owned nor opened here.
  TCachedDisk(TDisk* source, int64_t cacheSize, int64_t readAheadSize, const char* className = "TCachedDisk");
  ~TCachedDisk() override;

  bool readBlocks(int64_t first, uint32_t count, void* buffer) override;
  bool read(int64_t offset, uint32_t size, void* buffer) override;
  // read for a long run of bytes on a thread beside the scan: lines the cache holds are copied, the
  // others are read from the source without holding the cache or entering it, so that several threads
  // read at once and the scan's lines stay. The same bytes and zero-fill counts as read.
  bool readThrough(int64_t offset, uint32_t size, void* buffer);
  bool writeBlocks(int64_t first, uint32_t count, const void* buffer) override;
  void invalidate();
  bool getOfsData(int64_t offset, uint32_t count, TDataBlock& dataBlock);
  // Where the bytes of a window handed out in place run on: a later window inside [ofs, end) is the
  // same as getOfsData would give, at ptr + its offset - ofs, while scanStamp() still answers stamp
  // (its line stays pinned until then). ptr is nullptr after a copy.
  struct TScanRun {
    uint8_t* ptr = nullptr;
    int64_t ofs = 0;
    int64_t end = 0;
    uint64_t stamp = 0;
  };
  // getOfsData for the scan loop: the same bytes, and while read-ahead is on the lines after offset
  // are read on another thread before they are asked for.
  bool getScanData(int64_t offset, uint32_t count, TDataBlock& dataBlock, TScanRun* run = nullptr);
  // Counts what may move or change handed-out bytes: every getOfsData, every line read, every emptying.
  uint64_t handOuts() const { return FHandOuts.load(std::memory_order_acquire); }
  // The line of the last window getScanData handed out in place is never chosen as a victim: the scan
  // loop's window stays valid while its scanners read elsewhere through the cache. The stamp changes
  // when that ends (the next getScanData, an emptying).
  uint64_t scanStamp() const { return FScanStamp.load(std::memory_order_acquire); }
  // Every line also carries the first bytes of the line after it (at most one line's worth), so that
  // a window reaching into the next line is still one piece of cached memory. A new size drops the
  // cached lines.
  void setLineTail(uint32_t bytes);
  uint32_t lineTail() const { return FTailBytes; }
  // The size of the scan loop's windows. Up to a line they lie in place in the lines and their tails.
  // A larger window spans several lines: getScanData then keeps the scan's bytes in one sliding run of
  // whole lines (room for 2 n + 1 lines, where a window takes n at most), which moves on with the scan
  // and takes each line once, instead of piecing every window together from the lines anew (a window
  // of more lines than the cache holds would read them all again at every step). Every read of a line
  // in the run is answered from it. 0 or one block: neither tails nor a run.
  void setScanWindow(uint32_t bytes);
  // Frees the run's memory once the scan is over; the next window makes it again.
  void dropScanRun();
  // Bytes the sliding run may hold (0: no run); what it holds now.
  uint64_t slideCapacity() const { return FSlideCap; }
  uint64_t slideBytes() const { return static_cast<uint64_t>(FSlideEnd - FSlideOfs); }
  // Starts or stops the read-ahead thread that getScanData steers.
  void setReadAhead(bool on);
  // Whether the read-ahead has read every line it may for now (or is off): it waits for the scan to take
  // one or to ask for one past a line that did not read whole.
  bool readAheadIdle();
  // Lines are read ahead only while they start below this byte offset.
  void setReadAheadLimit(int64_t limit);
  // The bytes [from, to] (from < 0: none) will be read again soon, from other threads (the checks of the
  // files a scan found): while the scan reads on, the lines that hold them stay, beside the other lines,
  // up to kKeptBytes in all, so that those reads take them from memory instead of the disk. The lines
  // the cache held beyond its own number are let go when reading ahead stops.
  void keepForRereads(int64_t from, int64_t to);
  static constexpr int64_t kKeptBytes = 64 << 20;
  // Address of the block inside its cached line; valid until the line is replaced.
  uint8_t* GetBlockPtr(int64_t block);

  // A read plan: byte ranges (offset, length) that are about to be read once each, in the order given (a
  // save's files in disk order). While a plan is in use, a read that lies wholly inside one of its ranges is
  // answered from a piece read beside the lines: one source request from the read's block over the ranges
  // that follow it in the plan, while each begins at most maxGap bytes after the piece's end, up to
  // kPlanPiece bytes (or the read's own size). So the files of a folder come from a few requests, each block
  // once, and none of them pushes the volume's own structures (records, tables, folders) out of the lines,
  // which would then be read again. Other reads go through the lines as before. The caller owns the plan
  // and its piece: a plan put back in use after another (a folder's files after a sub-folder's) goes on
  // with the piece it held.
  struct TReadPlan {
    std::vector<std::pair<int64_t, int64_t>> Ranges;  // whole blocks, in the order they are read
    std::vector<size_t> ByOffset;                      // indices into Ranges, by offset
    int64_t Gap = 0;
    std::unique_ptr<uint8_t[]> Piece;
    uint64_t PieceCap = 0;
    int64_t PieceOfs = 0;  // the piece holds disk bytes [PieceOfs, PieceEnd)
    int64_t PieceEnd = 0;
    uint64_t PieceEmptied = 0;         // the cache's count of emptyings when the piece was read
    std::vector<uint32_t> PieceFilled;  // its blocks that hold zeros of a failed read
  };
  // Gives plan new ranges (its piece is let go; no ranges free it).
  void fillReadPlan(TReadPlan& plan, const std::vector<std::pair<int64_t, int64_t>>& ranges, int64_t maxGap);
  // Puts plan in use (nullptr: none) and answers the one in use before, to be put back after.
  TReadPlan* useReadPlan(TReadPlan* plan);
  // Source requests the plans made and the bytes they read, since the cache was made.
  uint64_t planReads() const { return FPlanReads.load(std::memory_order_relaxed); }
  uint64_t planBytes() const { return FPlanBytes.load(std::memory_order_relaxed); }
  static constexpr int64_t kPlanPiece = 1 << 20;

  uint32_t LastReadFailures() override { return FInnerDisk->LastReadFailures(); }

  bool openImpl(bool writable) override;
  void closeImpl() override;
  bool readBlocksImpl(int64_t first, uint32_t count, void* buffer) override;
  bool writeBlocksImpl(int64_t first, uint32_t count, const void* buffer) override;

  int64_t cacheLines = 0;
  uint32_t blocksPerRead = 1;

  // A cached line: its buffer, the read that filled it and the read of the next line its tail was
  // copied from (0: no tail).
  struct TLine {
    uint8_t* buf = nullptr;
    uint64_t serial = 0;
    uint64_t tailSerial = 0;
    // Blocks of the line (from its start) that hold zeros instead of the disk's bytes.
    std::vector<uint32_t> filled;
  };

private:
  uint8_t* GetBlockPtrUnlocked(int64_t block);
  // The buffer of a line the cache holds now, without reading; nullptr otherwise.
  uint8_t* HeldLineUnlocked(int64_t line);
  // Adds the zero-filled blocks among first..last of the cached lines to ReadBlocksFilled.
  void NoteFilledUnlocked(int64_t first, int64_t last);
  // Whether the cached line holds zeros of a failed read.
  bool LineHasFillsUnlocked(int64_t line);
  // The run's copy of the line when the whole line (up to the disk's end) lies in it; nullptr otherwise.
  uint8_t* SlideLineUnlocked(int64_t line);
  bool GetSlideDataUnlocked(int64_t offset, uint32_t count, TDataBlock& dataBlock, TScanRun& run);
  // Appends whole lines to the run up to target (a line border or the disk's end).
  void FillSlideUnlocked(int64_t target);
  void DropSlideUnlocked();
  // failed: line was read here and did not read whole; the read-ahead reads past it only when asked.
  void SteerAheadUnlocked(int64_t line, bool held, bool failed = false);
  // Whether line is read on the asking thread (see FReadsHeld) rather than taken from the read-ahead.
  bool ReadsHereUnlocked(int64_t line);
  // Reads line (count blocks from firstBlock) into buf of bytes bytes on the asking thread: the bytes the
  // system holds, else as ReadLine reads, which hands the lines after it to the read-ahead. Answers
  // ReadLine's fills.
  std::vector<uint32_t> ReadHereUnlocked(int64_t line, int64_t firstBlock, uint32_t count, uint8_t* buf,
                                         uint64_t bytes);
  // The buffer of a line whose tail holds the next line's first bytes; nullptr when it cannot be had.
  uint8_t* TailedLineUnlocked(int64_t line);
  bool GetOfsDataUnlocked(int64_t offset, uint32_t count, TDataBlock& dataBlock, TScanRun* run = nullptr);
  void FreeLines();
  void ReleaseBuffer(uint8_t* buf);
  // Copies [offset, offset + size) from the plan's piece, reading the piece first where the bytes lie in a
  // planned range but not in it. False (nothing copied) where they lie in no planned range.
  bool ReadPlannedUnlocked(int64_t offset, uint64_t size, uint8_t* out);
  bool LoadPieceUnlocked(TReadPlan& plan, int64_t offset, uint64_t size, size_t planned);

  // Guards the line map, the use order and the remembered line: the collector thread and the window
  // thread may read through one cache.
  std::mutex FCacheLock;
  TMap<int64_t, TLine> FLineMap;
  std::vector<int64_t> FLRU;
  int64_t FKeptFrom = -1;  // keepForRereads
  int64_t FKeptTo = -1;
  bool KeptUnlocked(int64_t line) const;
  // Lets go of the lines beyond cacheLines, least recently used first.
  void TrimKeptUnlocked();
  int64_t FLockedLine = -1;
  int64_t FScanLine = -1;  // pinned for the scan loop's window
  std::atomic<uint64_t> FScanStamp{0};
  int64_t FLastLine = 0;
  uint8_t* FLastLineBuf = nullptr;
  bool FLastLineTailed = false;
  uint64_t FLineBytes = 0;
  uint32_t FTailBytes = 0;
  std::atomic<uint64_t> FReadSerial{0};
  std::atomic<uint64_t> FHandOuts{0};
  // Before the read-ahead: it gives its buffers back when it ends.
  std::unique_ptr<TLinePool> FPool;
  static constexpr uint64_t kAheadKeep = 8 << 20;
  std::unique_ptr<TLineReadAhead> FAhead;
  int64_t FAheadLimit = -1;
  int64_t FSteeredLine = -1;
  // While the read-ahead is on, lines are read on the asking thread as long as the system holds their bytes
  // in memory (an image read before): that read's copy into a buffer the cache just let go costs less than
  // the read-ahead's into lines long out of the processor's caches. The first line the system does not hold
  // hands the rest of the scan to the read-ahead, steered as ever.
  bool FReadsHeld = true;
  // The sliding run of the scan's windows: disk bytes [FSlideOfs, FSlideEnd) at FSlide[0...]. Both ends
  // are line borders (FSlideEnd may be the disk's end), so a line lies in the run whole or not at all.
  std::unique_ptr<uint8_t[]> FSlide;  // made when the first window needs it
  uint64_t FSlideCap = 0;
  uint64_t FSlideWindow = 0;  // the largest window the run serves: the scan's, rounded up to lines
  int64_t FSlideOfs = 0;
  int64_t FSlideEnd = 0;
  // The read plan in use (the caller's), and how often the lines were emptied (a write): a piece read
  // before the last emptying is not handed out.
  TReadPlan* FPlan = nullptr;
  uint64_t FEmptied = 0;
  std::atomic<uint64_t> FPlanReads{0};
  std::atomic<uint64_t> FPlanBytes{0};
};

// Empties the read cache when the disk is a TCachedDisk; other disks hold no lines to drop.
void InvalidateIfCached(TDisk* disk);
// Sets the byte offset of the logical blocks on the disk and on its inner disk, through which the reads
// go. The caller empties the cache (InvalidateIfCached) once the offset is final.
void SetBlockOffset(TDisk* disk, uint32_t ofs);
