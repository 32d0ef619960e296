#pragma once
// The ISO 9660 scanner: lost volumes from primary descriptors, lost trees from found directories.

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "engine/analyser.h"

class TISOVolume;
class TISOVolumeItem;
class TDisk;

class TISOAnalyser : public TAbstractAnalyser {
public:
  explicit TISOAnalyser(TRecovery* engine);
  ~TISOAnalyser() override;

  void scanBegin() override;
  void scan() override;
  void scanEnd() override;
  uint32_t getPreferredAnalyseSize() override;
  bool canSkipBlock(int64_t, bool used) override { return used; }

  // A primary descriptor at disk byte descOfs: where its volume starts (bytes), and where its extents count
  // from (descriptor start-block value, bytes).
  struct TProbe {
    int64_t volumeStart = 0;
    int64_t extentBase = 0;
  };
  bool probeVolume(int64_t descOfs, const uint8_t* buffer, uint32_t size, TProbe& probe);
  void mergeItems();

  int64_t FDiscStart = -1;
  TISOVolume* FCurVolume = nullptr;
  std::vector<std::pair<TISOVolumeItem*, int64_t>> FItems;
  std::map<uint64_t, TISOVolumeItem*> FExtentMap;

private:
  void scanLostVolume();
  void scanLostFiles();
  void dropItems();
};
