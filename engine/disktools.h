#pragma once
// Helpers of the engine's disk tools (image, restore, copy, refresh, free-space cleanup, disk wipe),
// whose bodies live in disktools.cpp as methods of TRecovery.

#include <cstdint>
#include <string>

// Why a disk tool failed, for its finished message: the first step that failed, the disk or file it
// failed on, and the system's reason. Kind None while nothing failed.
struct TDiskToolFailure {
  enum class TKind { None, OpenForWriting, OpenForReading, Write, Read, CreateFile, WriteFile, ReadFile, Flush };
  TKind Kind = TKind::None;
  std::string Name;      // the disk's name or the image file's path
  int64_t Block = -1;    // the first block of the chunk that failed (Write, Read)
  std::string SystemText;
};

// How far the last disk image or copy came: the bytes it wrote into its image file or onto its destination
// disk (always the first ones, in order), the size of the whole, and the block of the source where it
// stopped before the end (-1: it read to the end). InfoWritten: the image's information file was written;
// Removed: the image file was made but got no byte, and was removed.
struct TDiskToolReach {
  int64_t Written = 0;
  int64_t Whole = 0;
  int64_t StoppedAt = -1;
  bool InfoWritten = false;
  bool Removed = false;
};

// The file operations of the free-space cleanup. The engine uses the file layer unless a test puts a
// simulated volume in its place.
class ICleanupFileLayer {
public:
  virtual ~ICleanupFileLayer() = default;
  virtual bool ForceDirectories(const std::string& dir) = 0;
  // Synchronous and unbuffered where the file system allows it; -1 on failure.
  virtual int CreateWriteThrough(const std::string& fileName) = 0;
  virtual int Create(const std::string& fileName) = 0;
  // Bytes written, short when the volume or the file is full, -1 on an error before any byte.
  virtual int64_t Write(int handle, const void* buffer, int64_t count) = 0;
  virtual void Close(int handle) = 0;
  virtual bool FileExists(const std::string& fileName) = 0;
  virtual bool DeleteFile(const std::string& fileName) = 0;
  virtual bool RemoveDir(const std::string& dir) = 0;
  virtual int64_t FreeBytes(const std::string& path) = 0;
};

// The file layer itself.
ICleanupFileLayer& DefaultCleanupFileLayer();

// "dir.v2/disk.img" -> "dir.v2/disk_info.txt": only the file-name part loses its extension.
std::string ImageInfoFileName(const std::string& imageFileName);

// Lower-case hexadecimal text of a digest.
std::string HexDigest(const unsigned char* digest, unsigned int length);
