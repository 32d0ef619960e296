#pragma once
// The recovery engine: selects a disk behind a read cache, mounts it, keeps the result tree and the
// found volumes, holds the option bits, runs the scan and reports through the listener.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/common.h"
#include "core/datablock.h"
#include "core/kvtypes.h"
#include "core/timers.h"
#include "engine/analyser.h"
#include "engine/disktools.h"
#include "engine/livespace.h"
#include "engine/params.h"
#include "engine/recoverylistener.h"
#include "engine/recoverymounter.h"
#include "engine/recoveryoptions.h"
#include "engine/recoverystatistic.h"
#include "engine/recoveryutils.h"
#include "engine/volumes.h"

class TCachedDisk;
class ICleanupFileLayer;
class TTextReaderWriter;
class TVolumeItemList;
class TDisk;
class TRecoveryThread;
class TVolume;
class TVolumeItem;

struct TCacheSizes {
  int32_t cacheSize = 0;
  int32_t readAheadSize = 0;
};

class TRecovery : public TBaseObject {
public:
  static constexpr uint32_t kWorkingBufSize = 4194304;

  TRecovery();
  ~TRecovery() override;

  // Disk selection (window thread). False when the cache wrapper could not be opened; then no disk
  // stays selected.
  bool setDisk(TDisk* disk);
  bool setDestDisk(TDisk* disk);
  void openDiskAsVolume(bool addRootItem);
  void openDiskAsOSVolume(bool addRootItem);
  void setOption(uint64_t bits, bool on);
  bool hasOption(uint64_t bits) const { return (FOptions & bits) != 0; }

  // Results.
  TVolume* addVolume(TFileSystemType fsType, TVolume* volume);
  void setRootItem(TVolumeItem* item);
  void deleteRootItem();
  void changeExternalReaders(bool increment);
  // Waits until no window-side reader counted by changeExternalReaders holds the result tree.
  void waitForNoExternalReaders();
  TVolumeItem* SearchResultsItem() const { return FSearchResults; }

  // Callbacks of the parameter objects.
  void onProgress(TVolumeItem* item, TGeneralParams* params);
  bool onCheckCancel(TVolumeItem* item, TGeneralParams* params);
  void onItemBegin(TVolumeItem* item, TGeneralParams* params);
  void onItemDone(TVolumeItem* item, TGeneralParams* params);
  int32_t onConfirmOverwrite(TVolumeItem* item, TSaveParams* params);
  int32_t onDiskFull(TVolumeItem* item, TSaveParams* params);

  void incFatalErrorCounter();
  void resetFatalErrorCounter();
  TRecoveryThread* getActiveThread();
  // The worker's side of the listener calls; set with FActiveThread by the starters.
  IRecoveryCallRelay* getActiveRelay();
  void setActiveThread(TRecoveryThread* thread, IRecoveryCallRelay* relay);

  // Listener wrappers: each does nothing, or answers its default, without a listener.
  bool fireProgressEvent(double percent, bool forced);
  bool fireProgressEvent(double percent) { return fireProgressEvent(percent, false); }
  // For threads that help the worker (the checks of carved files), on any thread: blocks while the user
  // holds the operation paused; false once it is cancelled or the engine goes down.
  bool holdWhilePaused();
  // Whether the operation is to stop: cancelled, the user's cancel waiting at the worker, or the engine going
  // down. Asks nothing of the window, so a walk polls it at every item.
  bool cancelHeard();
  void fireLogMessage(int32_t level, const std::string& text);
  void fireRecoveryThreadFinishedEvent();
  void fireCurrentItem(const std::string& text);
  int32_t askOverwrite(const std::string& fileName);
  void fireDiskListChanged();
  void fireItemChanged(TVolumeItem* item);
  std::string getText(const std::string& key);
  void fireRecoveryInfoMsg(const std::string& text, int32_t kind);
  int32_t fireRecoveryDiskFull(int64_t neededBytes, int64_t freeBytes, const std::string& path);
  void fireStatistics(TRecoveryStatistic* stat);

  // ---- Worker threads and operation starters (recoverythreads.cpp), window thread ----
  // Each waits for the previous worker, starts the new one and answers it.
  TRecoveryThread* startScan();
  TRecoveryThread* startSave(const TVolumeItemList& items);
  TRecoveryThread* startCreateFolderReport(const TVolumeItemList& list, TTextReaderWriter* writer,
                                           const std::string& title, const std::string& footer, bool html);
  TRecoveryThread* startWipe(const TVolumeItemList& items);
  TRecoveryThread* startSearchItems(const std::string& pattern);
  TRecoveryThread* startCreateImageFile(TDisk* disk, const std::string& fileName);
  TRecoveryThread* startRestoreImageFile(TDisk* disk, const std::string& fileName);
  TRecoveryThread* startCopyDisk(TDisk* source, TDisk* destination);
  TRecoveryThread* startRefreshDisk(TDisk* disk);
  TRecoveryThread* startCleanupDisk(TDisk* disk);
  TRecoveryThread* startWipeDisk(TDisk* disk);
  // Ends and frees the worker. shuttingDown (the engine's destruction) cancels its operation first.
  void waitForActiveRecoveryThread(bool shuttingDown = false);
  // Marks every parameter object cancelled; runs on the thread that reports progress.
  void cancelForShutdown();
  std::atomic<bool> FShuttingDown{false};

  // ---- Item operations (itemoperations.cpp), worker thread ----
  void doSave(TVolumeItemList& list);
  void doWipe(TVolumeItemList& list);
  void doCreateFolderReport(TVolumeItemList& list, TTextReaderWriter* writer, const std::string& title,
                            const std::string& footer, bool html);
  void doSearchItems(const std::string& pattern);
  void onSearchItem(TVolumeItem* item, bool& stop, bool& changed);

  // ---- Disk tools (disktools.cpp), worker thread; true = success ----
  bool doCreateImageFile(TDisk* disk, const std::string& fileName);
  bool doRestoreImageFile(TDisk* disk, const std::string& fileName);
  bool doCopyDisk(TDisk* source, TDisk* destination);
  bool doRefreshDisk(TDisk* disk);
  bool doCleanupDisk(TDisk* disk);
  // The folder the last clean-up filled the free space in (every file it made lies below it), and whether
  // it is still there: the free space was overwritten, but a removal failed.
  std::string FCleanupFolder;
  bool FCleanupFolderLeft = false;
  // The MD5 of the last image file written, "" when none was.
  std::string FImageMd5;
  bool doWipeDisk(TDisk* disk);
  // Why the last disk tool failed (its first failed step); read by the window once the worker ended.
  TDiskToolFailure FToolFailure;
  // How far the last image or copy came; read by the window once the worker ended.
  TDiskToolReach FToolReach;
  // Keeps the failure unless an earlier step of the same run failed already.
  void noteToolFailure(TDiskToolFailure::TKind kind, const std::string& name, int64_t block, const std::string& why);
  // What the last scan, disk image or disk copy could not read of its disk: the blocks it met that read
  // as zeros (listed bad, or failing), each once, in the disk's numbers. Set when the operation ends.
  struct TUnreadTally {
    int64_t Blocks = 0;
    uint32_t BlockSize = 512;
    std::vector<TReadFillRange> Ranges;
  };
  TUnreadTally FUnread;
  // Starts the tally of what disk cannot read; takeUnread ends it, keeps it in FUnread and lists the
  // ranges in the scan report.
  void beginUnread(TDisk* disk);
  // endBlock: an image or a copy that ended there keeps only what it holds of the tally.
  void takeUnread(TDisk* disk, int64_t endBlock = INT64_MAX);
  // While an operation reads from firstBlock to lastBlock of disk, a window that hears nothing for a while
  // (one request over a damaged area takes minutes) asks where the reading is: the percent of the span
  // the disk is reading now (-1 when nothing is read or the place lies outside it), and the blocks not
  // read so far. Both are asked from the window thread while the worker reads.
  // byWritten: the span is written out as it is read (an image, a copy), and the percent is that of what
  // was written (setLiveDone), so that a cancel ends where the window stood.
  void setLiveSpan(TDisk* disk, int64_t firstBlock, int64_t lastBlock, bool byWritten = false);
  void clearLiveSpan() { FLiveDisk.store(nullptr, std::memory_order_release); }
  void setLiveDone(int64_t block) { FLiveDone.store(block, std::memory_order_relaxed); }
  double LivePercent();
  int64_t LiveUnreadBlocks();
  // The file operations of the cleanup; nullptr means the file layer.
  ICleanupFileLayer* FCleanupFiles = nullptr;
  // The file operations of the save; nullptr means the file layer.
  ICleanupFileLayer* FSaveFiles = nullptr;
  // Bytes free for the save in folder, as the save's file operations see them.
  int64_t saveFolderFreeBytes(const std::string& folder);

  // The scan (worker thread).
  void doScan();
  void skipScanToOfs(int64_t ofs);
  void detectBlockOffset(TDisk* disk);
  void createQuickScanList(TDisk* disk, TVector<TScanRange>& ranges);
  void onAnalyserFound(TBaseObject* sender, TBaseObject* found);
  // A lost-volume scan looks first where partitions usually start: the disk's start, sector 63, every
  // MiB and the cylinder starts of old tables. Those volumes are listed within moments; the whole disk is
  // scanned after, where a volume found again is not listed twice. A quick scan's ranges (not empty) bound
  // where it looks.
  void scanUsualStarts(const std::vector<TAbstractAnalyser*>& analysers, uint32_t analyseSize,
                       const TVector<TScanRange>& ranges);
  // Called on the worker for each volume a lost-volume scan adds to the disk, in the order found: the
  // partition made for it and the kind of file system whose scanner found it.
  std::function<void(TDisk* partition, TFileSystemType kind)> FOnLostVolume;
  // What the volumes that live on the scanned disk hold, for the scanners that judge what older structures
  // left; made when first asked during a scan and dropped with the scan's end.
  TLiveSpace& liveSpace();
  int64_t engineBlockToAllocBlock(TVolume* volume, int64_t engineBlock) const;

  // Public state: the window, the scanners and the operations read and write these directly.
  std::mutex FReaderLock;
  int32_t FExternalReaders = 0;
  int64_t FFatalErrorCounter = 0;
  std::mutex FThreadLock;
  TRecoveryThread* FActiveThread = nullptr;
  int64_t FBytesProcessed = 0;
  int64_t FItemsProcessed = 0;
  std::unique_ptr<TRecoveryStatistic> FStatistic;
  // The items the count of the files a scan lists looks at, at most, at the scan's end: past that the
  // scanners' own count stands (the walk of ten million found files costs more than the count is worth).
  int64_t FMaxItemsCounted = 1000000;
  // Called on the worker for each item that count meets, as it meets it: the listings it made are gone once it
  // leaves their folders, so the items are valid only during the call.
  std::function<void(TVolumeItem* item)> FOnCounted;
  std::unique_ptr<TRecoveryMounter> FMounter;
  TStopWatch FOperationWatch;
  // When the last progress report went out, on the pacing clock (TProgressPacer); none yet makes the
  // first one due at once.
  std::optional<int64_t> FLastProgressMs;
  TScanType FScanType = TScanType::scanBrowse;
  IRecoveryEventListener* FListener = nullptr;
  TCachedDisk* FDisk = nullptr;
  TDisk* FDestDisk = nullptr;
  TVolumeItem* FRootItem = nullptr;
  TVolumeItem* FSearchResults = nullptr;
  TManagedVector<TVolume> FVolumes{16};
  std::string FMimeFilter;
  std::string FSignatureFile;
  std::string FSearchPattern;
  TDataBlock FScanBuffer;
  // While a step's scanners run: the bytes the cache holds in place from the scan position on, the window
  // and the rest of its line (a content check that reads a little past the window takes them there,
  // without the cache's lock and a copy); empty where the window is a copy.
  std::span<const uint8_t> FScanHeld;
  // Blocks that every scanner lets pass (see TAbstractAnalyser::quietBlocks) are stepped over in runs
  // where the scan holds them in memory; off, each block is offered to every scanner.
  bool FStepOverQuiet = true;
  TVolume* FAnalyseVolume = nullptr;
  TFileSystemType FAnalyseVolumeType = TFileSystemType::None;
  int64_t scanDiskOfs = 0;
  int64_t FScannedBytes = 0;
  int64_t scanDiskBlock = 0;
  uint32_t diskBlocksPerScanEngineBlock = 0;
  bool FBlockInUse = false;
  uint32_t scanEngineBlockSize = 0;
  int64_t FScanEngineBlockCount = 0;
  int64_t FScanEngineBlock = 0;
  int64_t ScanEngineFirstDiskBlock = 0;
  TFileSystemSet FEnabledFileSystems = 0;
  TScanTypeSet FAvailableScanTypes = 0;
  std::array<TCacheSizes, 4> FCacheSizes;
  uint64_t FOptions = 0;
  bool cancelOperation = false;
  // The last scan was stopped by the user before its end: its results are incomplete.
  bool FScanCancelled = false;
  // The last scan ended early because its disk stopped answering (it was removed, or its reads failed
  // also where it read before): what it found until then is kept, nothing after it was read. (A save
  // tells it in its parameters: FSaveParams->FSourceGone.)
  bool FDiskGone = false;
  // The file system whose remains the last scan met on its volume: folders in its data area that no folder of
  // the volume holds (it was formatted again); None where it met none. The readers that find such folders set it.
  TFileSystemType FEarlierVolume = TFileSystemType::None;
  // Whether the selected disk stopped answering: it says it is gone, or answeredBlock (a block of FDisk
  // that read before; -1 for none) no longer reads. Sets FDiskGone.
  bool diskStoppedAnswering(int64_t answeredBlock);
  std::unique_ptr<TCarvingAnalyser> FRawAnalyser;
  int32_t FOverwriteAnswer = 0;
  std::string FSavePath;
  // The name the next save gives its one listed item instead of the item's own (the name typed in the
  // save dialog); that save takes it and empties it.
  std::string FSaveAsName;
  // True while a save asks about room before it has written anything: the destination is not full, it
  // only holds less than the selection needs.
  bool FAskingBeforeSave = false;
  // The run's temporary folder once made (TempFolder), else empty.
  std::string FTempPath;
  // The run's temporary folder, made at its first need; "" when it would lie on the disk being read.
  std::string TempFolder();
  // Where TempFolder puts (or put) the folder, without making it: the question before a copy names it.
  std::string TempFolderPlace() const;
  uint8_t* workingBuf = nullptr;
  uint32_t FWorkingBufSize = kWorkingBufSize;
  std::unique_ptr<TWipeParams> FWipeParams;
  std::unique_ptr<TCalcOverAllSizeParams> FSizeParams;
  std::unique_ptr<TSaveParams> FSaveParams;
  std::unique_ptr<TScanParams> scanParams;
  int64_t FReportProgressTotal = 0;
  // A file's kind in the user's words (a picture, a document) for the folder report, as the window names
  // kinds; called on the worker. Empty, or an empty answer: the file's mime type, else "File".
  std::function<std::string(TVolumeItem* item)> FItemKindText;

private:
  void LogDiskLine(TDisk* disk);
  void FreeAnalyseVolume();
  // The position fields from FScanEngineBlock.
  void UpdateScanPosition();
  // The same with the disk's block shift already at hand (the scan loop asks the disk once).
  void UpdateScanPosition(uint32_t blockShift);
  void DumpResultTree();

  IRecoveryCallRelay* FActiveRelay = nullptr;
  std::unique_ptr<TLiveSpace> FLiveSpace;
  // The file-system kind of each scanner of the running scan.
  std::vector<std::pair<const TBaseObject*, TFileSystemType>> FScannerKinds;
  // Signalled when the count of window-side readers drops, so setRootItem can wait without spinning.
  std::condition_variable FReadersGone;
  // Allocation blocks per engine block of the running scan.
  uint32_t FAllocBlocksPerEngineBlock = 0;
  // The span of setLiveSpan; the disk lives while the worker that set it runs.
  std::atomic<TDisk*> FLiveDisk{nullptr};
  std::atomic<int64_t> FLiveFirst{0};
  std::atomic<int64_t> FLiveLast{0};
  std::atomic<int64_t> FLiveDone{-1};
};
