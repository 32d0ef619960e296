#pragma once
// A drive of the platform disk class (TWinDisk) over a node that is a regular file, whose reads fail the
// way a block device's do when some of its sectors cannot be read: a read through the page cache fails
// whole when it touches a folio (1 MiB, aligned) that holds an unreadable sector, as the kernel reads and
// fails such a folio as one piece; a read past the cache (O_DIRECT) fails when it touches the page (4 KiB)
// of an unreadable sector, as a loop device over a file fails the file's page. Neither needs root.

#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "storage/platform/devicelayer.h"
#include "storage/platform/windisk.h"
#include "tests/support/tempdir.h"

class TFailingDeviceOps : public kvplatform::TDeviceOps {
public:
  int Open(const std::string& path, int flags) override {
    // The node is a regular file, which may lie where reads past the cache are not offered.
    const int fd = TDeviceOps::Open(path, flags & ~(O_DIRECT | O_EXCL | O_NONBLOCK));
    std::lock_guard<std::mutex> g(FLock);
    if (fd >= 0 && (flags & O_DIRECT)) FDirect.insert(fd);
    return fd;
  }
  void Close(int fd) override {
    {
      std::lock_guard<std::mutex> g(FLock);
      FDirect.erase(fd);
    }
    TDeviceOps::Close(fd);
  }
  ssize_t Pread(int fd, void* buffer, size_t count, off_t offset) override {
    bool direct;
    {
      std::lock_guard<std::mutex> g(FLock);
      direct = FDirect.count(fd) > 0;
      ++(direct ? DirectReads : CachedReads);
    }
    const int64_t unit = direct ? PageBytes : FolioBytes;
    // The first bad sector of a unit the read touches, if any (looked up: a damaged area has thousands).
    const int64_t firstUnit = offset / unit * unit;
    const auto bad = BadSectors.lower_bound(firstUnit / 512);
    if (bad != BadSectors.end() && *bad * 512 / unit * unit < offset + static_cast<int64_t>(count)) {
      errno = EIO;
      return -1;
    }
    return TDeviceOps::Pread(fd, buffer, count, offset);
  }
  int Fsync(int fd) override {
    ++Flushes;
    if (FlushError != 0) {
      errno = FlushError;
      return -1;
    }
    return TDeviceOps::Fsync(fd);
  }
  bool FlushBuffers(int) override { return FlushError == 0; }
  bool RereadPartitionTable(int) override { return true; }
  bool ReadOnly(int) override { return false; }

  // 512-byte sectors that cannot be read.
  std::set<int64_t> BadSectors;
  int64_t FolioBytes = 1 << 20;
  int64_t PageBytes = 4096;
  // errno of every flush, 0: flushes succeed.
  int FlushError = 0;
  int64_t CachedReads = 0;
  int64_t DirectReads = 0;
  int64_t Flushes = 0;

private:
  std::mutex FLock;
  std::set<int> FDirect;
};

// The drive "sdx" of a private device tree holding the given bytes; the platform's roots and device layer
// point at the tree and these operations while it lives.
class TFailingDrive {
public:
  explicit TFailingDrive(const std::string& bytes) {
    std::filesystem::create_directories(FDir / "sys/block/sdx");
    std::filesystem::create_directories(FDir / "dev");
    std::filesystem::create_directories(FDir / "proc/self");
    std::ofstream(FDir / "sys/block/sdx/size") << bytes.size() / 512 << "\n";
    std::ofstream(FDir / "proc/self/mountinfo") << "";
    std::ofstream(FDir / "dev/sdx", std::ios::binary) << bytes;
    FSavedRoots = kvplatform::PlatformRoots();
    kvplatform::PlatformRoots() = {FDir / "sys", FDir / "dev", FDir / "proc"};
    kvplatform::SetDeviceOps(&Ops);
    kvplatform::TBlockDevice device;
    device.Name = "sdx";
    Disk = std::make_unique<TWinDisk>(TWinDisk::kDrive, 0, device);
  }
  ~TFailingDrive() {
    Disk.reset();
    kvplatform::SetDeviceOps(nullptr);
    kvplatform::PlatformRoots() = FSavedRoots;
  }
  TFailingDrive(const TFailingDrive&) = delete;
  TFailingDrive& operator=(const TFailingDrive&) = delete;

  // The node's bytes as they are now (what writes and flushes left there).
  std::string Bytes() const { return TTempDir::ReadFile(FDir / "dev/sdx"); }

  TFailingDeviceOps Ops;
  std::unique_ptr<TWinDisk> Disk;

private:
  TTempDir FDir;
  kvplatform::TPlatformRoots FSavedRoots;
};
