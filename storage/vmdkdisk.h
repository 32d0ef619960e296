#pragma once
// A VMware virtual disk read as a read-only disk of 512-byte sectors: a text descriptor (its own file
// or embedded in a sparse extent) lists flat and sparse extents, and may name a parent whose sectors
// show through where a sparse child has no grain.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "storage/disks.h"
#include "storage/vmdkdescriptor.h"

class TVmdkDisk : public TDisk {
public:
  explicit TVmdkDisk(const std::string& fileName);
  ~TVmdkDisk() override;

  bool IsReadOnlyKind() override { return true; }
  std::string GetID() override;
  bool openImpl(bool writable) override;
  void closeImpl() override;
  bool readBlocksImpl(int64_t first, uint32_t count, void* buffer) override;
  bool writeBlocksImpl(int64_t first, uint32_t count, const void* buffer) override;
  void dump() override;

  int64_t TotalSectors() const;
  bool IsCreateTypeSupported();
  // One 512-byte sector of the whole disk; a sector that cannot be read is zero-filled and answers false.
  bool readSector(int64_t sector, uint8_t* buffer);

  std::string fileName;
  std::unique_ptr<TVmdkDescriptor> descriptor;
  std::unique_ptr<TVmdkDisk> parent;

  // Parent chains end at a repeated file or at this depth.
  static constexpr int kMaxParentDepth = 32;

protected:
  // The sectors whose data the files do not hold: a flat extent's file shorter than the extent, the grains
  // (and grain tables) of a sparse extent that lie past its file's end, and where a sparse child shows its
  // parent through, the parent's own.
  std::vector<TReadFillRange> MissingRanges() override;

private:
  TVmdkDisk(const std::string& fileName, std::set<std::string>& chain, int depth);
  void AddMissingOfSparse(const TVmdkExtent& extent, int64_t start, std::vector<TReadFillRange>& out);
  std::optional<std::vector<TReadFillRange>> FMissing;
  void Create(std::set<std::string>& chain, int depth);
  void readDescriptor();
  bool readCachedSector(TVmdkExtent& extent, int64_t sector, uint8_t* buffer);
  bool getGDE(TVmdkExtent& extent, int64_t index, uint32_t& entry);
  bool getGTE(TVmdkExtent& extent, uint32_t table, int64_t index, uint32_t& entry);
  // A name from a descriptor: split on both delimiters; a path that does not exist is tried as its
  // last part in the descriptor's folder.
  std::string ResolveName(const std::string& name) const;
  void readHeader(TVmdkExtent& extent);
};

// Reads size bytes at offset of a regular file (never a pipe or a device); false when it cannot be
// opened or the bytes are not all there.
bool VmdkReadFileRange(const std::string& fileName, int64_t offset, uint32_t size, void* buffer);
