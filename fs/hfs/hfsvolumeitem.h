#pragma once
// A file or folder of an HFS+ catalog, with its data and resource forks.

#include <cstdint>
#include <memory>
#include <string>

#include "engine/volumes.h"
#include "fs/hfs/hfsforkdata.h"

class THFSBTreeNode;
struct TKeyedRecord;

constexpr uint32_t kHFSDataFork = 0;
constexpr uint32_t kHFSResourceFork = 255;

class THFSVolumeItem : public TVolumeItem {
public:
  THFSVolumeItem(const std::string& name, TVolume* volume, bool isContainer, int64_t fileID,
                 const char* className = "THFSVolumeItem");
  static THFSVolumeItem* CreateRoot(const std::string& name, TVolume* volume);
  // An item from a folder (1) or file (2) catalog record; nullptr for any other record or one too
  // short for its type. The forks are made on volume.
  static THFSVolumeItem* CreateFromCatalogRecord(const THFSBTreeNode& node, const TKeyedRecord& record,
                                                 TVolume* volume);

  int64_t getID() override { return FFileID; }
  // A folder's catalog id.
  int64_t folderPlace() override { return isContainer() && FFileID > 0 ? int64_t(FFileID) : kNoFolderPlace; }
  uint32_t getModifiedTime() override;
  uint32_t getCreatedTime() override;
  uint32_t getLastWriteTime() override;
  uint32_t getLastAccessTime() override;
  void getStreamInfoText(std::string& text) override;
  void getAttributesText(std::string& text) override;
  int64_t calcSize() override;
  int32_t readData(int64_t offset, void* buffer, int32_t count) override;
  bool addChildren(int32_t level, int32_t maxLevel) override;
  // A listing reads the catalog's records; the lost files a scan finds lie in folders the scan fills.
  bool listingRepeats() override { return true; }
  bool PreSave(const std::string& targetPath) override;
  void PostSave(const std::string& targetPath) override;

  int64_t getResourceForkSize();
  int32_t readResourceFork(int64_t offset, void* buffer, int32_t count);
  // The item's volume and that of both forks (items found while no volume was known).
  void assignVolume(TVolume* volume);

  int64_t FFileID;
  uint16_t FCatalogFlags = 0;
  uint32_t FAttributeModDate = 0;
  uint32_t FCreateDate = 0;
  uint32_t FContentModDate = 0;
  uint32_t FAccessDate = 0;
  std::unique_ptr<THFSForkData> FDataFork;
  std::unique_ptr<THFSForkData> FResourceFork;

private:
  // Whether the save may replace an existing sibling: it replaced the saved file itself.
  bool FReplacesTarget = false;
};
