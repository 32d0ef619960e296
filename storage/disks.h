#pragma once
// The block device through which every part of the program reads and writes storage. A kind supplies
// openImpl, closeImpl, readBlocksImpl and writeBlocksImpl; the base does the counted open and close,
// the bad-block aware readBlocks, the translation of physical blocks, byte reads and the partitions.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/ranges.h"
#include "storage/badblocks.h"

extern const char* const PartitionTypeNames[14];
extern const char* const MediaTypeNames[4];

// Test switches "-SIMREADERRORS" and "-SIMCORRUPTDISK": reads fail or return damaged data.
extern std::atomic<bool> SimReadErrors;
extern std::atomic<bool> SimCorruptDisk;
extern std::atomic<int64_t> SimCounter;
// Sets the switches from the command line that core keeps (SetCmdLineArgs).
void ParseDiskTestSwitches();

// Blocks that the calling thread's last TDisk::readBlocks wrote from the start of its buffer (read or
// zero-filled); after a False answer the rest is unwritten. kReadBlocksUnknown until a read sets it.
constexpr uint32_t kReadBlocksUnknown = 0xFFFFFFFF;
extern thread_local uint32_t LastReadBlocksWritten;
// Blocks the calling thread's reads handed out as zeros instead of the disk's bytes (in the bad-block
// list, skipped after a failed read, or left by a read that gave up). It only grows: a reader that must
// know whether its bytes are whole compares it before and after.
extern thread_local uint64_t ReadBlocksFilled;
// While set, TDisk::readBlocks of ReadFillOwner adds the block ranges it fills to ReadFillRanges (in its
// own block numbers): the read cache learns which blocks of a line are zeros.
struct TReadFillRange {
  int64_t first;
  int64_t last;
};
class TDisk;
extern thread_local const TDisk* ReadFillOwner;
extern thread_local std::vector<TReadFillRange>* ReadFillRanges;

class TDisk : public TBaseObject {
public:
  static constexpr uint32_t kMaxReadSize = 8388608;
  static constexpr uint32_t kTranslationBufSize = 8388608;

  explicit TDisk(const char* className = "TDisk");
  // A kind releases its device in its own destructor (releaseDevice), since the base cannot call the
  // kind's closeImpl once the kind is gone.
  ~TDisk() override;

  virtual int64_t GetSize();
  virtual int64_t GetReadErrorCount();
  virtual std::string GetID();
  virtual uint32_t GetBlockSize();
  virtual uint32_t GetBlockShift();
  virtual uint32_t GetBlockMask();
  virtual int64_t GetBlockCount();

  bool readBlocksImplCaller(int64_t first, uint32_t count, void* buffer);
  // readBlocks without holding the disk, where readsConcurrently allows it; false: read the careful way.
  // held: only bytes the system holds in memory already (readHeldImpl).
  bool quickRead(int64_t first, uint32_t count, void* buffer, bool held = false);
  // The blocks where the system holds them all in memory already, read without waiting for the medium
  // and without holding the disk; false (no error, nothing counted) where they are not, or where a
  // known bad block, a wrapped disk or a simulation asks for the careful read.
  bool readHeld(int64_t first, uint32_t count, void* buffer);
  virtual void finishWriteOperationImpl() {}
  virtual bool openImpl(bool writable) = 0;
  virtual void closeImpl() = 0;
  virtual bool readBlocksImpl(int64_t first, uint32_t count, void* buffer) = 0;
  virtual bool writeBlocksImpl(int64_t first, uint32_t count, const void* buffer) = 0;
  // readBlocksImpl may run on several threads at once (positioned reads of a file). readBlocks then
  // reads without holding the disk while no bad block is known; a failed read is read again the
  // careful way.
  virtual bool readsConcurrently() const { return false; }
  // readBlocksImpl where every byte is in memory already; false where not (or where it cannot be told).
  virtual bool readHeldImpl(int64_t, uint32_t, void*) { return false; }

  virtual bool readBlocks(int64_t first, uint32_t count, void* buffer);
  virtual bool read(int64_t offset, uint32_t size, void* buffer);
  virtual bool writeBlocks(int64_t first, uint32_t count, const void* buffer);
  virtual bool write(int64_t offset, uint32_t size, const void* buffer);
  void finishWriteOperation();
  // Brings what was written onto the device itself (past the system's caches); false, with WriteFailure
  // telling why, when the device refuses. A kind that holds no written data in a cache answers true.
  bool flushWrites();
  virtual bool flushWritesImpl() { return true; }
  virtual void scanPartitionTable();
  virtual void dump();
  bool PerformTestWrite();
  // A volume that the operating system mounts; the engine browses and wipes it through its files and
  // the surface scan never mounts it itself.
  bool IsMountedOSVolume();
  // By default a path that begins with a drive letter and a colon; platform disks know better.
  virtual bool IsMountedOSVolumeImpl();
  // Blocks known not to read, in this disk's block numbers and ascending: the bad-block list and what
  // the kind knows without reading (the grains an image file cut short no longer holds). The items whose
  // data lie there are told when they are listed.
  virtual std::vector<TReadFillRange> UnreadableRanges();
  // Blocks that failed in this disk's last readBlocks request, zero-filled or not.
  virtual uint32_t LastReadFailures() { return FLastReadFailures; }
  // The block a request read block by block is at now (in this disk's numbers), -1 while none is: in a
  // damaged area one request takes minutes, and a window shows where the reading is meanwhile. Safe from
  // any thread.
  virtual int64_t ReadingAt();
  // The blocks the reads handed out as zeros (listed bad, or failing) since the last ResetUnreadMet,
  // each block once, in this disk's numbers: what an operation could not read. The count and the ranges
  // may be asked from any thread while a read runs; neither waits for it.
  virtual void ResetUnreadMet();
  virtual int64_t UnreadMetCount();
  virtual std::vector<TReadFillRange> UnreadMetRanges();
  // The disk stopped answering for good: the device was removed, or its medium or image file went away
  // or was cut short. The kind that sees it says so; it is never taken back while the disk object lives,
  // and every later read fails at once, zero-filled. Disks that read through another answer for it.
  virtual bool IsGone();
  // In the user's words why the disk is gone; empty while it is not.
  virtual std::string GoneReason();
  // The disk is gone from now on (see IsGone): a kind's read found the device gone, or a reader found
  // that it no longer answers where it did. Told to the disk that reads the device.
  virtual void NoteGone(const std::string& why);
  // Reads one block from the device itself, past caches and the bad-block list: whether the disk still
  // answers where it answered before (a failed read alone may be a bad area).
  virtual bool StillAnswers(int64_t block);
  // Keeps a copy of the blocks that hold bytes [offset, offset + size) as they read now: once the disk is
  // gone, reads of those blocks are answered from the copy, so that the structures a scan found (folders,
  // records) still list what they hold. Nothing is kept of a read that failed; false then, or when the
  // copies reached their bound.
  bool KeepBytes(int64_t offset, uint32_t size);
  // Stores copies of whole blocks, for the disk that reads the device (in its own block numbers).
  virtual bool KeepBlocks(int64_t first, uint32_t count, const uint8_t* bytes);
  // Kinds that present files (images, VMDK, RAID sets and their members) open them for reading only and
  // refuse every write; a partition or a cache answers for the disk it reads from.
  virtual bool IsReadOnlyKind() { return FInnerDisk ? FInnerDisk->IsReadOnlyKind() : false; }

  bool open(bool writable);
  void close();
  // Why the last open failed, in the kind's words ("createType not supported: streamOptimized"); empty
  // when the kind gave no reason or the open succeeded.
  std::string OpenFailure();
  // Why the last write (or the test write) failed, in the system's words ("Operation not permitted",
  // kReadOnlyDeviceText); empty when the kind gave no reason or nothing failed.
  virtual std::string WriteFailure();

  void SetBlockSize(uint32_t n);
  void SetPhysicalBlockSize(uint32_t n);
  void SetBlockCount(int64_t n);
  std::string GetPath();
  std::string GetDisplayPath();
  std::string GetName();
  void SetName(const std::string& name);
  int32_t GetMediaType();
  void SetMediaType(int32_t type);
  bool GetIsLostVolume();
  void SetIsLostVolume(bool value);
  bool GetIsPhysical();
  void SetIsPhysical(bool value);
  int64_t GetStartBlock();
  void SetStartBlock(int64_t value);
  void IncReadErrorCount(int64_t n);
  TDisk* GetBaseDisk();

  int32_t GetPartitionCount();
  // Raises EBadIndex for an index outside the list.
  TDisk* GetPartition(int32_t i);
  TDisk* FindPartitionByID(const std::string& id);
  // Takes the partition; a refused one is destroyed here.
  bool addPartition(std::unique_ptr<TDisk> partition);
  void clearPartitionList();
  // Frees one partition of the list (the disk manager's removal of a system partition).
  bool removePartition(TDisk* partition);
  void sortPartitionList();

  int32_t LockCount() const { return FLockCount; }
  bool Writable() const { return FWritable; }
  TDisk* InnerDisk() const { return FInnerDisk; }
  TDisk* ParentDisk() const { return FParentDisk; }
  void SetParentDisk(TDisk* parent) { FParentDisk = parent; }
  const TRangeCollection& StructureRanges() const { return FStructureRanges; }
  uint32_t PhysicalBlockSize() const { return FPhysicalBlockSize; }
  uint32_t ReadCounter() const { return FReadCounter; }
  int32_t PartitionType() const { return FPartitionType; }
  void SetPartitionType(int32_t type) { FPartitionType = type; }

  std::string devicePath;
  std::string mountpoint;
  std::string FInterface;
  int64_t ParentBaseBlock = 0;
  bool FIsFilteredDisk = false;
  bool FIsSystem = false;
  bool FCountReadErrors = true;
  TBadBlockMan badBlockTable;
  bool autoAddBadBlocks = true;
  bool autoSkipBadBlocks = true;
  bool fastSkipBadBlocks = false;
  uint32_t physicalBlockOfs = 0;

protected:
  // What the kind itself knows not to read (none by default), in its block numbers.
  virtual std::vector<TReadFillRange> MissingRanges() { return {}; }
  // Closes the device when it is open and forgets every open; kinds call it from their destructor.
  void releaseDevice();
  // The disk's own lock: held around reads, writes, opens and closes, so that two threads never
  // interleave on its bounce and translation buffers or its bad-block list.
  std::recursive_mutex& DiskLock() { return FDiskLock; }
  // A kind's openImpl tells why it refuses; open() forgets the reason before each try.
  void SetOpenFailure(const std::string& why) { FOpenFailure = why; }
  // A kind's writeBlocksImpl tells why it failed; writeBlocks forgets the reason before each write.
  void SetWriteFailure(const std::string& why) { FWriteFailure = why; }
  // The reason of a failed test write, kept where WriteFailure reads it.
  void noteTestWriteFailure(const std::string& why);
  // Before a read that must reach the device itself: the kind drops what the system keeps of that block.
  virtual void ForgetKeptBytes(int64_t) {}

  uint32_t FBlockSize = 512;
  uint32_t FBlockShift = 9;
  uint32_t FBlockMask = 511;
  TDisk* FInnerDisk = nullptr;
  std::string FName;
  int64_t FBlockCount = 0;
  int32_t FMediaType = 0;
  int32_t FLockCount = 0;
  bool FIsLostVolume = false;
  bool FIsPhysical = true;
  int64_t FReadErrorCount = 0;
  int64_t FFileSystemOffset = 0;
  bool FWritable = false;
  TRangeCollection FStructureRanges;
  TDisk* FParentDisk = nullptr;
  uint32_t FReadCounter = 100;
  uint32_t FPhysicalBlockSize = 0;
  int32_t FPartitionType = 0;
  uint32_t FLastReadFailures = 0;

  // A run of blocks handed out as zeros by this disk's own reads.
  void NoteUnreadMet(int64_t first, int64_t last);

private:
  std::atomic<int64_t> FReadingAt{-1};
  // The blocks handed out as zeros since ResetUnreadMet: first -> last, joined where they touch.
  std::mutex FUnreadLock;
  std::map<int64_t, int64_t> FUnreadMet;
  std::atomic<int64_t> FUnreadMetBlocks{0};
  std::string FOpenFailure;
  std::string FWriteFailure;
  std::atomic<bool> FGone{false};
  std::mutex FGoneLock;
  std::string FGoneReason;
  // The blocks kept by KeepBytes, guarded by FGoneLock: their bytes one after another in chunks, where a
  // scan keeps tens of thousands of blocks (a heap block and a map node each would take a fifth more), and
  // the runs of blocks kept one after another (first block -> count, place of the first in the chunks).
  struct TKeptRun {
    uint32_t Count;
    uint32_t Slot;
  };
  std::map<int64_t, TKeptRun> FKeptRuns;
  std::vector<std::unique_ptr<uint8_t[]>> FKeptChunks;
  uint32_t FKeptSlots = 0;
  uint32_t FKeptBlockSize = 0;
  uint64_t FKeptBytes = 0;
  // The kept copy of block, or null.
  const uint8_t* keptBlock(int64_t block) const;
  // The read of a gone disk: the kept blocks, zeros for the others; False unless every block was kept.
  bool goneRead(int64_t first, uint32_t count, void* buffer);
  bool readTranslated(int64_t from, uint32_t n, uint8_t* out);
  bool readAttempt(int64_t from, uint32_t n, uint8_t* out);

  std::recursive_mutex FDiskLock;
  // Reads running without holding the disk; a close waits for them, so that none reads a closed file.
  std::atomic<int32_t> FQuickReaders{0};
  void closeWhenQuiet();
  std::vector<std::unique_ptr<TDisk>> FPartitions;
  std::vector<uint8_t> FBounceBuf;
  // Allocated on the first translated read; each disk has its own.
  struct FreeDeleter {
    void operator()(void* p) const;
  };
  std::unique_ptr<uint8_t, FreeDeleter> FTranslationBuf;
  uint32_t FTranslationBufSize = 0;
};

// The reason a kind gives when the device itself refuses writes (a read-only device or medium).
extern const char* const kReadOnlyDeviceText;
// The reason a device disk gives when its node no longer holds the disk it was listed as (removed, or
// another disk attached in its place).
extern const char* const kOtherDiskText;
// Why a disk is gone, as the kinds tell it.
extern const char* const kDiskRemovedText;
extern const char* const kImageCutText;
extern const char* const kDiskStoppedText;

// Names the kind of a disk: "TDisk", "TCachedDisk", "TImageDisk", "TSparseDisk", "TFileSystemSimDisk".
std::string DiskTypeName(TDisk* disk);
