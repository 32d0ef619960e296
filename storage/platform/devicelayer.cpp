/*
 * Implements the real block-device calls behind TDeviceOps as thin wrappers over open, pread,
 * pwrite, fstat and the block-device ioctls, and lets DeviceOps and SetDeviceOps swap in another
 * implementation through one process-wide pointer. Callers that need whole transfers go through
 * PreadExact and PwriteExact, which loop over whichever TDeviceOps they are given. Scsi turns a
 * TScsiRequest into an SG_IO header and folds the SCSI, host and driver results and the sense data
 * into one status word through MakeScsiStatus. PlatformRoots and KernelDeviceEvents hand out
 * references to function-local statics that the whole process shares.
 */
#include "storage/platform/devicelayer.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/utils.h"

namespace kvplatform {

// Built on first call; every caller gets the same object and changes the roots through the
// returned reference.
TPlatformRoots& PlatformRoots() {
  static TPlatformRoots roots;
  return roots;
}

bool& KernelDeviceEvents() {
  static bool listen = true;
  return listen;
}

// Retries while a signal interrupts the open; O_CLOEXEC is always added, so the descriptor does
// not pass to a program started by exec.
int TDeviceOps::Open(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void TDeviceOps::Close(int fd) {
  if (fd >= 0) ::close(fd);
}

ssize_t TDeviceOps::Pread(int fd, void* buffer, size_t count, off_t offset) { return ::pread(fd, buffer, count, offset); }

ssize_t TDeviceOps::Pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  return ::pwrite(fd, buffer, count, offset);
}

int TDeviceOps::Fsync(int fd) { return ::fsync(fd); }

// On any failure false is returned and size and logicalBlockSize keep their old values, since both
// are assigned only after every check passed.
bool TDeviceOps::DeviceSize(int fd, int64_t& size, uint32_t& logicalBlockSize) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  if (S_ISREG(st.st_mode)) {
    size = st.st_size;
    logicalBlockSize = 512;
    return true;
  }
  uint64_t bytes = 0;
  int sector = 0;
  if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0 || ::ioctl(fd, BLKSSZGET, &sector) != 0 || sector <= 0) return false;
  size = static_cast<int64_t>(bytes);
  logicalBlockSize = static_cast<uint32_t>(sector);
  return true;
}

bool TDeviceOps::FlushBuffers(int fd) { return ::ioctl(fd, BLKFLSBUF, 0) == 0; }

// The result of posix_fadvise is dropped, so a refused request leaves the cached pages in place
// without telling the caller.
void TDeviceOps::ForgetCached(int fd, int64_t offset, int64_t length) {
  ::posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_DONTNEED);
}

bool TDeviceOps::RereadPartitionTable(int fd) { return ::ioctl(fd, BLKRRPART, 0) == 0; }

bool TDeviceOps::ReadOnly(int fd) {
  int readOnly = 0;
  return ::ioctl(fd, BLKROGET, &readOnly) == 0 && readOnly != 0;
}

uint32_t TDeviceOps::Scsi(int fd, TScsiRequest& r) {
  sg_io_hdr_t io {};
  io.interface_id = 'S';
  // A request with no data is sent as SG_DXFER_NONE whatever DataIn says.
  io.dxfer_direction = r.DataLength == 0 ? SG_DXFER_NONE : (r.DataIn ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV);
  io.cmd_len = r.CdbLength;
  io.mx_sb_len = r.SenseLength;
  io.dxfer_len = r.DataLength;
  io.dxferp = r.Data;
  io.cmdp = const_cast<uint8_t*>(r.Cdb);
  io.sbp = r.Sense;
  io.timeout = r.TimeoutMs;
  if (::ioctl(fd, SG_IO, &io) != 0) {
    // The host code tells the caller that the command never reached the device.
    return MakeScsiStatus(14, 0, 0, 0, 0);
  }
  // resid counts the bytes not transferred: DataLength 512 with resid 12 gives 500; a residue
  // larger than the request gives 0 instead of wrapping around.
  r.Transferred = r.DataLength >= static_cast<uint32_t>(io.resid) ? r.DataLength - static_cast<uint32_t>(io.resid) : 0;
  r.SenseWritten = io.sb_len_wr;
  uint8_t senseKey = 0, asc = 0, ascq = 0;
  if (r.Sense && io.sb_len_wr > 0) {
    // Descriptor-format sense keeps key, ASC and ASCQ in bytes 1 to 3; fixed format keeps them in
    // bytes 2, 12 and 13 and is read only when at least 14 bytes were written.
    if ((r.Sense[0] & 0x7F) >= 0x72) {  // descriptor format
      senseKey = r.Sense[1] & 0x0F;
      asc = r.Sense[2];
      ascq = r.Sense[3];
    } else if (io.sb_len_wr >= 14) {
      senseKey = r.Sense[2] & 0x0F;
      asc = r.Sense[12];
      ascq = r.Sense[13];
    }
  }
  // Success needs a zero SCSI status, host status, low nibble of driver status and sense key;
  // otherwise the host status is passed on, with 4 used when the host reported none.
  if (io.status == 0 && io.host_status == 0 && (io.driver_status & 0x0F) == 0 && senseKey == 0) return kScsiSuccess;
  return MakeScsiStatus(io.host_status ? static_cast<uint8_t>(io.host_status) : 4, io.status, senseKey, asc, ascq);
}

namespace {
// SetDeviceOps(nullptr) points CurrentOps back here; the object passed in is not owned and must
// outlive its use.
TDeviceOps RealOps;
TDeviceOps* CurrentOps = &RealOps;
}  // namespace

TDeviceOps& DeviceOps() { return *CurrentOps; }
void SetDeviceOps(TDeviceOps* ops) { CurrentOps = ops ? ops : &RealOps; }

// Each call continues at offset plus the bytes done; a zero return ends the loop with false, and
// errno then tells nothing about the cause.
bool PreadExact(TDeviceOps& ops, int fd, void* buffer, size_t count, int64_t offset) {
  auto* p = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ops.Pread(fd, p + done, count - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool PwriteExact(TDeviceOps& ops, int fd, const void* buffer, size_t count, int64_t offset) {
  auto* p = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ops.Pwrite(fd, p + done, count - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A device that takes nothing more has no room left at that offset.
      if (n == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// The size is checked before each 4096-byte chunk, so the text can pass 1 MiB by up to one chunk;
// an empty file also gives "".
std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::string text;
  char buffer[4096];
  // sysfs and procfs files are small; the cap keeps a stray large file from being read whole.
  while (text.size() < (1u << 20) && in.read(buffer, sizeof buffer).gcount() > 0) text.append(buffer, in.gcount());
  return text;
}

// Every byte up to the space character counts as blank, control bytes included; the unsigned cast
// keeps bytes from 0x80 up, and all-blank text gives "".
std::string Trim(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return text.substr(b, e - b);
}

}  // namespace kvplatform
