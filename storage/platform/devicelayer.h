#pragma once
// The calls the platform disk classes make on block devices, behind one replaceable object, and the
// roots of /sys, /dev and /proc, so that tests run the same code on a fake tree whose device nodes
// are regular files.

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace kvplatform {

struct TPlatformRoots {
  std::string Sys = "/sys";
  std::string Dev = "/dev";
  std::string Proc = "/proc";
};
// The roots in use; tests point them at a fake tree.
TPlatformRoots& PlatformRoots();
// Whether the window listens to the kernel's block-device events (disks and partitions coming and
// going). A test that does not mean to hear the machine's own loop devices and mounts turns it off and
// hands its events in itself.
bool& KernelDeviceEvents();

// One SCSI command through SG_IO; the answer is the status word of MakeScsiStatus.
struct TScsiRequest {
  const uint8_t* Cdb = nullptr;
  uint8_t CdbLength = 0;
  bool DataIn = true;
  void* Data = nullptr;
  uint32_t DataLength = 0;
  uint8_t* Sense = nullptr;  // 32 bytes
  uint8_t SenseLength = 0;
  uint32_t TimeoutMs = 60000;
  // Filled by the call.
  uint32_t Transferred = 0;
  uint8_t SenseWritten = 0;
};
constexpr uint32_t kScsiSuccess = 0x2000000;

class TDeviceOps {
public:
  virtual ~TDeviceOps() = default;
  // -1 with errno set on failure.
  virtual int Open(const std::string& path, int flags);
  virtual void Close(int fd);
  virtual ssize_t Pread(int fd, void* buffer, size_t count, off_t offset);
  virtual ssize_t Pwrite(int fd, const void* buffer, size_t count, off_t offset);
  virtual int Fsync(int fd);
  // Size in bytes and logical sector size: the block-device ioctls, or fstat and 512 for a regular file.
  virtual bool DeviceSize(int fd, int64_t& size, uint32_t& logicalBlockSize);
  virtual bool FlushBuffers(int fd);
  // Drops what the system keeps in memory of these bytes, so that the next read asks the device.
  virtual void ForgetCached(int fd, int64_t offset, int64_t length);
  virtual bool RereadPartitionTable(int fd);
  // Whether the device refuses writes (its read-only flag); false for a regular file.
  virtual bool ReadOnly(int fd);
  virtual uint32_t Scsi(int fd, TScsiRequest& request);
};

TDeviceOps& DeviceOps();
// nullptr restores the real calls; the caller keeps ownership.
void SetDeviceOps(TDeviceOps* ops);

// Moves exactly count bytes, retrying short transfers and EINTR; false on an error or an early end.
bool PreadExact(TDeviceOps& ops, int fd, void* buffer, size_t count, int64_t offset);
bool PwriteExact(TDeviceOps& ops, int fd, const void* buffer, size_t count, int64_t offset);

// Small text files of sysfs and procfs: the whole content, or "" when missing.
std::string ReadSmallFile(const std::string& path);
std::string Trim(const std::string& text);

}  // namespace kvplatform
