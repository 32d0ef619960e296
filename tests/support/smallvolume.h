#pragma once
// A file layer over the real one whose volume is full after a budget of bytes, so a test of the
// free-space fill or of a save onto a full volume never fills a disk. Made with a root folder, only
// the paths below it lie on the small volume (the rest pass through), and a file deleted there gives
// its bytes back, as on a real volume.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <set>
#include <string>

#include "engine/disktools.h"

class TSmallVolume : public ICleanupFileLayer {
public:
  explicit TSmallVolume(int64_t budget, std::string root = "") : Budget(budget), Root(std::move(root)) {}
  bool ForceDirectories(const std::string& d) override { return Real.ForceDirectories(d); }
  int CreateWriteThrough(const std::string& n) override { return Real.CreateWriteThrough(n); }
  int Create(const std::string& n) override {
    if (!OnVolume(n)) return Real.Create(n);
    if (Budget <= 0) return -1;
    const int h = Real.Create(n);
    if (h >= 0) Handles.insert(h);
    return h;
  }
  int64_t Write(int h, const void* b, int64_t c) override {
    if (!Root.empty() && !Handles.count(h)) return Real.Write(h, b, c);
    const int64_t n = Real.Write(h, b, std::min(c, Budget));
    Budget -= std::max<int64_t>(n, 0);
    MaxWritten += std::max<int64_t>(n, 0);
    if (n < c) errno = ENOSPC;
    return n;
  }
  void Close(int h) override {
    Handles.erase(h);
    Real.Close(h);
  }
  bool FileExists(const std::string& n) override { return Real.FileExists(n); }
  bool DeleteFile(const std::string& n) override {
    struct stat st {};
    const bool freed = !Root.empty() && OnVolume(n) && ::stat(n.c_str(), &st) == 0;
    if (!Real.DeleteFile(n)) return false;
    if (freed) Budget += st.st_size;
    return true;
  }
  bool RemoveDir(const std::string& d) override { return Real.RemoveDir(d); }
  int64_t FreeBytes(const std::string& p) override { return OnVolume(p) ? Budget : Real.FreeBytes(p); }

  bool OnVolume(const std::string& path) const {
    return Root.empty() || path == Root || path.rfind(Root + "/", 0) == 0;
  }

  ICleanupFileLayer& Real = DefaultCleanupFileLayer();
  int64_t Budget;
  int64_t MaxWritten = 0;
  std::string Root;
  std::set<int> Handles;
};
