#pragma once
// Test disks: an image placed at a fixed block of a larger, otherwise empty virtual disk, and an
// empty disk named "FSSIM". Both virtual sizes are 0, so neither serves any block.

#include <string>

#include "storage/imagedisk.h"

class TSparseDisk : public TImageDisk {
public:
  static constexpr int64_t kVirtualSize = 0;

  explicit TSparseDisk(const std::string& fileName, const char* className = "TSparseDisk");

  std::string GetID() override;
  bool readBlocksImpl(int64_t first, uint32_t count, void* buffer) override;
  bool writeBlocksImpl(int64_t first, uint32_t count, const void* buffer) override;
  void SetWindowStart(int64_t first);

  int64_t windowFirst = 0;
  int64_t windowLast = -1;
  int64_t imageBytes = 0;
  int64_t windowBlocks = 0;
};

class TFileSystemSimDisk : public TDisk {
public:
  static constexpr int64_t kVirtualSize = 0;

  explicit TFileSystemSimDisk(const char* className = "TFileSystemSimDisk");
  ~TFileSystemSimDisk() override;

  std::string GetID() override { return "FSSIM"; }
  bool IsReadOnlyKind() override { return true; }
  bool openImpl(bool writable) override;
  void closeImpl() override {}
  bool readBlocksImpl(int64_t first, uint32_t count, void* buffer) override;
  bool writeBlocksImpl(int64_t, uint32_t, const void*) override { return false; }
};
