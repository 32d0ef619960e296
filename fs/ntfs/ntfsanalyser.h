#pragma once
// The NTFS scan plug-in: deleted files of a mounted volume, and lost volumes found by their boot sectors.

#include <cstdint>

#include "engine/analyser.h"

class THashTable64;
class TNTFSVolume;
class TNTFSVolumeItem;
class TVolumeItem;

class TNTFSAnalyser : public TAbstractAnalyser {
public:
  explicit TNTFSAnalyser(TRecovery* engine);
  ~TNTFSAnalyser() override;

  void scanBegin() override;
  void scan() override;
  void scanEnd() override;
  uint32_t getPreferredAnalyseSize() override;
  bool canSkipBlock(int64_t allocBlock, bool isUsed) override;

  bool SkipUsedBlocks = false;
  bool scanInternCanceled = false;
  bool MFTScanComplete = false;
  THashTable64* DeletedItemsTable = nullptr;
  TNTFSVolumeItem* NTFSRootDeleted = nullptr;
  // The next MFT entry the deleted walk examines: every entry is examined once, whatever the pace.
  int64_t NextMFTEntry = 16;
  // Entries read by the deleted walk (each free entry once).
  int64_t EntriesExamined = 0;

private:
  void FindDeletedBegin();
  void FindDeletedScan();
  void FindDeletedEnd();
  void ExamineEntry(int64_t m);
  void FindLostVolumesScan();
  TVolumeItem* FindParent(int64_t mftNo);
  TVolumeItem* CreateNewParent(int64_t mftNo, int depth, bool searchTable);
  TNTFSVolume* DeletedVolume() const;
};
