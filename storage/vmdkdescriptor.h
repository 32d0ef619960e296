#pragma once
// The text descriptor of a VMDK disk: "key = value" lines and one line per extent.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/common.h"
#include "storage/vmdkheader.h"

class TVmdkExtent : public TBaseObject {
public:
  TVmdkExtent() : TBaseObject("TVmdkExtent") {}

  std::string access;
  int64_t sectors = 0;
  std::string type;
  std::string fileName;
  int64_t offset = 0;
  TSparseExtentHeader header;
  // False when the extent's file could not be opened or its sparse header failed validation: every
  // sector of it then reads as a failed, zero-filled sector.
  bool readable = true;

  // The grain (sparse) or 512-sector run (flat) held in memory.
  std::vector<uint8_t> cache;
  int64_t cacheStart = -1;
  int64_t cacheValidBytes = 0;
  uint32_t diskCacheSecCount = 512;
  // The last grain directory and grain table sectors read, by their sector number in the file.
  uint8_t gdSector[512] = {};
  int64_t gdSectorNo = -1;
  uint8_t gtSector[512] = {};
  int64_t gtSectorNo = -1;
};

class TVmdkDescriptor : public TBaseObject {
public:
  TVmdkDescriptor() : TBaseObject("TVmdkDescriptor") {}

  // A number that does not convert raises std::invalid_argument (the caller ends the disk's creation).
  void parse(const std::string& text);

  std::string version;
  uint32_t contentID = 0;
  uint32_t parentContentID = 0;
  std::string parentFileNameHint;
  std::string createType;
  std::string adapterType;
  int64_t geometrySectors = 0;
  int64_t geometryHeads = 0;
  int64_t geometryCylinders = 0;
  std::vector<std::unique_ptr<TVmdkExtent>> extents;
};
