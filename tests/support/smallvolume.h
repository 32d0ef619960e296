#pragma once
// A clean-up file layer over the real one whose volume is full after a budget of bytes, so a test of
// the free-space fill never fills a disk.

#include <algorithm>
#include <cstdint>
#include <string>

#include "engine/disktools.h"

class TSmallVolume : public ICleanupFileLayer {
public:
  explicit TSmallVolume(int64_t budget) : Budget(budget) {}
  bool ForceDirectories(const std::string& d) override { return Real.ForceDirectories(d); }
  int CreateWriteThrough(const std::string& n) override { return Real.CreateWriteThrough(n); }
  int Create(const std::string& n) override { return Budget > 0 ? Real.Create(n) : -1; }
  int64_t Write(int h, const void* b, int64_t c) override {
    const int64_t n = Real.Write(h, b, std::min(c, Budget));
    Budget -= std::max<int64_t>(n, 0);
    MaxWritten += std::max<int64_t>(n, 0);
    return n;
  }
  void Close(int h) override { Real.Close(h); }
  bool FileExists(const std::string& n) override { return Real.FileExists(n); }
  bool DeleteFile(const std::string& n) override { return Real.DeleteFile(n); }
  bool RemoveDir(const std::string& d) override { return Real.RemoveDir(d); }
  int64_t FreeBytes(const std::string&) override { return Budget; }

  ICleanupFileLayer& Real = DefaultCleanupFileLayer();
  int64_t Budget;
  int64_t MaxWritten = 0;
};
