#pragma once
// The exFAT scanner: lost exFAT volumes from their boot sectors, and rebuilt volumes from the FATs,
// bitmaps, upcase tables and runs of directory entries found anywhere on the disk.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/analyser.h"
#include "fs/exfat/exfatdirparser.h"
#include "fs/exfat/exfatsuperblock.h"

class TExFATVolume;
class TexFATAnalyser;

class TExFATLostFileScanVisitor : public TExFATDirectoryVisitor {
public:
  TExFATLostFileScanVisitor(TExFATDirectoryParser* parser, TexFATAnalyser* scanner)
      : TExFATDirectoryVisitor(parser, "TExFATLostFileScanVisitor"), FScanner(scanner) {}

  void visitLabel(const std::string& label) override;
  void visitBitmap() override;
  void visitUpcaseTable(uint32_t checksum) override;
  void visitFile() override;

private:
  void RootHeapFound();

  TexFATAnalyser* FScanner;
  std::string FLabel;
  int64_t FLabelOfs = -1;
  uint32_t FBitmapClus = 0;
  int64_t FBitmapSize = 0;
  uint32_t FUpcaseClus = 0;
  int64_t FUpcaseSize = 0;
};

class TexFATAnalyser : public TAbstractAnalyser {
public:
  explicit TexFATAnalyser(TRecovery* engine);
  ~TexFATAnalyser() override;

  void scanBegin() override;
  void scan() override;
  void scanEnd() override;
  uint32_t getPreferredAnalyseSize() override;
  bool canSkipBlock(int64_t, bool isUsed) override { return isUsed; }

  // The tests of one scan buffer; each answers on its own, without changing the scanner.
  bool isBootSector(const uint8_t* buffer, int64_t length);
  int64_t findFATStart(const uint8_t* buffer, int64_t length, int64_t scanOfs) const;
  uint32_t findBitmap(const uint8_t* buffer, int64_t length) const;
  bool isUpcaseTable(const uint8_t* buffer, int64_t length) const;
  // Entry sets that start in the first length bytes; a parse runs on through the held bytes of the
  // buffer (the scan's window, at least length) before it reads the disk.
  bool detectAndSaveItemEntries(const uint8_t* buffer, int64_t length, int64_t scanOfs, int64_t held = 0);

  // The cluster size that the distances between found runs suggest.
  bool CalcClusterSize(TExFATVolume* volume, uint32_t& size);

  int32_t maxDistanceCount = 0;
  int32_t maxCountDistance = 0;
  int32_t minDistance = 0;
  int32_t minDistanceCount = 0;
  int32_t maxDistance = 0;
  int32_t maxDistanceCountOfMax = 0;

  std::unique_ptr<TExFATSuperBlock> probeSuperBlock;
  int64_t lastFoundFATOfs = 0;
  int64_t skipUntilOfs = 0;
  TExFATVolume* currVol = nullptr;
  std::vector<TExFATVolume*> foundVolumes;
  int64_t upcaseOfs = 0;
  int64_t bitmapOfs = 0;
  int64_t bitmapCandidateOfs = 0;
  uint32_t bitmapRun = 0;
  int64_t lastSeqStartOfs = 0;
  std::vector<TExFATVolume*> retiredVolumes;
  // Disk offset of the last lost volume added, -1 for none.
  int64_t lastLostVolumeOfs = -1;
  // Disk offset of the block being scanned, for the visitor.
  int64_t scanOfs = 0;

private:
  friend class TExFATLostFileScanVisitor;

  TExFATVolume* OpenVolume(const std::string& name, uint64_t rootFlags);
  void CloseCurrVol();
  // Frees the volumes closed without runs; a parse may still be reading through one of them.
  void FreeRetiredVolumes();
  void finishFoundVolumes();
  void finishVolume(TExFATVolume* volume);
  void scanLostVolume(const uint8_t* buffer, int64_t length);
  // Mounts a volume at the offset and adds it to the disk as a lost partition.
  bool addLostPartition(int64_t volumeOfs, bool needSystemEntries);
  void scanStructures(const uint8_t* buffer, int64_t length);
  bool adaptVolumeToClusterSize(TExFATVolume* volume, int64_t startOfs, uint32_t size);
  TDisk* ScannedDisk() const;
};
