#include "engine/recovery.h"

#include <cstdlib>
#include <exception>

#include "core/environment.h"
#include "core/ownfiles.h"
#include "core/unicodestream.h"
#include "engine/disktools.h"
#include "engine/progresspacer.h"
#include "engine/placeholdervolume.h"
#include "engine/volumes.h"
#include "storage/cacheddisk.h"
#include "storage/disks.h"
#include "storage/platform/sourceguard.h"

using enum TLogLevel;
using namespace TRecoveryOption;

namespace {
constexpr TFileSystemSet kOpticalKinds = FsBit(TFileSystemType::ISO) | FsBit(TFileSystemType::Raw);
constexpr TFileSystemSet kDiskKinds = FsBit(TFileSystemType::FAT) | FsBit(TFileSystemType::HFS) |
                                      FsBit(TFileSystemType::NTFS) | FsBit(TFileSystemType::EXT2) |
                                      FsBit(TFileSystemType::Raw) | FsBit(TFileSystemType::ExFAT);
constexpr int32_t kMediaCdDvd = 2;
}  // namespace

TRecovery::TRecovery() : TBaseObject("TRecovery") {
  FOptions = 0;
  FSignatureFile = LocateResource("kvsig", "dat", "");
  if (FSignatureFile.empty()) FSignatureFile = "kvsig.dat";

  setOption(CheckDiskFullOnSave, false);
  setOption(autoAddBadBlocks, true);
  setOption(autoSkipBadBlocks, true);
  setOption(fastSkipBadBlocks, false);
  setOption(autoRename, true);
  setOption(detDelInLostFileScan, true);
  setOption(useMaxLostFileSize, true);
  setOption(useMinLostFileSize, true);
  setOption(ignoreAllErrors, true);
  setOption(useOverallSize, true);

  FCacheSizes = {{{4194304, 262144}, {4194304, 262144}, {4194304, 262144}, {8388608, 524288}}};

  FRawAnalyser.reset(CreateCarvingAnalyser(this));
  if (FRawAnalyser) setOption(UseSigMatcherInRawAnalyser, FRawAnalyser->getUseSigMatcher());

  FOperationWatch.Start();

  workingBuf = static_cast<uint8_t*>(std::malloc(FWorkingBufSize));
  if (!workingBuf) RaiseException(EFatalError(Sprintf("Error allocating %d bytes for workingBuf", FWorkingBufSize)));

  // Nothing is made yet: the temporary folder at its first need (TempFolder), the save folder by a save.
  FSavePath = DataWritePath(TDataWritePathType::dwptSave);
  SetOwnPlace("temp", DataWritePath(TDataWritePathType::dwptTempData));

  const int32_t bufSize = static_cast<int32_t>(FWorkingBufSize);
  FWipeParams = std::make_unique<TWipeParams>(FOptions, workingBuf, bufSize);
  FWipeParams->Reset();
  FWipeParams->OnProgress = [this](TVolumeItem* i, TGeneralParams* p) { onProgress(i, p); };
  FWipeParams->OnCheckCancel = [this](TVolumeItem* i, TGeneralParams* p) { return onCheckCancel(i, p); };
  FWipeParams->OnItemBegin = [this](TVolumeItem* i, TGeneralParams* p) { onItemBegin(i, p); };

  FSizeParams = std::make_unique<TCalcOverAllSizeParams>(FOptions);
  FSizeParams->Reset();
  FSizeParams->OnProgress = [this](TVolumeItem* i, TGeneralParams* p) { onProgress(i, p); };
  FSizeParams->OnCheckCancel = [this](TVolumeItem* i, TGeneralParams* p) { return onCheckCancel(i, p); };

  FSaveParams = std::make_unique<TSaveParams>(FOptions, workingBuf, bufSize);
  FSaveParams->Reset();
  FSaveParams->OnProgress = [this](TVolumeItem* i, TGeneralParams* p) { onProgress(i, p); };
  FSaveParams->OnCheckCancel = [this](TVolumeItem* i, TGeneralParams* p) { return onCheckCancel(i, p); };
  FSaveParams->OnDiskFull = [this](TVolumeItem* i, TSaveParams* p) { return onDiskFull(i, p); };
  FSaveParams->OnConfirmOverwrite = [this](TVolumeItem* i, TSaveParams* p) { return onConfirmOverwrite(i, p); };

  scanParams = std::make_unique<TScanParams>(FOptions);
  scanParams->Reset();
  scanParams->OnProgress = [this](TVolumeItem* i, TGeneralParams* p) { onProgress(i, p); };
  scanParams->OnCheckCancel = [this](TVolumeItem* i, TGeneralParams* p) { return onCheckCancel(i, p); };
  scanParams->OnItemDone = [this](TVolumeItem* i, TGeneralParams* p) { onItemDone(i, p); };

  FStatistic = std::make_unique<TRecoveryStatistic>();
  FMounter = std::make_unique<TRecoveryMounter>(scanParams.get());
}

TRecovery::~TRecovery() {
  Log(INFO, "destroy");
  waitForActiveRecoveryThread(true);
  setDisk(nullptr);
  FRawAnalyser.reset();
  std::free(workingBuf);
  workingBuf = nullptr;
  // The run's own temp folder was made for this engine; left empty it would pile up in the temp folder
  // run after run. What the window put into it is the window's to remove.
  if (IsRunOwnTempFolder(FTempPath) && RemoveDirUNC(FTempPath)) LogFmt(INFO, "temp folder %s removed", FTempPath);
}

std::string TRecovery::TempFolderPlace() const {
  // The folder chosen before and gone since is made again in its place.
  return FTempPath.empty() ? DataWritePath(TDataWritePathType::dwptTempData) : FTempPath;
}

std::string TRecovery::TempFolder() {
  if (!FTempPath.empty() && DirectoryExistsUNC(FTempPath)) return FTempPath;
  const std::string wanted = TempFolderPlace();
  // Never on a disk read in this run: the folder's entry alone may take a deleted file's place.
  if (OwnPlaceRefused(wanted)) {
    LogFmt(INFO, "no temporary folder: %s lies on a disk read in this run", wanted);
    return "";
  }
  if (!FTempPath.empty()) {
    if (const TOwnFile made = MakeOwnFolder(FTempPath); !made.Refused && made.Error == 0) return FTempPath;
    LogFmt(ERROR, "temp folder %s cannot be made", FTempPath);
    return "";
  }
  FTempPath = GetAllowedDataWritePath(TDataWritePathType::dwptTempData);
  return FTempPath;
}

void TRecovery::setOption(uint64_t bits, bool on) { FOptions = on ? (FOptions | bits) : (FOptions & ~bits); }

void TRecovery::LogDiskLine(TDisk* disk) {
  LogFmt(INFO, "%s (%s), disktype=%d, devicePath=%s, mountpoint=%s", disk->GetName(), disk->ClassName(),
         disk->GetMediaType(), disk->GetDisplayPath(), disk->GetPath());
}

void TRecovery::FreeAnalyseVolume() {
  // It asks the analysed volume.
  FLiveSpace.reset();
  delete FAnalyseVolume;
  FAnalyseVolume = nullptr;
  FAnalyseVolumeType = TFileSystemType::None;
}

bool TRecovery::setDisk(TDisk* disk) {
  // Handing back the selected wrapper itself must not free it under our feet.
  if (disk == FDisk) return true;
  LogFmt(INFO, "setDisk=%s", AddressHex(disk));
  if (disk) LogDiskLine(disk);

  deleteRootItem();
  FreeAnalyseVolume();
  if (FDisk) {
    LogFmt(INFO, "closing disk (%s)", FDisk->GetName());
    FDisk->close();
    delete FDisk;
    FDisk = nullptr;
  }
  if (!disk) {
    SetRecoverySource(nullptr);
    return true;
  }

  disk->autoAddBadBlocks = hasOption(autoAddBadBlocks);
  disk->autoSkipBadBlocks = hasOption(autoSkipBadBlocks);
  disk->fastSkipBadBlocks = hasOption(fastSkipBadBlocks);

  int32_t media = disk->GetMediaType();
  const TCacheSizes& sizes = FCacheSizes[(media >= 0 && media <= 3) ? media : 0];
  const int32_t cacheSize = sizes.cacheSize / 4096 * 4096;
  const int32_t readAheadSize = sizes.readAheadSize / 4096 * 4096;
  LogFmt(INFO, "setDisk: %s, cacheSize=%d, ReadAheadSize=%d", disk->GetName(), cacheSize, readAheadSize);

  auto* wrapper = new TCachedDisk(disk, cacheSize, readAheadSize);
  if (!wrapper->open(false)) {
    // A closed wrapper left selected would make every later read fail and mark the whole disk bad.
    LogFmt(ERROR, "Error opening cached disk for %s.", disk->GetName());
    delete wrapper;
    SetRecoverySource(nullptr);
    return false;
  }
  FDisk = wrapper;
  // What lies on this disk is where nothing of ours may be written while it is read.
  const kvplatform::TPhysicalSet source = kvplatform::PhysicalSetOfDisk(disk);
  // Named as the disk list shows it, with its device where it has one: a refusal says which disk holds a place.
  std::string named = disk->GetName();
  if (const std::string device = disk->GetDisplayPath(); !device.empty() && named.find(device) == std::string::npos)
    named += " (" + device + ")";
  SetRecoverySource([source](const std::string& path) { return source.Shares(kvplatform::PhysicalSetOfPath(path)); },
                    named);

  scanParams->setScanRangePercent(FDisk, 0, 100);
  FEnabledFileSystems = FDisk->GetMediaType() == kMediaCdDvd ? kOpticalKinds : kDiskKinds;

  FAvailableScanTypes = ScanBit(TScanType::scanDeletedFiles) | ScanBit(TScanType::scanLostFiles) |
                        ScanBit(TScanType::scanDiskDiags) | ScanBit(TScanType::scanDiskTools);
  media = disk->GetMediaType();
  if (!disk->GetIsPhysical() || media == kMediaCdDvd || media == 0) {
    FAvailableScanTypes |= ScanBit(TScanType::scanBrowse);
    if (!disk->GetPath().empty()) FAvailableScanTypes |= ScanBit(TScanType::scanWipe);
  }
  if (disk->GetIsPhysical()) FAvailableScanTypes |= ScanBit(TScanType::scanLostVolumes);
  return true;
}

bool TRecovery::setDestDisk(TDisk* disk) {
  if (disk != FDestDisk) {
    FDestDisk = disk;
    LogFmt(INFO, "setDestDisk=%s", AddressHex(disk));
    if (disk) LogDiskLine(disk);
  }
  return true;
}

void TRecovery::openDiskAsVolume(bool addRootItem) {
  Log(DEBUG, "openDiskAsVolume");
  if (!FDisk) {
    Log(ERROR, "error: no disk selected");
    return;
  }
  // Browse: what the window lists of the volume from here on is one operation, whose log lines of one kind
  // are written a bounded number of times (a damaged card may name one folder from a hundred thousand entries).
  if (addRootItem && Logger) Logger->BeginOperation();
  FDisk->invalidate();
  deleteRootItem();
  FreeAnalyseVolume();

  TVolume* volume = nullptr;
  TFileSystemType kind = TFileSystemType::None;
  const bool mounted = FMounter->automount(FDisk, addRootItem, volume, kind);
  FAnalyseVolume = volume;
  FAnalyseVolumeType = kind;
  if (!mounted) {
    // The engine's own placeholder: no reader class needed, every block counts as free.
    FAnalyseVolume = new TPlaceholderVolume(FDisk, scanParams.get());
    FAnalyseVolumeType = TFileSystemType::None;
  }
  setRootItem(FAnalyseVolume->getRootItem());
  LogFmt(INFO, "openDiskAsVolume: automount result=%d", mounted ? 1 : 0);
}

void TRecovery::openDiskAsOSVolume(bool) {
  Log(DEBUG, "openDiskAsOSVolume");
  if (!FDisk) {
    Log(ERROR, "error: no disk selected");
    return;
  }
  deleteRootItem();
  FDisk->invalidate();
  FreeAnalyseVolume();
  TVolume* volume = nullptr;
  const bool mounted = FMounter->mountAs(FDisk, true, volume, TFileSystemType::OS);
  if (mounted) {
    FAnalyseVolume = volume;
    FAnalyseVolumeType = TFileSystemType::OS;
    setRootItem(FAnalyseVolume->getRootItem());
  }
  LogFmt(INFO, "openDiskAsOSVolume: mount result=%d", mounted ? 1 : 0);
}

TVolume* TRecovery::addVolume(TFileSystemType fsType, TVolume* volume) {
  if (!FRootItem) {
    Log(ERROR, "engine error: FRootItem=nil");
    return nullptr;
  }
  const std::string name = "Volume " + std::to_string(FVolumes.Count() + 1);
  if (!volume) volume = TRecoveryMounter::createVolumeInstance(fsType, FDisk, scanParams.get());
  if (!volume) return nullptr;
  FVolumes.PushBack(volume);
  if (!volume->getRootItem()) volume->createRootItem(name);
  FRootItem->addChild(volume->getRootItem());
  LogFmt(INFO, "addVolume (#%d): %s (%s)", FVolumes.Count(), volume->FName, AddressHex(volume));
  return volume;
}

void TRecovery::setRootItem(TVolumeItem* item) {
  LogFmt(INFO, "setRootItem (%s)", AddressHex(item));
  std::unique_lock<std::mutex> lock(FReaderLock);
  FReadersGone.wait(lock, [this] { return FExternalReaders == 0; });
  FRootItem = item;
}

void TRecovery::deleteRootItem() {
  LogFmt(INFO, "deleteRootItem (%s)", AddressHex(FRootItem));
  if (FRootItem) {
    TVolumeItem* former = FRootItem;
    LogFmt(INFO, "freeing %s (%s, %s)", former->getName(), former->ClassName(), AddressHex(former));
    setRootItem(nullptr);
    delete former;
  }
  // The search folder lived in the freed tree.
  FSearchResults = nullptr;
  while (!FVolumes.IsEmpty()) {
    TVolume* v = FVolumes.Get(FVolumes.Count() - 1);
    LogFmt(INFO, "-------------freeing volume %s (%s, %s)---------------", v->FName, v->ClassName(), AddressHex(v));
    FVolumes.PopBack();
  }
}

void TRecovery::waitForNoExternalReaders() {
  std::unique_lock<std::mutex> lock(FReaderLock);
  FReadersGone.wait(lock, [this] { return FExternalReaders == 0; });
}

void TRecovery::changeExternalReaders(bool increment) {
  {
    std::lock_guard<std::mutex> guard(FReaderLock);
    if (increment)
      ++FExternalReaders;
    else if (FExternalReaders > 0)
      --FExternalReaders;
  }
  if (!increment) FReadersGone.notify_all();
}

// ---------------------------------------------------------------------------------------------------
// Callbacks of the parameter objects

void TRecovery::onProgress(TVolumeItem*, TGeneralParams* params) {
  double percent = -1.0;
  if (dynamic_cast<TSaveParams*>(params) || dynamic_cast<TWipeParams*>(params)) {
    const auto overallSize = static_cast<uint64_t>(FSizeParams->overallSize);
    const auto overAllCount = static_cast<uint64_t>(FSizeParams->overAllCount);
    if (overallSize != 0)
      percent = static_cast<double>(static_cast<uint64_t>(params->TotalBytesProcessed)) * 100.0 / overallSize;
    else if (overAllCount != 0)
      percent = static_cast<double>(static_cast<uint64_t>(params->FItemsProcessed)) * 100.0 / overAllCount;
  }
  const bool go = fireProgressEvent(percent, false);
  cancelOperation = !go;
  params->cancelOperation = !go;
}

bool TRecovery::onCheckCancel(TVolumeItem*, TGeneralParams* params) {
  bool cancel;
  if (params->OnProgress) {
    cancel = params->cancelOperation;
  } else {
    const bool go = fireProgressEvent(-1.0, true);
    cancelOperation = !go;
    params->cancelOperation = !go;
    cancel = !go;
  }
  if (cancel) Log(INFO, "----!!!! User canceled operation !!!!!----");
  return cancel;
}

void TRecovery::onItemBegin(TVolumeItem*, TGeneralParams* params) { fireCurrentItem(params->FCurrentItemText); }

void TRecovery::onItemDone(TVolumeItem*, TGeneralParams* params) {
  fireCurrentItem(params->FCurrentItemText);
  // Counted with or without a report: the finished message tells what was wiped and what is left.
  if (auto* wipe = dynamic_cast<TWipeParams*>(params)) wipe->countItemDone(wipe->FCurrentItem);
}

int32_t TRecovery::onConfirmOverwrite(TVolumeItem*, TSaveParams* params) {
  return params ? askOverwrite(params->FCurrentItemText) : 0;
}

int32_t TRecovery::onDiskFull(TVolumeItem*, TSaveParams* params) {
  if (!params) return 0;
  // The whole file is written again, wherever the answer says; asked about the save folder (the one the
  // user chose), not the file's path.
  int64_t needed = params->FCurrentItem ? params->FCurrentItem->getSize() : 0;
  // Where the selection was counted, the question names what the rest of the save needs, not this file alone.
  if (hasOption(useOverallSize) && FSizeParams && FSizeParams->overallSize > 0)
    needed = std::max(needed, FSizeParams->overallSize - params->TotalBytesProcessed);
  const std::string before = FSavePath;
  const int32_t answer = fireRecoveryDiskFull(needed, saveFolderFreeBytes(FSavePath), FSavePath);
  // The rest goes into the folder chosen: the finished message names it.
  if (answer == DiskFullRetry && FSavePath != before) params->noteMovedTo(FSavePath);
  params->FBaseTargetFolder = FSavePath;
  return answer;
}

int64_t TRecovery::saveFolderFreeBytes(const std::string& folder) {
  return (FSaveFiles ? *FSaveFiles : DefaultCleanupFileLayer()).FreeBytes(folder);
}

// ---------------------------------------------------------------------------------------------------
// Counters and the worker

void TRecovery::incFatalErrorCounter() { ++FFatalErrorCounter; }

void TRecovery::resetFatalErrorCounter() {
  Log(INFO, "resetFatalErrorCounter");
  FFatalErrorCounter = 0;
}

TRecoveryThread* TRecovery::getActiveThread() {
  std::lock_guard<std::mutex> guard(FThreadLock);
  return FActiveThread;
}

IRecoveryCallRelay* TRecovery::getActiveRelay() {
  std::lock_guard<std::mutex> guard(FThreadLock);
  return FActiveRelay;
}

void TRecovery::setActiveThread(TRecoveryThread* thread, IRecoveryCallRelay* relay) {
  std::lock_guard<std::mutex> guard(FThreadLock);
  FActiveThread = thread;
  FActiveRelay = relay;
}

// ---------------------------------------------------------------------------------------------------
// Listener wrappers: through the worker when called on it, else straight to the listener.

namespace {
IRecoveryCallRelay* RelayForThisThread(IRecoveryCallRelay* relay) {
  return relay && relay->isRelayThread() ? relay : nullptr;
}
}  // namespace

bool TRecovery::fireProgressEvent(double percent, bool forced) {
  // Shutting down: cancel at once, whatever the throttle says (see waitForActiveRecoveryThread).
  if (FShuttingDown.load()) {
    cancelForShutdown();
    return false;
  }
  IRecoveryCallRelay* worker = RelayForThisThread(getActiveRelay());
  // A cancel the user gave is heard at once, not at the next report the throttle lets through: a save
  // must not write on to the end of a large file first.
  if (worker && worker->cancelRequested()) return false;
  const bool due = !FLastProgressMs || (TProgressPacer::NowMs() - *FLastProgressMs) / 1000 >= 2;
  if ((!forced && !due) || !FListener) return true;
  bool answer;
  if (IRecoveryCallRelay* relay = worker)
    answer = relay->syncProgress(percent);
  else
    answer = FListener->RecoveryProgress(percent);
  FLastProgressMs = TProgressPacer::NowMs();
  return answer;
}

bool TRecovery::cancelHeard() {
  if (cancelOperation || FShuttingDown.load()) return true;
  IRecoveryCallRelay* worker = RelayForThisThread(getActiveRelay());
  if (!worker || !worker->cancelRequested()) return false;
  cancelOperation = true;
  return true;
}

bool TRecovery::holdWhilePaused() {
  if (FShuttingDown.load()) return false;
  IRecoveryCallRelay* relay = getActiveRelay();
  return !relay || relay->holdWhilePaused();
}

void TRecovery::fireLogMessage(int32_t level, const std::string& text) {
  if (!FListener) return;
  if (IRecoveryCallRelay* relay = RelayForThisThread(getActiveRelay()))
    relay->syncLogMessage(level, text);
  else
    FListener->RecoveryLogMessage(level, text);
}

void TRecovery::fireRecoveryThreadFinishedEvent() {
  Log(INFO, "fireRecoveryThreadFinishedEvent");
  if (IRecoveryCallRelay* relay = getActiveRelay()) relay->syncThreadFinished();
}

void TRecovery::fireCurrentItem(const std::string& text) {
  if (!FListener) return;
  if (IRecoveryCallRelay* relay = RelayForThisThread(getActiveRelay()))
    relay->syncCurrentItem(text);
  else
    FListener->RecoveryCurrentItem(text);
}

int32_t TRecovery::askOverwrite(const std::string& fileName) {
  if (hasOption(autoOverwrite)) return 1;
  if (FOverwriteAnswer == 4) return 1;
  if (FOverwriteAnswer == 5) return 2;
  int32_t answer = 1;
  if (FListener) {
    if (IRecoveryCallRelay* relay = RelayForThisThread(getActiveRelay()))
      answer = relay->syncConfirmOverwrite(fileName);
    else
      answer = FListener->RecoveryConfirmOverwrite(fileName);
  }
  FOverwriteAnswer = answer;
  return answer;
}

void TRecovery::fireDiskListChanged() {
  if (!FListener) return;
  if (IRecoveryCallRelay* relay = RelayForThisThread(getActiveRelay()))
    relay->syncDiskListChanged();
  else
    FListener->diskListChanged();
}

void TRecovery::fireItemChanged(TVolumeItem* item) {
  if (!FListener) return;
  if (IRecoveryCallRelay* relay = RelayForThisThread(getActiveRelay()))
    relay->syncItemChanged(item);
  else
    FListener->RecoveryItemChanged(item);
}

std::string TRecovery::getText(const std::string& key) { return FListener ? FListener->RecoveryTranslate(key) : key; }

void TRecovery::fireRecoveryInfoMsg(const std::string& text, int32_t kind) {
  Log(INFO, "fireRecoveryInfoMsg");
  if (!FListener) return;
  if (IRecoveryCallRelay* relay = RelayForThisThread(getActiveRelay()))
    relay->syncInfoMsg(text, kind);
  else
    FListener->RecoveryInfoMsg(text, kind);
}

int32_t TRecovery::fireRecoveryDiskFull(int64_t neededBytes, int64_t freeBytes, const std::string& path) {
  LogFmt(INFO, "fireRecoveryDiskFull: %d bytes needed, %d free in %s", neededBytes, freeBytes, path);
  // Without a window nothing can free space: cancel rather than retry for ever.
  if (!FListener) return 1;
  if (IRecoveryCallRelay* relay = RelayForThisThread(getActiveRelay()))
    return relay->syncDiskFull(neededBytes, freeBytes, path);
  return FListener->RecoveryDiskFull(neededBytes, freeBytes, path);
}

void TRecovery::fireStatistics(TRecoveryStatistic* stat) {
  if (!FListener) return;
  if (IRecoveryCallRelay* relay = RelayForThisThread(getActiveRelay()))
    relay->syncStatistics(stat);
  else
    FListener->RecoveryStatistics(stat);
}
