#pragma once
// The HFS+ scanner: finds volume headers (lost volumes) and catalog leaf nodes (lost files and folders).

#include <cstdint>
#include <string>
#include <vector>

#include "core/kvtypes.h"
#include "engine/analyser.h"
#include "fs/hfs/hfsbtree.h"

class THFSVolume;
class THFSVolumeItem;

class THFSAnalyser : public TAbstractAnalyser {
public:
  explicit THFSAnalyser(TRecovery* engine, const char* className = "THFSAnalyser");
  ~THFSAnalyser() override;

  void scanBegin() override;
  void scan() override;
  // In a lost-file scan, blocks without a volume header's signature that are no catalog leaf node.
  uint32_t quietBlocks(const TQuietRun& run) override;
  void scanEnd() override;
  uint32_t getPreferredAnalyseSize() override;
  bool canSkipBlock(int64_t, bool used) override { return used; }

  // buffer starts at disk byte diskOfs; answers where the volume and its header lie.
  bool checkVolumeHeader(int64_t diskOfs, const uint8_t* buffer, int64_t length, int64_t& volumeOffset,
                         int64_t& headerOffset);
  // units: the node size in 512-byte units.
  static bool isCatalogLeafNode(const uint8_t* buffer, int64_t length, uint32_t& units);
  // buffer holds at least nodeSize bytes.
  static bool parseNodeRecords(const uint8_t* buffer, uint32_t nodeSize, std::vector<TKeyedRecord>& records);
  bool recordsToItems(const uint8_t* node, uint32_t nodeSize, const std::vector<TKeyedRecord>& records);
  void assignItems();
  // Files are told apart by name, id and parent: a file id met again under another name is another item.
  static uint64_t FileKey(const std::string& name, uint64_t fileID, uint64_t parentID);

  THFSVolume* FCurrentVolume = nullptr;
  uint32_t FNodeSize = 0;
  TMap<uint64_t, THFSVolumeItem*> FFolders;
  TMap<uint64_t, THFSVolumeItem*> FFiles;
  TIDVector<THFSVolumeItem*> FFoundItems{16};

private:
  // A probe volume at volumeOffset; true when it mounts with a catalog, a bitmap and, when asked, a
  // plausible node size and a volume name.
  bool probeVolume(int64_t volumeOffset, int64_t headerOffset, bool complete, int64_t& probedOffset);
  THFSVolume* addLostFilesVolume(int64_t volumeOffset, int64_t headerOffset);
  void addLostVolume(int64_t volumeOffset, int64_t headerOffset);
  // Frees the items waiting for a volume; nothing else holds them.
  void dropFoundItems();
};
