#pragma once
// A writable disk over a file for the disk-tool tests (the image disk is read-only by design): pread and
// pwrite, with chosen unreadable and refused blocks and counts of what was read and written.

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>

#include "storage/disks.h"

// A disk over a file, read with pread and written with pwrite.
class TFileDisk : public TDisk {
public:
  TFileDisk(const std::string& path, uint32_t blockSize) : TDisk("TFileDisk"), Path(path) {
    SetBlockSize(blockSize);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const off_t size = fd >= 0 ? ::lseek(fd, 0, SEEK_END) : 0;
    if (fd >= 0) ::close(fd);
    FBlockCount = size / blockSize;
    FName = "filedisk";
    FIsPhysical = true;
  }
  ~TFileDisk() override { releaseDevice(); }

  std::string GetID() override { return "FILE:" + Path; }
  bool openImpl(bool writable) override {
    Fd = ::open(Path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    FWritable = writable;
    return Fd >= 0;
  }
  void closeImpl() override {
    if (Fd >= 0) ::close(Fd);
    Fd = -1;
  }
  bool readBlocks(int64_t first, uint32_t count, void* buffer) override {
    if (++ReadCalls == ThrowOnReadCall) throw std::runtime_error("device vanished");
    return TDisk::readBlocks(first, count, buffer);
  }
  bool readBlocksImpl(int64_t first, uint32_t count, void* buffer) override {
    BlocksRead += count;
    for (int64_t b = first; b < first + count; ++b)
      if (Unreadable.count(b)) {
        IncReadErrorCount(1);
        return false;
      }
    const ssize_t n = ::pread(Fd, buffer, static_cast<size_t>(count) * FBlockSize, first * FBlockSize);
    return n == static_cast<ssize_t>(count) * FBlockSize;
  }
  bool writeBlocksImpl(int64_t first, uint32_t count, const void* buffer) override {
    if (!FWritable) return false;
    for (int64_t b = first; b < first + count; ++b)
      if (Refused.count(b)) {
        SetWriteFailure(std::strerror(EIO));
        return false;
      }
    WrittenBlocks += count;
    const ssize_t n = ::pwrite(Fd, buffer, static_cast<size_t>(count) * FBlockSize, first * FBlockSize);
    return n == static_cast<ssize_t>(count) * FBlockSize;
  }

  std::string Path;
  int Fd = -1;
  std::set<int64_t> Unreadable;
  std::set<int64_t> Refused;
  int ReadCalls = 0;
  int ThrowOnReadCall = -1;
  std::atomic<int64_t> WrittenBlocks{0};
  std::atomic<int64_t> BlocksRead{0};
};
