/*
 * POSIX helpers for image files: close-on-exec opens, existence and size checks, reads by explicit
 * offset that loop until the length or the file's end, a read served only from memory, and hole
 * and data-run queries through SEEK_DATA and SEEK_HOLE. The reads never touch the file position;
 * RangeIsHole and DataRunEnd move it.
 */
#include "storage/platform/fileio.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace kvplatform {

int OpenReadOnly(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void CloseFile(int fd) {
  if (fd >= 0) ::close(fd);
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

int64_t FileSizeOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

// Bytes read before an error are still reported: asking 4096, getting 1024 and then an error
// answers 1024; -1 comes only when the first pread fails.
int64_t PreadFull(int fd, void* buffer, int64_t length, int64_t offset) {
  auto* out = static_cast<char*>(buffer);
  int64_t done = 0;
  while (done < length) {
    ssize_t got = ::pread(fd, out + done, static_cast<size_t>(length - done), static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? done : -1;
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

// RWF_NOWAIT makes preadv2 fail rather than wait for the medium; a short read is false too, length
// 0 is true and a negative length false.
bool PreadHeld(int fd, void* buffer, int64_t length, int64_t offset) {
  if (length <= 0) return length == 0;
  iovec piece{buffer, static_cast<size_t>(length)};
  ssize_t got;
  do got = ::preadv2(fd, &piece, 1, static_cast<off_t>(offset), RWF_NOWAIT);
  while (got < 0 && errno == EINTR);
  return got == length;
}

// SEEK_DATA gives the first data byte at or after offset: offset 0, length 4096 with data first at
// 8192 is a hole.
bool RangeIsHole(int fd, int64_t offset, int64_t length) {
  if (offset < 0 || length <= 0) return false;
  const off_t data = ::lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
  if (data >= 0) return data >= offset + length;
  // No data from offset to the end: a hole, as far as the file reaches.
  if (errno != ENXIO) return false;
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && offset + length <= static_cast<int64_t>(st.st_size);
}

// offset must itself hold data (SEEK_DATA returns it unchanged); SEEK_HOLE from there gives the
// run's end, at the latest the file's end.
int64_t DataRunEnd(int fd, int64_t offset) {
  if (offset < 0) return -1;
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_DATA) != static_cast<off_t>(offset)) return -1;
  const off_t hole = ::lseek(fd, static_cast<off_t>(offset), SEEK_HOLE);
  return hole > offset ? static_cast<int64_t>(hole) : -1;
}

// A failed stat gives an identity with Valid false; equal Device and Inode mean two paths name the
// same file.
TFileIdentity IdentityOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), true};
}

}  // namespace kvplatform

namespace kvplatform {
bool DirectoryExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace kvplatform
