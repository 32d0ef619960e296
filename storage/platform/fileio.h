#pragma once
// Thin POSIX layer under the image disks: descriptors opened close-on-exec, positioned reads that
// never share a file position, and the identity of a file.

#include <cstdint>
#include <string>

namespace kvplatform {

// A read-only descriptor, or -1.
int OpenReadOnly(const std::string& path);
void CloseFile(int fd);
bool FileExists(const std::string& path);
// Size in bytes of an open file, or -1.
int64_t FileSizeOf(int fd);

// Reads until length bytes arrived, the file ended or an error occurred; answers the bytes read,
// or -1 when an error came before any byte. A short count without error means end of file.
int64_t PreadFull(int fd, void* buffer, int64_t length, int64_t offset);
// Reads length bytes only where the system holds them all in memory already (no wait for the medium):
// true when every byte arrived; false otherwise, which is no error.
bool PreadHeld(int fd, void* buffer, int64_t length, int64_t offset);
// The bytes [offset, offset + length) lie inside the file and in a hole of it (they read as zeros
// without the file system holding them). False where it cannot be told. Moves the file position, which
// the positioned reads never use.
bool RangeIsHole(int fd, int64_t offset, int64_t length);
// Where the run of data that holds offset ends (the next hole, or the file's end); -1 where it cannot be
// told or offset lies in a hole. Moves the file position as RangeIsHole does.
int64_t DataRunEnd(int fd, int64_t offset);

struct TFileIdentity {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  bool Valid = false;
  bool operator==(const TFileIdentity&) const = default;
};
TFileIdentity IdentityOf(const std::string& path);

}  // namespace kvplatform

namespace kvplatform {
bool DirectoryExists(const std::string& path);
}
