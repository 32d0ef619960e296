#include "fs/exfat/exfatanalyser.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/byteorder.h"
#include "core/printf.h"
#include "core/utils.h"
#include "engine/contentkind.h"
#include "engine/recovery.h"
#include "fs/common/clusterpacking.h"
#include "fs/exfat/exfatitem.h"
#include "fs/exfat/exfatliveclusters.h"
#include "fs/exfat/exfatvolume.h"
#include "storage/cacheddisk.h"
#include "storage/partition.h"

using enum TLogLevel;

namespace {
// Marks the volume that collects the runs found before any root directory.
constexpr uint64_t kFirstVolumeFlag = 0x20000;
constexpr uint64_t kLostRootFlags = TVolumeItemFlag::IS_FS_ROOT | TVolumeItemFlag::LOST;

// A volume that no tree owns goes together with its root item.
void FreeVolume(TExFATVolume* volume) {
  if (!volume) return;
  delete volume->getRootItem();
  delete volume;
}

// Looked up for every 32 bytes scanned: a table, not a chain of compares.
constexpr std::array<bool, 256> kEntryCandidates = [] {
  std::array<bool, 256> t{};
  for (uint8_t type : {0x05, 0x40, 0x41, 0x81, 0x82, 0x83, 0x85, 0xC0}) t[type] = true;
  return t;
}();

bool StartsEntryCandidate(uint8_t type) { return kEntryCandidates[type]; }

// The FAT holds the chains of the bitmap and the upcase table, one cluster for every cluster size of
// their data and an end after the last. A FAT start met before the root directory may be that of an
// earlier format or of another volume: one whose chains do not fit is not this volume's.
bool FatHoldsSystemChains(TExFATVolume& v) {
  const int64_t size = v.superBlock->clustersize;
  const auto fits = [&v, size](uint32_t first, int64_t bytes) {
    if (first < 2 || bytes <= 0 || size <= 0) return true;
    const int64_t clusters = (bytes + size - 1) / size;
    uint32_t current = first;
    for (int64_t i = 1; i < clusters; ++i) {
      current = v.getNextFatCluster(current);
      if (!v.isValidCluster(current)) return false;
    }
    return v.getNextFatCluster(current) == TExFATVolume::kEndOfChain;
  };
  return fits(v.upcaseClus, v.upcaseSize) && fits(v.bitmapClus, v.bitmapSize);
}
}  // namespace

// ---------------------------------------------------------------------------------------------------
// The scan visitor

void TExFATLostFileScanVisitor::visitLabel(const std::string& label) {
  FLabel = label;
  FLabelOfs = FParser->entryOffset();
  if (FParser->rootMask() == 7) RootHeapFound();
}

void TExFATLostFileScanVisitor::visitBitmap() {
  FBitmapClus = FParser->entryCluster();
  FBitmapSize = FParser->entryDataLength();
  if (FParser->rootMask() == 7) RootHeapFound();
}

void TExFATLostFileScanVisitor::visitUpcaseTable(uint32_t) {
  FUpcaseClus = FParser->entryCluster();
  FUpcaseSize = FParser->entryDataLength();
  if (FParser->rootMask() == 7) RootHeapFound();
}

void TExFATLostFileScanVisitor::visitFile() {
  const TExFATEntrySet& s = FParser->set();
  TRecoveryStatistic* stat = FScanner->FEngine ? FScanner->FEngine->FStatistic.get() : nullptr;
  if (FSequence) {
    if (FSequence->firstSetOfs == 0) FSequence->firstSetOfs = s.fileOfs;
    FSequence->lastSetOfs = s.fileOfs;
  }
  if (s.attributes & 0x10) {
    if (FSequence)
      FSequence->containers.push_back({s.firstCluster, s.fileOfs, s.dataLength, (s.secondaryFlags & 0x02) != 0});
    if (stat) ++stat->TotalFoldersFound;
  } else if (stat) {
    ++stat->TotalFilesFound;
  }
}

void TExFATLostFileScanVisitor::RootHeapFound() {
  TexFATAnalyser& sc = *FScanner;
  const int64_t firstRoot = FParser->rootFirstEntryOfs();
  LogFmt(INFO,
         "TExFATLostFileScanVisitor.RootHeapFound:  currParserOfs=%d, lastFoundFATOfs=%d, bitmapOfs=%d, bitmapClus=%d, "
         "upcaseOfs=%d, upcaseStartClus=%d, RootHeapFirstEntryOfs=%d",
         FParser->entryOffset(), sc.lastFoundFATOfs, sc.bitmapOfs, FBitmapClus, sc.upcaseOfs, FUpcaseClus, firstRoot);
  const bool bitmapCounts = sc.bitmapOfs >= 1 && FBitmapClus != 0 && sc.bitmapOfs < firstRoot;
  const bool upcaseCounts = sc.upcaseOfs >= 1 && FUpcaseClus != 0 && sc.upcaseOfs < firstRoot;
  // A boot sector the scan knows places the volume by itself: a damaged up-case table does not orphan its
  // tree then. Without one the table is what places the cluster heap.
  if (!upcaseCounts && !sc.rootPlacedByBootSector(firstRoot)) {
    Log(ERROR, "TExFATLostFileScanVisitor.RootHeapFound: upcase table invalid => discarding volume");
  } else {
    sc.CloseCurrVol();
    // The mounted volume's own root is listed as the live folder it is, named as the volume names it; only
    // a root no mounted volume holds is a lost one.
    const bool live = sc.isLiveRoot(firstRoot);
    const std::string unnamed = live ? sc.FEngine->getText("Root") : "exFAT " + sc.FEngine->getText("Lost");
    const std::string name = FLabel.empty() ? unnamed : FLabel;
    TExFATVolume* vol = sc.OpenVolume(name, live ? TVolumeItemFlag::IS_FS_ROOT : kLostRootFlags);
    vol->setFlag(TVolumeFlag::flag_fsreconstructed, true);
    vol->rootOfs = firstRoot;
    // The entry is kept where the bitmap itself was not recognised: its place can still be worked out.
    vol->bitmapClus = FBitmapClus;
    vol->bitmapSize = FBitmapSize;
    if (bitmapCounts) vol->bitmapOfs = sc.bitmapOfs;
    vol->upcaseClus = FUpcaseClus;
    vol->upcaseSize = FUpcaseSize;
    if (upcaseCounts) vol->upcaseOfs = sc.upcaseOfs;
    vol->labelOfs = FLabelOfs;
    vol->setDiskOffset(std::max<int64_t>(firstRoot - (int64_t{512} << vol->superBlock->blockbits), 0));
    LogFmt(INFO, "TExFATLostFileScanVisitor.RootHeapFound: created new volume \"%s\" at %d (rootOfs=%d, labelOfs=%d)",
           vol->FName, vol->getDiskOffset(), vol->rootOfs, vol->labelOfs);
    if (FSequence) FSequence->seqFlags |= TDirEntriesSeq::seqRoot;
    if (sc.lastFoundFATOfs >= 1) {
      vol->setDiskOffset(sc.lastFoundFATOfs);
      vol->superBlock->fatblockstart = 0;
      vol->superBlock->fatcount = 1;
      sc.lastFoundFATOfs = 0;
    }
  }
  sc.bitmapOfs = 0;
  sc.upcaseOfs = 0;
  FLabelOfs = 0;
  FBitmapClus = 0;
  FUpcaseClus = 0;
}

// ---------------------------------------------------------------------------------------------------
// Boot geometry

TExFATBootGeometry TExFATBootGeometry::From(const TExFATSuperBlock& sb, int64_t volumeOfs) {
  TExFATBootGeometry g;
  g.volumeOfs = volumeOfs;
  g.blockstart = sb.blockstart;
  g.blockcount = sb.blockcount;
  g.fatblockstart = sb.fatblockstart;
  g.fatblockcount = sb.fatblockcount;
  g.clusterblockstart = sb.clusterblockstart;
  g.clustercount = sb.clustercount;
  g.rootdircluster = sb.rootdircluster;
  g.volumestate = sb.volumestate;
  g.fatcount = sb.fatcount;
  g.blockbits = sb.blockbits;
  g.blocksperclusterbits = sb.blocksperclusterbits;
  return g;
}

int64_t TExFATBootGeometry::clusterDiskOffset(int64_t cluster) const {
  return volumeOfs + (((std::max<int64_t>(cluster - 2, 0) << blocksperclusterbits) + clusterblockstart) << blockbits);
}

// ---------------------------------------------------------------------------------------------------
// The scanner

TexFATAnalyser::TexFATAnalyser(TRecovery* engine)
    : TAbstractAnalyser(engine, "TexFATAnalyser"), probeSuperBlock(std::make_unique<TExFATSuperBlock>()) {
  foundVolumes.reserve(16);
}

TexFATAnalyser::~TexFATAnalyser() {
  // A scan that never reached its end must not keep the disk open through its volume.
  FreeVolume(currVol);
  currVol = nullptr;
  FreeRetiredVolumes();
}

TDisk* TexFATAnalyser::ScannedDisk() const { return FEngine ? FEngine->FDisk : nullptr; }

uint32_t TexFATAnalyser::getPreferredAnalyseSize() {
  if (FEngine && FEngine->FAnalyseVolume) return FEngine->FAnalyseVolume->getAllocBlockSize();
  return 512;
}

TExFATVolume* TexFATAnalyser::OpenVolume(const std::string& name, uint64_t rootFlags) {
  auto* vol = new TExFATVolume(ScannedDisk(), FEngine->scanParams.get());
  vol->FName = name;
  auto* root = new TExFATVolumeItem(name, vol, 0, 0, true);
  root->setFlag(rootFlags, true);
  vol->setRootItem(root);
  currVol = vol;
  return vol;
}

int64_t TexFATAnalyser::skippableUsedRun(int64_t allocBlock, int64_t count) {
  if (!liveWalked()) return !FLiveVolume && FLiveOf ? count : 0;
  if (allocBlock < 0 || count <= 0) return 0;
  return static_cast<int64_t>(SetBitRun(FLiveBits, &FLiveStructures, uint64_t(allocBlock), uint64_t(count)));
}

bool TexFATAnalyser::liveWalked() {
  if (FLiveOf != FEngine->FAnalyseVolume || !FLiveOf) {
    FLiveOf = FEngine->FAnalyseVolume;
    FLiveVolume = dynamic_cast<TExFATVolume*>(FEngine->FAnalyseVolume);
    FLiveWalked = false;
  }
  if (!FLiveVolume || !liveGeometry) return false;
  if (!FLiveWalked) {
    FLiveWalked = true;
    GatherExFATLiveClusters(*FLiveVolume, FLiveBits, &FLiveStructures);
  }
  return true;
}

bool TexFATAnalyser::canSkipBlock(int64_t allocBlock, bool isUsed) {
  if (!isUsed) return false;
  // Another kind of volume: its used blocks hold its own structures and files, no exFAT's.
  if (!liveWalked()) return !FLiveVolume && FLiveOf;
  if (allocBlock < 0 || static_cast<uint64_t>(allocBlock) / 64 >= FLiveBits.size()) return false;
  const uint64_t bit = uint64_t{1} << (allocBlock % 64);
  const auto word = static_cast<size_t>(allocBlock / 64);
  return (FLiveBits[word] & bit) && !(FLiveStructures[word] & bit);
}

void TexFATAnalyser::scanBegin() {
  lastFoundFATOfs = skipUntilOfs = upcaseOfs = bitmapOfs = bitmapCandidateOfs = 0;
  bitmapRun = 0;
  lastLostVolumeOfs = -1;
  lastSeqStartOfs = 0;
  FreeVolume(currVol);
  currVol = nullptr;
  foundVolumes.clear();
  bootGeometries.clear();
  setTails = std::make_shared<TExFATSetTails>();
  liveGeometry.reset();
  FLiveOf = nullptr;
  FLiveVolume = nullptr;
  // A deleted-file scan reads the mounted volume's heap only: its boot sector is the one it has.
  if (auto* analysed = dynamic_cast<TExFATVolume*>(FEngine->FAnalyseVolume);
      analysed && analysed->hasFlag(TVolumeFlag::flag_mountSuccess) && analysed->getDisk() == ScannedDisk()) {
    bootGeometries.push_back(TExFATBootGeometry::From(*analysed->superBlock, analysed->getDiskOffset()));
    liveGeometry = bootGeometries.back();
  }
  TExFATVolume* vol = OpenVolume("exFAT " + FEngine->getText("Lost"), kLostRootFlags);
  vol->setFlag(kFirstVolumeFlag, true);
}

void TexFATAnalyser::scan() {
  const int64_t bufSize = FEngine->FScanBuffer.getSize();
  const uint8_t* buffer = FEngine->FScanBuffer.data();
  const int64_t blockLen = std::min<int64_t>(FEngine->scanEngineBlockSize, bufSize);
  if (!buffer || blockLen < 512 || bufSize < 512) {
    Log(DEBUG, "buf too small! nothing to do!");
    return;
  }
  scanOfs = FEngine->scanDiskOfs;
  switch (FEngine->FScanType) {
    case TScanType::scanLostVolumes:
      scanLostVolume(buffer, blockLen);
      break;
    case TScanType::scanDeletedFiles:
    case TScanType::scanLostFiles:
      scanStructures(buffer, bufSize);
      break;
    default:
      break;
  }
}

bool TexFATAnalyser::isBootSector(const uint8_t* buffer, int64_t length) {
  if (!buffer || length < 512) return false;
  // Asked at every block of a scan: the name and the signature turn nearly every block away before a parse.
  if (std::memcmp(buffer + 3, "EXFAT   ", 8) != 0 || buffer[510] != 0x55 || buffer[511] != 0xAA) return false;
  try {
    if (!probeSuperBlock->readFromBuffer(buffer, length)) return false;
    return probeSuperBlock->isValid();
  } catch (const std::exception&) {
    return false;
  }
}

namespace {
constexpr std::array<uint32_t, 17> kValidClusterSizes = {512,     1024,    2048,    4096,     8192,    16384,
                                                         32768,   65536,   131072,  262144,   524288,  1048576,
                                                         2097152, 4194304, 8388608, 16777216, 33554432};
// Bytes of a bitmap read to place it: the clusters of the system files lie near the heap's start.
constexpr int64_t kMaxBitmapProbe = 1 << 20;
// The backup boot region starts 12 sectors after the main one.
constexpr int64_t kBackupBootSector = 12;
}  // namespace

bool TexFATAnalyser::addLostPartition(int64_t volumeOfs, bool needSystemEntries) {
  const int64_t bootOfs = scanOfs;
  TDisk* disk = ScannedDisk();
  TDisk* base = disk->GetBaseDisk();
  const uint32_t blockSize = std::max<uint32_t>(base->GetBlockSize(), 1);
  if (volumeOfs < 0 || volumeOfs % blockSize != 0) return false;
  TExFATVolume volume(disk, FEngine->scanParams.get());
  volume.setDiskOffset(volumeOfs);
  volume.bootSectorOfs = bootOfs;
  if (volume.getDiskOffset() != volumeOfs || !volume.mount(false)) return false;
  if (needSystemEntries && (volume.bitmapClus == 0 || volume.upcaseClus == 0)) return false;
  const TExFATSuperBlock& sb = *volume.superBlock;
  const int64_t first = volumeOfs / blockSize;
  // The whole volume: boot region, FATs and heap, never past the disk.
  const auto length = static_cast<int64_t>((static_cast<__int128>(sb.blockcount) * sb.blocksizeLogical) / blockSize);
  if (length <= 0) return false;
  const int64_t last = std::min<int64_t>(first + length - 1, base->GetBlockCount() - 1);
  if (last < first) return false;
  lastLostVolumeOfs = volumeOfs;
  addLostVolumePartition(volume.FName, first, last);
  return true;
}

void TexFATAnalyser::scanLostVolume(const uint8_t* buffer, int64_t length) {
  if (!isBootSector(buffer, length) || !ScannedDisk()) return;
  // The main and the backup boot sector are alike; the root directory tells which one this is.
  const int64_t backupOfs = kBackupBootSector << probeSuperBlock->blockbits;
  if (lastLostVolumeOfs >= 0 && scanOfs - backupOfs == lastLostVolumeOfs) {
    LogFmt(DEBUG, "backup boot sector of the volume at %d", lastLostVolumeOfs);
    return;
  }
  if (addLostPartition(scanOfs, true)) return;
  if (addLostPartition(scanOfs - backupOfs, true)) return;
  addLostPartition(scanOfs, false);
}

void TexFATAnalyser::noteBootSector(int64_t bootOfs) {
  const int64_t backupOfs = kBackupBootSector << probeSuperBlock->blockbits;
  // The main and the backup boot sector read alike: the root directory found later tells which it was.
  for (const int64_t start : {bootOfs, bootOfs - backupOfs}) {
    if (start < 0 || bootGeometries.size() >= kMaxBootGeometries) continue;
    const bool known = std::any_of(bootGeometries.begin(), bootGeometries.end(),
                                   [start](const TExFATBootGeometry& g) { return g.volumeOfs == start; });
    if (!known) bootGeometries.push_back(TExFATBootGeometry::From(*probeSuperBlock, start));
  }
  LogFmt(DEBUG, "exFAT boot sector at ofs=%d", bootOfs);
}

bool TExFATBootGeometry::holdsRootEntry(int64_t rootOfs) const {
  if (rootdircluster < 2 || rootdircluster > clustercount + 1) return false;
  // The root directory's system entries lie in its first cluster.
  const int64_t rootStart = clusterDiskOffset(rootdircluster);
  return rootOfs >= rootStart && rootOfs < rootStart + clusterSize();
}

bool TexFATAnalyser::rootPlacedByBootSector(int64_t rootOfs) const {
  return std::any_of(bootGeometries.begin(), bootGeometries.end(),
                     [rootOfs](const TExFATBootGeometry& g) { return g.holdsRootEntry(rootOfs); });
}

const TExFATBootGeometry* TexFATAnalyser::bootGeometryFor(const TExFATVolume& v) const {
  for (const TExFATBootGeometry& g : bootGeometries) {
    if (!g.holdsRootEntry(v.rootOfs)) continue;
    if (v.upcaseClus != 0 && v.upcaseOfs > 0 && g.clusterDiskOffset(v.upcaseClus) != v.upcaseOfs) continue;
    if (v.bitmapClus != 0 && v.bitmapOfs > 0 && g.clusterDiskOffset(v.bitmapClus) != v.bitmapOfs) continue;
    return &g;
  }
  return nullptr;
}

void TexFATAnalyser::applyBootGeometry(TExFATVolume* v, const TExFATBootGeometry& g) {
  TExFATSuperBlock& sb = *v->superBlock;
  sb.blockstart = g.blockstart;
  sb.blockcount = g.blockcount;
  sb.fatblockstart = g.fatblockstart;
  sb.fatblockcount = g.fatblockcount;
  sb.clusterblockstart = g.clusterblockstart;
  sb.clustercount = g.clustercount;
  sb.rootdircluster = g.rootdircluster;
  sb.volumestate = g.volumestate;
  sb.fatcount = g.fatcount;
  sb.blockbits = g.blockbits;
  sb.blocksperclusterbits = g.blocksperclusterbits;
  sb.blocksizeLogical = uint32_t{1} << g.blockbits;
  sb.clustersize = g.clusterSize();
  v->setDiskOffset(g.volumeOfs);
  v->setAllocBlockSize(sb.clustersize);
  LogFmt(INFO, "geometry from the boot sector of the volume at %d: clusterSize=%d, clusterBlockStart=%d, fatBlockStart=%d",
         g.volumeOfs, sb.clustersize, sb.clusterblockstart, sb.fatblockstart);
}

void TexFATAnalyser::noteSetTail(const uint8_t* buffer, int64_t length) {
  if (!setTails) return;
  const uint8_t type = buffer[0];
  if (type != 0x40 && type != 0x41 && type != 0xC0 && type != 0xC1) return;
  // Only a cluster's start: inside a folder's cluster most blocks begin inside a set.
  if (clusterStartAt(scanOfs)) setTails->note(scanOfs, buffer, length);
}

bool TexFATAnalyser::clusterStartAt(int64_t ofs) const {
  return std::any_of(bootGeometries.begin(), bootGeometries.end(), [ofs](const TExFATBootGeometry& g) {
    const int64_t at = ofs - g.clusterDiskOffset(2);
    return at >= 0 && at % g.clusterSize() == 0 && at / g.clusterSize() < g.clustercount;
  });
}

void TexFATAnalyser::scanStructures(const uint8_t* buffer, int64_t length) {
  if (length >= 512 && std::memcmp(buffer + 3, "EXFAT   ", 8) == 0 && isBootSector(buffer, length)) {
    noteBootSector(scanOfs);
    return;
  }
  noteSetTail(buffer, length);
  if (scanOfs < skipUntilOfs) return;
  const int64_t fat = findFATStart(buffer, length, scanOfs);
  if (fat >= 0) {
    const int64_t mask = std::max<int64_t>(ScannedDisk()->GetBlockSize(), 1) - 1;
    const int64_t fatOfs = fat & ~mask;
    LogFmt(DEBUG, "exFAT begin at block=%d (ofs=%d)", FEngine->scanDiskBlock, fatOfs);
    lastFoundFATOfs = fatOfs;
    skipUntilOfs = scanOfs + length;
    return;
  }
  const uint32_t run = findBitmap(buffer, length);
  if (run >= 512) {
    if (bitmapRun == 0) bitmapCandidateOfs = scanOfs;
    bitmapRun += run;
    if (bitmapRun >= 1024 && bitmapOfs != bitmapCandidateOfs) {
      bitmapOfs = bitmapCandidateOfs;
      LogFmt(DEBUG, "exFAT bitmap found at ofs=%d", bitmapOfs);
    }
    return;
  }
  bitmapCandidateOfs = 0;
  bitmapRun = 0;
  if (isUpcaseTable(buffer, length)) {
    upcaseOfs = scanOfs;
    return;
  }
  const int64_t blockLen = std::min<int64_t>(FEngine->scanEngineBlockSize, length);
  if (detectAndSaveItemEntries(buffer, blockLen, scanOfs, length))
    LogFmt(DEBUG, "exFAT entries sequence found: %d - %d", lastSeqStartOfs, skipUntilOfs);
}

int64_t TexFATAnalyser::findFATStart(const uint8_t* buffer, int64_t length, int64_t ofs) const {
  if (!buffer || length < 24) return -1;
  const auto entry = [buffer](int64_t i) { return LE32(buffer + 4 * i); };
  // The media entry first: it rules out nearly every block before the disk is asked anything.
  if (entry(0) != 0xFFFFFFF8) return -1;
  const TDisk* disk = ScannedDisk();
  const int64_t blockSize = disk ? const_cast<TDisk*>(disk)->GetBlockSize() : 512;
  if (length < blockSize) return -1;
  // Entries 2 to 4 belong to the bitmap, the upcase table and the root directory, which mkfs writes in
  // a row: each ends its chain or leads to the next cluster (a bitmap or upcase table of two clusters).
  if (entry(1) != 0xFFFFFFFF) return -1;
  for (int64_t i = 2; i <= 4; ++i)
    if (entry(i) != 0xFFFFFFFF && entry(i) != static_cast<uint32_t>(i + 1)) return -1;
  const int64_t count = length / 4 - 1;
  int64_t freePairs = 0, endOrBad = 0, sequential = 0;
  for (int64_t i = 5; i < count; ++i) {
    const uint32_t a = entry(i), b = entry(i + 1);
    if (a == 0 && b == 0)
      ++freePairs;
    else if (a == 0xFFFFFFFF || a == 0xFFFFFFF7)
      ++endOrBad;
    else if (b == a + 1)
      ++sequential;
  }
  const double n = static_cast<double>(count);
  if (endOrBad >= 1 || freePairs >= 0.8 * n || (freePairs >= 0.5 * n && sequential >= 0.2 * n)) return ofs;
  return -1;
}

uint32_t TexFATAnalyser::findBitmap(const uint8_t* buffer, int64_t length) const {
  const int64_t n = std::min<int64_t>(length, 4096);
  // A run must start at the first word.
  if (!buffer || n < 4 || LE32(buffer) != 0xFFFFFFFF) return 0;
  TDisk* disk = ScannedDisk();
  if (n < (disk ? disk->GetBlockSize() : 512)) return 0;
  uint32_t run = 0;
  for (int64_t i = 0; i + 4 <= n && LE32(buffer + i) == 0xFFFFFFFF; i += 4) run += 4;
  return run;
}

bool TexFATAnalyser::isUpcaseTable(const uint8_t* buffer, int64_t length) const {
  // The table opens with the units 0 and 1.
  if (!buffer || length < 246 || LE16(buffer) != 0 || LE16(buffer + 2) != 1) return false;
  TDisk* disk = ScannedDisk();
  if (length < (disk ? disk->GetBlockSize() : 512)) return false;
  for (uint32_t i = 2; i <= 122; ++i) {
    const uint16_t expected = static_cast<uint16_t>(i >= 97 ? i - 32 : i);
    if (LE16(buffer + 2 * i) != expected) return false;
  }
  return true;
}

namespace {
// The bytes from a candidate a quiet walk is given at least: a chance candidate's walk ends within them.
constexpr int64_t kQuietWalkBytes = 1024;
}  // namespace

bool TexFATAnalyser::detectAndSaveItemEntries(const uint8_t* buffer, int64_t length, int64_t ofs, int64_t held) {
  if (!currVol || !buffer) return false;
  const int64_t slots = length / TExFATDirectoryParser::kEntrySize;
  // A block without any entry type at a slot's start holds no run: the disk need not be asked.
  int64_t k = 0;
  while (k < slots && !StartsEntryCandidate(buffer[k * 32])) ++k;
  if (k == slots) return false;
  TDisk* disk = ScannedDisk();
  if (length < (disk ? disk->GetBlockSize() : 512)) return false;
  // The window holds the same bytes the parse would read from the disk after the block.
  const int64_t parseLength = std::max(length, held);
  bool any = false;
  while (k < slots) {
    if (!StartsEntryCandidate(buffer[k * 32])) {
      ++k;
      continue;
    }
    // Most candidates of a scan are chance bytes: told apart without setting up a parse. One near the
    // window's end is walked on over the disk's next bytes, which a parse would read.
    const uint8_t* walk = buffer + 32 * k;
    int64_t walkLength = parseLength - 32 * k;
    if (disk && walkLength < kQuietWalkBytes) {
      FQuietBytes.assign(walk, walk + walkLength);
      const int64_t from = ofs + parseLength;
      const int64_t more = std::min<int64_t>(kQuietWalkBytes - walkLength, disk->GetSize() - from);
      if (more > 0) {
        FQuietBytes.resize(static_cast<size_t>(walkLength + more));
        if (!disk->read(from, static_cast<uint32_t>(more), FQuietBytes.data() + walkLength))
          FQuietBytes.resize(static_cast<size_t>(walkLength));
      }
      walk = FQuietBytes.data();
      walkLength = static_cast<int64_t>(FQuietBytes.size());
    }
    uint32_t quiet = 0;
    if (currVol && TExFATDirectoryParser::WalksQuietly(*currVol, walk, walkLength, quiet)) {
      k += quiet + 1;
      continue;
    }
    auto seq = std::make_unique<TDirEntriesSeq>();
    auto parser = TExFATDirectoryParser::CreateOnBuffer(currVol, buffer + 32 * k, parseLength - 32 * k, ofs + 32 * k);
    TExFATLostFileScanVisitor visitor(parser.get(), this);
    visitor.FSequence = seq.get();
    try {
      parser->parse(&visitor, true);
    } catch (const std::exception& e) {
      LogFmt(ERROR, "detectAndSaveItemEntries EXCEPTION occured: %s", e.what());
    }
    const uint32_t parsed = parser->entriesParsed();
    if (parser->setsFound() >= 1) {
      seq->entryCount = parsed;
      seq->fileCount = static_cast<uint32_t>(parser->setsFound());
      seq->startOfs = ofs + 32 * k;
      seq->endOfs = parser->lastKnownEnd();
      lastSeqStartOfs = seq->startOfs;
      skipUntilOfs = seq->endOfs + 32;
      keepFound(seq->startOfs, skipUntilOfs);
      // The parse may have met a root directory and opened the volume the run belongs to.
      if (currVol) currVol->addEntrySequence(std::move(seq));
      any = true;
    }
    FreeRetiredVolumes();
    k += parsed + 1;
  }
  return any;
}

uint32_t TexFATAnalyser::quietBlocks(const TQuietRun& run) {
  const TScanType type = FEngine->FScanType;
  if (type == TScanType::scanLostVolumes) return 0;
  const int64_t blockLen = std::min<int64_t>(FEngine->scanEngineBlockSize, run.Window);
  if (blockLen < 512 || run.Window < 512 || (type != TScanType::scanDeletedFiles && type != TScanType::scanLostFiles))
    return run.Count;
  // A bitmap's run ends at the next block that is none: that block is scanned.
  if (bitmapRun != 0 || bitmapCandidateOfs != 0) return 0;
  TDisk* disk = ScannedDisk();
  const int64_t diskBlock = disk ? disk->GetBlockSize() : 512;
  const int64_t slots = blockLen / TExFATDirectoryParser::kEntrySize;
  uint32_t i = 0;
  for (const uint8_t* b = run.Data; i < run.Count; ++i, b += run.Step) {
    // A boot sector, a set's tail at a cluster's start, a FAT, a bitmap or an upcase table: scanned.
    if (std::memcmp(b + 3, "EXFAT   ", 8) == 0) return i;
    const int64_t ofs = run.Ofs + static_cast<int64_t>(i) * run.Step;
    if (setTails && (b[0] == 0x40 || b[0] == 0x41 || b[0] == 0xC0 || b[0] == 0xC1) && clusterStartAt(ofs)) return i;
    if (ofs < skipUntilOfs) continue;
    const uint32_t head = LE32(b);
    if (head == 0xFFFFFFF8 || head == 0xFFFFFFFF || head == 0x00010000) return i;
    if (!currVol) continue;
    // The entry search: its candidates walked as it walks them, up to one it would parse.
    int64_t k = 0;
    // Four slots a test: most blocks of a scan hold no candidate.
    while (k + 4 <= slots && !(StartsEntryCandidate(b[k * 32]) | StartsEntryCandidate(b[k * 32 + 32]) |
                               StartsEntryCandidate(b[k * 32 + 64]) | StartsEntryCandidate(b[k * 32 + 96])))
      k += 4;
    while (k < slots && !StartsEntryCandidate(b[k * 32])) ++k;
    if (k == slots || blockLen < diskBlock) continue;
    while (k < slots) {
      if (!StartsEntryCandidate(b[k * 32])) {
        ++k;
        continue;
      }
      const int64_t walkLength = static_cast<int64_t>(run.Window) - 32 * k;
      uint32_t quiet = 0;
      if ((disk && walkLength < kQuietWalkBytes) || !TExFATDirectoryParser::WalksQuietly(*currVol, b + 32 * k, walkLength, quiet))
        return i;
      k += quiet + 1;
    }
  }
  return i;
}

void TexFATAnalyser::passedQuiet(const TQuietRun& run) {
  if (run.Count > 0) scanOfs = run.Ofs + static_cast<int64_t>(run.Count - 1) * run.Step;
}

void TexFATAnalyser::keepFound(int64_t from, int64_t to) {
  TDisk* disk = ScannedDisk();
  // Whole scan windows (a cluster of the scanned volume): a folder's walk reads its clusters whole.
  const int64_t unit = std::max<int64_t>(FEngine->scanEngineBlockSize, 512);
  const int64_t start = from / unit * unit;
  const int64_t end = std::min<int64_t>((to + unit - 1) / unit * unit, disk ? disk->GetSize() : 0);
  if (disk && end > start && end - start <= INT32_MAX) disk->KeepBytes(start, static_cast<uint32_t>(end - start));
}

void TexFATAnalyser::FreeRetiredVolumes() {
  for (TExFATVolume* v : retiredVolumes) FreeVolume(v);
  retiredVolumes.clear();
}

void TexFATAnalyser::CloseCurrVol() {
  if (!currVol) return;
  TExFATVolume* vol = currVol;
  currVol = nullptr;
  vol->endOfs = scanOfs - 1;
  if (vol->entrySequenceCount() == 0) {
    retiredVolumes.push_back(vol);
    return;
  }
  LogFmt(INFO, "TExFATLostFileScanVisitor.CloseCurrVol: adding exFAT volume \"%s\" at %d to GUI", vol->FName,
         vol->getDiskOffset());
  if (!FEngine->addVolume(TFileSystemType::ExFAT, vol)) {
    retiredVolumes.push_back(vol);
    return;
  }
  foundVolumes.push_back(vol);
  FEngine->fireItemChanged(FEngine->FRootItem);
  found(vol);
}

void TexFATAnalyser::scanEnd() {
  try {
    if (FEngine->FScanType == TScanType::scanDeletedFiles || FEngine->FScanType == TScanType::scanLostFiles) {
      CloseCurrVol();
      finishFoundVolumes();
    }
  } catch (const std::exception& e) {
    LogFmt(ERROR, "TexFATAnalyser.scanEnd: EXCEPTION occured: %s", e.what());
  }
  // Every scan type opened a first volume, and with it the disk.
  FreeVolume(currVol);
  currVol = nullptr;
  FreeRetiredVolumes();
  foundVolumes.clear();
}

void TexFATAnalyser::finishFoundVolumes() {
  LogFmt(INFO, "TexFATAnalyser.finishFoundVolumes: processing %d volumes", foundVolumes.size());
  for (TExFATVolume* v : foundVolumes)
    if (v->entrySequenceCount() > 0) finishVolume(v);
}

bool TexFATAnalyser::adaptVolumeToClusterSize(TExFATVolume* v, int64_t startOfs, uint32_t size) {
  const int64_t diskSize = ScannedDisk()->GetSize();
  int64_t anyOfs = 0, anyClus = 0;
  if (v->upcaseOfs > 0 && v->upcaseClus) {
    anyOfs = v->upcaseOfs;
    anyClus = v->upcaseClus;
  } else if (v->bitmapOfs >= 1 && v->bitmapClus) {
    anyOfs = v->bitmapOfs;
    anyClus = v->bitmapClus;
  } else if (v->rootOfs > 0) {
    anyOfs = v->rootOfs;
    anyClus = 4;
  }
  // The start is provisional: 256 KiB before the root directory (or a FAT start found before it). A
  // cluster of 256 KiB or more puts the heap before it, where the reference's own cluster number says
  // (an upcase table in cluster 3 lies one cluster after the heap's start): the volume starts there.
  const int64_t heapStart = anyOfs - (anyClus - 2) * static_cast<int64_t>(size);
  if (anyClus >= 2 && heapStart >= 0 && heapStart < startOfs) startOfs = heapStart;
  const int64_t rel = anyOfs - startOfs;
  if (rel < 0 || rel >= diskSize || anyClus < 2) {
    LogFmt(ERROR,
           "adaptVolumeToClusterSize: anyOfs=%d < diskOfsOrig=%d OR anyClus=%d < 2; probeClusterSize=%d => discarded",
           anyOfs, startOfs, anyClus, size);
    return false;
  }
  const int64_t heap = rel - (anyClus - 2) * static_cast<int64_t>(size);
  LogFmt(INFO, "adaptVolumeToClusterSize: anyOfs=%d, anyClus=%d => clusStartOfs=%d", anyOfs, anyClus, heap);
  if (heap < 0) {
    LogFmt(ERROR, "adaptVolumeToClusterSize: clusStartOfs=%d < 0 ; probeClusterSize=%d", heap, size);
    return false;
  }
  TExFATSuperBlock& sb = *v->superBlock;
  sb.clusterblockstart = heap / sb.blocksizeLogical;
  const int64_t rem = heap % sb.blocksizeLogical;
  v->setDiskOffset(startOfs + rem);
  if (rem != 0) LogFmt(INFO, "adaptVolumeToClusterSize: changing diskOfs to block boundary=%d", startOfs + rem);
  sb.setClusterSize(size);
  v->setAllocBlockSize(size);
  const int64_t bytes =
      (v->bitmapOfs > 0 && v->bitmapClus && v->bitmapSize) ? v->bitmapSize * 8 * static_cast<int64_t>(size) : diskSize;
  sb.clustercount = bytes / size;
  LogFmt(INFO, "clusterBlockStart=%d, clusCount=%d", sb.clusterblockstart, sb.clustercount);
  return true;
}

bool TexFATAnalyser::CalcClusterSize(TExFATVolume* volume, uint32_t& size) {
  LogFmt(INFO, "TexFATAnalyser.CalcClusterSize: determining best clustersize via %d sequence offsets",
         volume->entrySequenceCount());
  std::map<int64_t, int32_t> histogram;
  int64_t previous = 0;
  for (uint32_t i = 0; i < volume->entrySequenceCount(); ++i) {
    const int64_t current = volume->entrySequence(i)->startOfs;
    if (previous > 0 && current > previous) ++histogram[current - previous];
    previous = current;
  }
  maxDistanceCount = maxCountDistance = minDistance = minDistanceCount = maxDistance = maxDistanceCountOfMax = 0;
  for (const auto& [distance, count] : histogram) {
    if (count > maxDistanceCount) {
      maxDistanceCount = count;
      maxCountDistance = static_cast<int32_t>(std::min<int64_t>(distance, INT32_MAX));
    }
    if (minDistance == 0) {
      minDistance = static_cast<int32_t>(std::min<int64_t>(distance, INT32_MAX));
      minDistanceCount = count;
    }
    maxDistance = static_cast<int32_t>(std::min<int64_t>(distance, INT32_MAX));
    maxDistanceCountOfMax = count;
  }
  if (ExFatIsValidClusterSize(static_cast<uint32_t>(minDistance))) {
    size = static_cast<uint32_t>(minDistance);
    LogFmt(INFO, "using minimum difference between sequences for clustersize=%d", size);
  } else if (ExFatIsValidClusterSize(static_cast<uint32_t>(maxDistance))) {
    size = static_cast<uint32_t>(maxDistance);
    LogFmt(INFO, "using histogram maximum for clustersize=%d", size);
  } else {
    size = 32768;
    LogFmt(INFO, "All detected clustersizes invalid. Using default value for clustersize=%d", size);
  }
  LogFmt(INFO, "TexFATAnalyser.CalcClusterSize: best-clustersize=%d ; min=%d, minCount=%d, max=%d; maxCount=%d", size,
         minDistance, minDistanceCount, maxDistance, maxDistanceCountOfMax);
  return true;
}

bool TexFATAnalyser::locateBitmap(TExFATVolume* v) {
  if (v->bitmapClus < 2 || v->bitmapSize <= 0 || v->upcaseClus < 2 || v->upcaseOfs <= 0 || v->rootOfs <= 0)
    return false;
  TDisk* disk = ScannedDisk();
  const auto clustersOf = [](int64_t bytes, int64_t size) { return std::max<int64_t>((bytes + size - 1) / size, 1); };
  for (const uint32_t size : kValidClusterSizes) {
    const int64_t s = size;
    const int64_t heap = v->upcaseOfs - (int64_t{v->upcaseClus} - 2) * s;
    if (heap < 0 || v->rootOfs < heap) continue;
    const int64_t bitmapAt = heap + (int64_t{v->bitmapClus} - 2) * s;
    const int64_t root = (v->rootOfs - heap) / s + 2;
    const int64_t bitmapEnd = v->bitmapClus + clustersOf(v->bitmapSize, s);
    const int64_t upcaseEnd = v->upcaseClus + clustersOf(v->upcaseSize, s);
    // The three lie in clusters of their own.
    const auto inside = [](int64_t c, int64_t first, int64_t end) { return c >= first && c < end; };
    if (inside(v->upcaseClus, v->bitmapClus, bitmapEnd) || inside(v->bitmapClus, v->upcaseClus, upcaseEnd) ||
        inside(root, v->bitmapClus, bitmapEnd) || inside(root, v->upcaseClus, upcaseEnd))
      continue;
    const int64_t last = std::max({bitmapEnd - 1, upcaseEnd - 1, root});
    const int64_t bytes = (last - 2) / 8 + 1;
    if (bytes > v->bitmapSize || bytes > kMaxBitmapProbe || bitmapAt + bytes > disk->GetSize()) continue;
    std::vector<uint8_t> bits(static_cast<size_t>(bytes));
    if (!disk->read(bitmapAt, static_cast<uint32_t>(bytes), bits.data())) continue;
    const auto used = [&bits](int64_t c) { return (bits[static_cast<size_t>((c - 2) / 8)] >> ((c - 2) % 8)) & 1; };
    bool marked = used(root);
    for (int64_t c = v->bitmapClus; marked && c < bitmapEnd; ++c) marked = used(c);
    for (int64_t c = v->upcaseClus; marked && c < upcaseEnd; ++c) marked = used(c);
    if (!marked) continue;
    v->bitmapOfs = bitmapAt;
    LogFmt(INFO, "exFAT bitmap placed at ofs=%d by its bits (clusterSize=%d)", bitmapAt, size);
    return true;
  }
  return false;
}

bool TexFATAnalyser::placeWithoutBootSector(TExFATVolume* v, int64_t startOfs) {
  uint32_t best = 0;
  bool proven = false;
  // The run test knows a bitmap by 1024 bytes of 0xFF only, which a volume with few clusters in use never
  // has: its place is then found from the upcase table's, one cluster size at a time.
  if (v->bitmapOfs <= 0) locateBitmap(v);
  if (v->upcaseClus && v->bitmapClus && v->bitmapOfs > 0 && v->upcaseClus != v->bitmapClus) {
    const int64_t size = std::llabs(v->upcaseOfs - v->bitmapOfs) /
                         std::llabs(static_cast<int64_t>(v->upcaseClus) - static_cast<int64_t>(v->bitmapClus));
    if (ExFatIsValidClusterSize(static_cast<uint64_t>(size))) best = static_cast<uint32_t>(size);
    // Two system files at their clusters place the heap.
    proven = best != 0;
  }
  if (best == 0) {
    int64_t volumeSize = v->endOfs - startOfs;
    if (volumeSize < 0) volumeSize = ScannedDisk()->GetSize();
    std::vector<uint32_t> candidates;
    ExFatClusterSizeList(volumeSize, &candidates);
    std::vector<std::pair<uint32_t, int32_t>> results;
    int32_t bestHits = 0;
    for (uint32_t candidate : candidates) {
      if (!ExFatIsValidClusterSize(candidate) || !adaptVolumeToClusterSize(v, startOfs, candidate)) continue;
      int32_t hits = 0;
      // No folder holds the root directory: a size that points a folder there is wrong, not a hit.
      for (uint32_t i = 0; i < v->entrySequenceCount(); ++i)
        for (const TContainerInfo& c : v->entrySequence(i)->containers)
          if (const TDirEntriesSeq* target = v->findEntrySequence(v->clusterDiskOffset(c.cluster));
              target && !(target->seqFlags & TDirEntriesSeq::seqRoot))
            ++hits;
      results.emplace_back(candidate, hits);
      if (hits > bestHits) {
        bestHits = hits;
        best = candidate;
      }
    }
    if (bestHits == 0) {
      CalcClusterSize(v, best);
      LogFmt(INFO, "Cluster probing failed. Using estimated bestClusterSize=%d", best);
    } else {
      // A folder entry points at a run found where the reference and this size put its cluster.
      proven = true;
      Log(INFO, "Cluster probing results:");
      for (const auto& [size, hits] : results) LogFmt(INFO, "clusSize=%d ; hits=%d", size, hits);
      LogFmt(INFO, "BestClusterSize=%d", best);
    }
  }
  LogFmt(INFO, "Setting bestClusterSize=%d", best);
  if (!adaptVolumeToClusterSize(v, startOfs, best)) {
    LogFmt(WARNING, "Setting bestClusterSize=%d failed!", best);
    return false;
  }
  return proven;
}

std::vector<std::pair<int64_t, int64_t>> TexFATAnalyser::markFolderContents(TExFATVolume* v) {
  const uint32_t count = v->entrySequenceCount();
  const int64_t clusterSize = v->superBlock->clustersize;
  // A run may start before a piece, in the bytes of the live file between two pieces, and run on into it.
  std::vector<std::pair<int64_t, TDirEntriesSeq*>> byFirstSet;
  byFirstSet.reserve(count);
  for (uint32_t i = 0; i < count; ++i) byFirstSet.emplace_back(v->entrySequence(i)->firstSetOfs, v->entrySequence(i));
  std::sort(byFirstSet.begin(), byFirstSet.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::unordered_set<uint32_t> walked;
  std::vector<std::pair<int64_t, int64_t>> ranges;
  // The root's listing along its chain, where the FAT gives it: the runs in its later clusters are the root's
  // too, and a folder whose first cluster is one of the root's lies inside the root (its walk would claim the
  // root's later entries from the root).
  std::vector<std::pair<int64_t, int64_t>> rootRanges;
  const auto rootCluster = static_cast<uint32_t>(std::clamp<int64_t>(v->superBlock->rootdircluster, 0, UINT32_MAX));
  if (v->superBlock->fatcount != 0 && v->isValidCluster(rootCluster)) {
    auto parser = TExFATDirectoryParser::CreateAtCluster(v, rootCluster, false, 0);
    parser->walkedRanges = &rootRanges;
    try {
      parser->parse(nullptr, true);
    } catch (const std::exception& e) {
      LogFmt(ERROR, "the root folder could not be walked: %s", e.what());
    }
    for (const auto& [from, to] : rootRanges)
      for (auto it = std::lower_bound(byFirstSet.begin(), byFirstSet.end(), from,
                                      [](const auto& entry, int64_t ofs) { return entry.first < ofs; });
           it != byFirstSet.end() && it->first < to; ++it)
        it->second->seqFlags |= TDirEntriesSeq::seqRoot;
  }
  const auto inRoot = [&](uint32_t cluster) {
    const int64_t at = v->clusterDiskOffset(cluster);
    return std::any_of(rootRanges.begin(), rootRanges.end(), [at](const auto& r) { return at >= r.first && at < r.second; });
  };
  // What the folders' walks read of each run, piece by piece.
  std::unordered_map<TDirEntriesSeq*, std::vector<std::pair<int64_t, int64_t>>> covered;
  for (uint32_t i = 0; i < count; ++i) {
    TDirEntriesSeq* seq = v->entrySequence(i);
    for (const TContainerInfo& c : seq->containers) {
      if (!v->isValidCluster(c.cluster) || !walked.insert(c.cluster).second || inRoot(c.cluster)) continue;
      // The folder lists what its own walk reads: its listing may lie in pieces, each found as a run of its
      // own, and a run may go on past the listing's end (a full listing ends without an end entry) into
      // another folder's entries, which the folder does not list.
      ranges.clear();
      if (c.dataLength > 0 && c.dataLength <= clusterSize) {
        // A listing of one cluster is that cluster: nothing to read to know where it lies.
        ranges.emplace_back(v->clusterDiskOffset(c.cluster), v->clusterDiskOffset(c.cluster) + clusterSize);
      } else {
        auto parser = TExFATDirectoryParser::CreateAtCluster(v, c.cluster, c.noFatChain, c.dataLength);
        parser->walkedRanges = &ranges;
        try {
          parser->parse(nullptr, true);
        } catch (const std::exception& e) {
          LogFmt(ERROR, "folder at cluster %d could not be walked: %s", c.cluster, e.what());
        }
      }
      if (ranges.empty()) {
        if (TDirEntriesSeq* content = v->findEntrySequence(v->clusterDiskOffset(c.cluster)))
          content->seqFlags |= TDirEntriesSeq::seqReferenced;
        continue;
      }
      for (const auto& [from, to] : ranges) {
        auto it = std::lower_bound(byFirstSet.begin(), byFirstSet.end(), from,
                                   [](const auto& entry, int64_t ofs) { return entry.first < ofs; });
        // A run begun in the listing before this one (a full cluster of another folder lying right before)
        // runs on into it: its sets here are this folder's.
        if (it != byFirstSet.begin() && std::prev(it)->second->lastSetOfs >= from) covered[std::prev(it)->second].emplace_back(from, to);
        for (; it != byFirstSet.end() && it->first < to; ++it) covered[it->second].emplace_back(from, to);
      }
    }
  }
  // Only a run whose sets all lie in what the folders' walks read is listed by them; one that goes on past
  // them lists the sets after what they read, from its start on.
  for (auto& [run, pieces] : covered) {
    if (run->seqFlags & TDirEntriesSeq::seqRoot) continue;
    std::sort(pieces.begin(), pieces.end());
    int64_t reach = run->firstSetOfs;
    for (const auto& [from, to] : pieces)
      if (from <= reach) reach = std::max(reach, to);
    if (run->lastSetOfs < reach)
      run->seqFlags |= TDirEntriesSeq::seqReferenced;
    else if (reach > run->firstSetOfs)
      run->listFrom = std::max(run->listFrom, reach);
  }
  for (uint32_t i = 0; i < count; ++i) {
    v->entrySequence(i)->containers.clear();
    v->entrySequence(i)->containers.shrink_to_fit();
  }
  return rootRanges;
}

bool TexFATAnalyser::livesAtItsPlace(TExFATVolume* v) {
  const int64_t heap = v->clusterDiskOffset(2);
  int64_t base = 0;
  auto* live = dynamic_cast<TExFATVolume*>(FEngine->liveSpace().volumeAt(heap, &base));
  return live && base + live->clusterDiskOffset(2) == heap && live->superBlock->clustersize == v->superBlock->clustersize;
}

void TexFATAnalyser::finishVolume(TExFATVolume* v) {
  const int64_t startOfs = v->getDiskOffset();
  LogFmt(INFO, "TexFATAnalyser.finishFoundVolumes: processing volume \"%s\", ofs=%d", v->FName, startOfs);
  LogFmt(INFO, "diskOfs=%d, status=%d, endOfs=%d, bitmapOfs=%d, upcaseOfs=%d, rootOfs=%d, labelOfs=%d", startOfs,
         v->flags(), v->endOfs, v->bitmapOfs, v->upcaseOfs, v->rootOfs, v->labelOfs);
  // The volume's own boot sector gives its geometry; the system files and the probing are for a
  // volume whose boot region is gone.
  if (const TExFATBootGeometry* g = bootGeometryFor(*v)) {
    applyBootGeometry(v, *g);
    // With the volume's own geometry its bitmap is where its entry says: a deleted folder's listing goes
    // on in the clusters it marks free, past the live files' clusters between its pieces.
    if (v->bitmapClus != 0 && v->bitmapSize > 0 && !v->bitmapLoaded) v->loadBitmap();
  } else {
    if (!placeWithoutBootSector(v, startOfs)) unplace(v);
    if (v->superBlock->fatcount != 0 && !FatHoldsSystemChains(*v)) {
      LogFmt(WARNING, "exFAT volume \"%s\": the FAT at %d lacks the bitmap's and upcase table's chains => not used",
             v->FName, v->getDiskOffset());
      v->superBlock->fatcount = 0;
    }
  }

  // Sets cut by a cluster boundary are joined with the rests the scan met.
  if (setTails && setTails->count() > 0) v->setTails = setTails;

  TExFATSuperBlock& sb = *v->superBlock;
  auto* root = dynamic_cast<TExFATVolumeItem*>(v->getRootItem());
  const int64_t diskOfs = v->getDiskOffset();
  if (root && v->rootOfs >= diskOfs) {
    const int64_t rootCluster =
        (std::max<int64_t>(((v->rootOfs - diskOfs) >> sb.blockbits) - sb.clusterblockstart, 0) >>
         sb.blocksperclusterbits) +
        2;
    root->cluster = static_cast<uint32_t>(rootCluster);
    sb.rootdircluster = rootCluster;
    LogFmt(INFO, "Root cluster=%d, rootOfs=%d, diskOfs=%d", rootCluster, v->rootOfs, diskOfs);
  } else {
    LogFmt(ERROR, "rootOfs=%d < diskOfs=%d !", v->rootOfs, diskOfs);
  }

  // The volume living here now, found again: a run in clusters it does not hold is what an older structure
  // (a folder a quick format orphaned) left there.
  const bool livesHere = !v->clustersUnplaced && livesAtItsPlace(v);
  if (livesHere) placeRemains(v);
  // Runs of a volume that no longer lives where the mounted one does: what an earlier file system left.
  if (!livesHere && FEngine->FAnalyseVolume && FEngine->FAnalyseVolume->hasFlag(TVolumeFlag::flag_mountSuccess) &&
      FEngine->liveSpace().covers(v->clusterDiskOffset(2)))
    FEngine->FEarlierVolume = TFileSystemType::ExFAT;
  listRuns(v, livesHere);
}

namespace {
// The sets of a found run, as the scan's probe of the remains wants them.
class TRunSets : public TExFATDirectoryVisitor {
public:
  explicit TRunSets(TExFATDirectoryParser* parser) : TExFATDirectoryVisitor(parser, "TRunSets") {}
  void visitLabel(const std::string&) override {}
  void visitBitmap() override {}
  void visitUpcaseTable(uint32_t) override {}
  void visitFile() override {
    const TExFATEntrySet& s = FParser->set();
    InUse += !s.deleted;
    if ((s.attributes & 0x10) || s.dataLength <= 0 || s.firstCluster < 2) return;
    Files.push_back({s.name(), s.firstCluster, s.dataLength, s.deleted});
  }
  struct TFile {
    std::string Name;
    uint32_t Cluster;
    int64_t Length;
    bool Deleted;
  };
  std::vector<TFile> Files;
  // Sets in use, folders too.
  int InUse = 0;
};

}  // namespace

void TexFATAnalyser::placeRemains(TExFATVolume* v) {
  TLiveSpace& live = FEngine->liveSpace();
  TDisk* disk = ScannedDisk();
  const uint32_t count = v->entrySequenceCount();
  if (!disk) return;
  // The sets of runs in clusters the live volume does not hold, read with a volume that takes any cluster
  // number their entries name: an older volume's clusters may have been smaller. A run whose sets are all
  // deleted may be a deleted folder's listing of the live volume; one with sets in use was no live folder's.
  TExFATVolume probe(disk, FEngine->scanParams.get());
  probe.setDiskOffset(v->getDiskOffset());
  takeAnyCluster(&probe);
  std::vector<uint32_t> remains;
  std::unordered_map<uint32_t, std::vector<TRunSets::TFile>> files;
  for (uint32_t i = 0; i < count; ++i) {
    const TDirEntriesSeq* seq = v->entrySequence(i);
    if (live.holds(seq->startOfs, std::max<int64_t>(seq->endOfs - seq->startOfs, TExFATDirectoryParser::kEntrySize)))
      continue;
    auto parser = TExFATDirectoryParser::CreateAtOffset(&probe, seq->startOfs);
    parser->maxEntries = seq->entryCount;
    TRunSets sets(parser.get());
    try {
      parser->parse(&sets, true);
    } catch (const std::exception& e) {
      LogFmt(ERROR, "the run at %d could not be read again: %s", seq->startOfs, e.what());
    }
    if (sets.InUse == 0) continue;
    remains.push_back(i);
    files[i] = std::move(sets.Files);
  }
  if (remains.empty()) return;
  FEngine->FEarlierVolume = TFileSystemType::ExFAT;
  std::unordered_set<int64_t> starts;
  for (uint32_t i = 0; i < count; ++i) starts.insert(v->entrySequence(i)->startOfs);
  const int64_t heap = v->clusterDiskOffset(2);
  // A few files of checked kinds are read under each cluster size: each check reads its file.
  constexpr int kMostChecked = 8;
  // Whether the layout of clusters of this size from the heap places the run: a folder entry names a found
  // run's start, or the run's files lie cluster after cluster, or one of a few of its files of a checked kind
  // fits where the layout puts it.
  const auto places = [&](int64_t size, uint32_t run, int& checked) {
    const auto at = [heap, size](int64_t cluster) { return heap + (cluster - 2) * size; };
    const TDirEntriesSeq* seq = v->entrySequence(run);
    for (uint32_t j = 0; j < count; ++j)
      for (const TContainerInfo& c : v->entrySequence(j)->containers)
        if (c.cluster >= 2 && ((j != run && at(c.cluster) == seq->startOfs) ||
                               (j == run && at(c.cluster) != seq->startOfs && starts.count(at(c.cluster)))))
          return true;
    // Its files lie cluster after cluster, the run's own cluster among them, not inside one of them.
    if (seq->startOfs >= heap && (seq->startOfs - heap) % size == 0) {
      std::vector<TPackedFile> packed;
      for (const TRunSets::TFile& f : files[run])
        if (!f.Deleted) packed.push_back({f.Cluster, f.Length});
      if (PackingOf(std::move(packed), size, (seq->startOfs - heap) / size + 2) == TPacking::Packed) return true;
    }
    for (const TRunSets::TFile& f : files[run]) {
      if (checked >= kMostChecked || FEngine->cancelOperation) break;
      if (f.Deleted || at(f.Cluster) + f.Length > disk->GetSize()) continue;
      const int64_t from = at(f.Cluster), length = f.Length;
      const auto read = [disk, from, length](int64_t ofs, void* b, int32_t n) -> int32_t {
        if (ofs < 0 || n <= 0 || ofs >= length) return 0;
        const auto want = static_cast<uint32_t>(std::min<int64_t>(n, length - ofs));
        return disk->read(from + ofs, want, b) ? static_cast<int32_t>(want) : -1;
      };
      const TContentFit fit = CheckContentKind(f.Name, length, read);
      if (fit == TContentFit::Unknown) continue;
      ++checked;
      if (fit == TContentFit::Fits) return true;
    }
    return false;
  };
  const int64_t liveSize = v->superBlock->clustersize;
  std::vector<uint32_t> unplaced;
  int checked = 0;
  for (uint32_t i : remains)
    if (!places(liveSize, i, checked)) unplaced.push_back(i);
  if (unplaced.empty()) return;
  // Formatters put the heap where they put it before: an older volume of another cluster size is looked for
  // from the heap the volume here now has.
  uint32_t bestSize = 0;
  size_t bestRuns = 0;
  bool tie = false;
  for (const uint32_t size : kValidClusterSizes) {
    if (size == liveSize || heap + int64_t(size) > disk->GetSize()) continue;
    checked = 0;
    size_t runs = 0;
    for (uint32_t i : unplaced) runs += places(size, i, checked);
    if (runs > bestRuns) {
      bestRuns = runs;
      bestSize = size;
      tie = false;
    } else if (runs > 0 && runs == bestRuns) {
      tie = true;
    }
  }
  if (tie) bestSize = 0;
  LogFmt(INFO, "%d entry runs an older volume left lie where the live layout does not place them: %s", unplaced.size(),
         bestSize ? Sprintf("clusters of %d from the live heap place them", bestSize) : std::string("nothing places them"));
  TExFATVolume* older = addOlderVolume(v, bestSize);
  if (!older) return;
  for (auto& seq : v->takeEntrySequences(unplaced)) older->addEntrySequence(std::move(seq));
  listRuns(older, false);
}

TExFATVolume* TexFATAnalyser::addOlderVolume(TExFATVolume* live, uint32_t clusterSize) {
  auto* vol = new TExFATVolume(ScannedDisk(), FEngine->scanParams.get());
  vol->FName = "exFAT " + FEngine->getText("Lost");
  auto* root = new TExFATVolumeItem(vol->FName, vol, 0, 0, true);
  root->setFlag(kLostRootFlags, true);
  vol->setRootItem(root);
  vol->setFlag(TVolumeFlag::flag_fsreconstructed, true);
  TExFATSuperBlock& sb = *vol->superBlock;
  const TExFATSuperBlock& liveSb = *live->superBlock;
  sb.setBlockSizeLogical(liveSb.blocksizeLogical);
  vol->setDiskOffset(live->getDiskOffset());
  sb.clusterblockstart = liveSb.clusterblockstart;
  // Its FAT and bitmap are the live volume's now.
  sb.fatcount = 0;
  sb.fatblockstart = 0;
  sb.setClusterSize(clusterSize ? clusterSize : liveSb.clustersize);
  vol->setAllocBlockSize(sb.clustersize);
  sb.clustercount = std::max<int64_t>((ScannedDisk()->GetSize() - vol->clusterDiskOffset(2)) / sb.clustersize, 0);
  if (clusterSize == 0) unplace(vol);
  if (!FEngine->addVolume(TFileSystemType::ExFAT, vol)) {
    FreeVolume(vol);
    return nullptr;
  }
  FEngine->fireItemChanged(FEngine->FRootItem);
  found(vol);
  return vol;
}

void TexFATAnalyser::unplace(TExFATVolume* v) {
  LogFmt(INFO, "exFAT volume \"%s\": nothing on the disk proves its cluster size and heap: its files are not located",
         v->FName);
  v->clustersUnplaced = true;
  takeAnyCluster(v);
}

void TexFATAnalyser::takeAnyCluster(TExFATVolume* v) {
  // Its entries may name any cluster the disk could hold.
  TExFATSuperBlock& sb = *v->superBlock;
  const int64_t heap = v->clusterDiskOffset(2);
  const int64_t bytes = ScannedDisk()->GetSize() - heap;
  const int64_t smallest = std::max<int64_t>(sb.blocksizeLogical, 512);
  sb.clustercount = std::max<int64_t>(sb.clustercount, bytes / smallest);
}

void TexFATAnalyser::listRuns(TExFATVolume* v, bool livesHere) {
  auto* root = dynamic_cast<TExFATVolumeItem*>(v->getRootItem());
  TLiveSpace& live = FEngine->liveSpace();
  const uint32_t count = v->entrySequenceCount();
  LogFmt(INFO, "Sorting/marking %d sequences", count);
  // Where no layout places the clusters no folder entry names a run: every run is listed as found.
  std::vector<std::pair<int64_t, int64_t>> rootRanges;
  if (!v->clustersUnplaced) {
    rootRanges = markFolderContents(v);
  } else {
    for (uint32_t i = 0; i < count; ++i) v->entrySequence(i)->containers.clear();
  }

  LogFmt(INFO, "Adding root volume items in %d sequences", count);
  for (uint32_t i = 0; i < count; ++i) {
    if (i % 512 == 0) LogFmt(INFO, "checking exFAT sequence %d/%d", i, count);
    TDirEntriesSeq* seq = v->entrySequence(i);
    if (seq->seqFlags & TDirEntriesSeq::seqReferenced) continue;
    seq->seqFlags |= TDirEntriesSeq::seqProcessed;
    if (!root) continue;
    const bool remains =
        livesHere && !live.holds(seq->startOfs, std::max<int64_t>(seq->endOfs - seq->startOfs, TExFATDirectoryParser::kEntrySize));
    if (remains) LogFmt(INFO, "entry run at %d lies in clusters the live volume does not hold: what an older structure left", seq->startOfs);
    if (seq->seqFlags & TDirEntriesSeq::seqRoot) {
      // A run of the root may read on past the root's cluster into the next one on the disk, which may be
      // another folder's listing: that folder lists those sets.
      root->addChildrenFromEntries(seq, 0, remains, rootRanges.empty() ? nullptr : &rootRanges);
      continue;
    }
    if (!v->orphanedFolder) {
      auto* orphans = new TExFATVolumeItem(FEngine->getText("OrphanedFolders"), v, 0, 0, true);
      orphans->setFlag(TVolumeItemFlag::DELETED, true);
      if (!root->addChild(orphans)) {
        delete orphans;
        continue;
      }
      v->orphanedFolder = orphans;
    }
    if (auto* orphans = dynamic_cast<TExFATVolumeItem*>(v->orphanedFolder))
      orphans->addChildrenFromEntries(seq, TVolumeItemFlag::LOST, remains);
  }
  // A folder of the root's listing whose first cluster is one of the root's lies inside the root.
  for (uint32_t i = 0; root && !rootRanges.empty() && i < root->getChildCount(true); ++i)
    if (auto* child = dynamic_cast<TExFATVolumeItem*>(root->getChild(i, true)); child && child->isContainer()) {
      const int64_t at = v->clusterDiskOffset(child->cluster);
      child->insideParent = v->isValidCluster(child->cluster) &&
                            std::any_of(rootRanges.begin(), rootRanges.end(),
                                        [at](const auto& r) { return at >= r.first && at < r.second; });
    }
  // A volume that no longer lives at its place: what lives there now may hold its files' clusters.
  if (root && !livesHere && live.covers(v->clusterDiskOffset(2)))
    live.tellFilesBelow(root, [this] { return bool(FEngine->cancelOperation); });
  Log(INFO, "----volume finished----");
}
