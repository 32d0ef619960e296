#include "storage/imagedisk.h"

#include <cerrno>
#include <cstring>
#include <typeinfo>

#include "core/lang.h"
#include "storage/platform/fileio.h"

using enum TLogLevel;

TImageDisk::TImageDisk(const std::string& name, const char* className) : TDisk(className), fileName(name) {
  SetMediaType(0);
  SetIsPhysical(true);
  if (openImpl(false)) FLockCount += 1;
  FName = TrFmtOr("other_imagefilename", "Image file (%s)", BaseFileName());
}

TImageDisk::~TImageDisk() { releaseDevice(); }

std::string TImageDisk::BaseFileName() const {
  const size_t slash = fileName.find_last_of('/');
  return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

std::string TImageDisk::GetID() { return "ImageDisk_" + BaseFileName() + FIDSuffix; }

bool TImageDisk::openImpl(bool) {
  LogFmt(INFO, "TImageDisk.openImpl %s", fileName);
  if (fileHandle != -1) {
    LogFmt(ERROR, "handle already opened: %s, lockCount=%d", fileName, FLockCount);
    return true;
  }
  if (!kvplatform::FileExists(fileName)) {
    LogFmt(ERROR, "image file not found: %s", fileName);
    SetOpenFailure(std::strerror(ENOENT));
    return false;
  }
  // Always read-only: an image is never written through this disk.
  fileHandle = kvplatform::OpenReadOnly(fileName);
  if (fileHandle < 0) {
    const int error = errno;
    fileHandle = -1;
    LogFmt(ERROR, "error opening file %s", fileName);
    SetOpenFailure(std::strerror(error));
    return false;
  }
  FWritable = false;
  SetPhysicalBlockSize(512);
  char iso[2049];
  if (kvplatform::PreadFull(fileHandle, iso, sizeof iso, 32768) == static_cast<int64_t>(sizeof iso) &&
      std::memcmp(iso + 1, "CD001", 5) == 0) {
    Log(DEBUG, "ImageDisk::openImpl - identified as ISO image");
    SetMediaType(2);
    SetPhysicalBlockSize(2048);
    SetIsPhysical(true);
  }
  const int64_t size = kvplatform::FileSizeOf(fileHandle);
  FBlockCount = size > 0 ? size / FBlockSize : 0;
  FOpenedBytes = size;
  return true;
}

void TImageDisk::closeImpl() {
  if (fileHandle != -1) {
    LogFmt(INFO, "TImageDisk.closeImpl (%s)", fileName);
    kvplatform::CloseFile(fileHandle);
    fileHandle = -1;
  }
  FLockCount = 0;
  std::lock_guard<std::mutex> guard(FDataLock);
  FDataFrom = FDataTo = -1;
}

bool TImageDisk::ReadFromFile(int64_t first, uint32_t count, void* buffer) {
  const int64_t bytes = static_cast<int64_t>(count) * FBlockSize;
  // A sparse image's holes are most of a large card's image: zeros made here cost one pass, where the
  // kernel zeroes pages and copies them.
  const int64_t offset = first * FBlockSize;
  if (bytes >= kHoleCheckBytes) {
    bool data;
    {
      std::lock_guard<std::mutex> guard(FDataLock);
      data = FDataFrom >= 0 && offset >= FDataFrom && offset + bytes <= FDataTo;
    }
    if (!data && kvplatform::RangeIsHole(fileHandle, offset, bytes)) {
      std::memset(buffer, 0, static_cast<size_t>(bytes));
      return true;
    }
    if (!data) {
      const int64_t to = kvplatform::DataRunEnd(fileHandle, offset);
      std::lock_guard<std::mutex> guard(FDataLock);
      FDataFrom = to > offset ? offset : -1;
      FDataTo = to;
    }
  }
  errno = 0;
  const int64_t got = kvplatform::PreadFull(fileHandle, buffer, bytes, offset);
  if (got != bytes) {
    const int error = errno;
    IncReadErrorCount(1);
    NoteGoneIfCut(error);
    return false;
  }
  return true;
}

void TImageDisk::NoteGoneIfCut(int error) {
  // The file behind the disk was cut or its device went away: no later read finds the disk's bytes.
  const int64_t size = kvplatform::FileSizeOf(fileHandle);
  if (error == ENODEV || error == ENXIO || error == ESTALE || size < FOpenedBytes)
    NoteGone(kImageCutText);
}

bool TImageDisk::readBlocksImpl(int64_t first, uint32_t count, void* buffer) {
  if (fileHandle == -1) return false;
  if (first < 0 || static_cast<uint64_t>(first) + count > static_cast<uint64_t>(FBlockCount)) return false;
  return ReadFromFile(first, count, buffer);
}

// Bytes the page cache holds are the file's bytes (a hole's included, as zeros): the same a read gives.
// Only a plain image's: a disk built on this one places or holds its reads its own way (a window of the
// file, a test's gate), so it reads the careful way.
bool TImageDisk::readHeldImpl(int64_t first, uint32_t count, void* buffer) {
  if (typeid(*this) != typeid(TImageDisk) || fileHandle == -1) return false;
  if (first < 0 || static_cast<uint64_t>(first) + count > static_cast<uint64_t>(FBlockCount)) return false;
  return kvplatform::PreadHeld(fileHandle, buffer, static_cast<int64_t>(count) * FBlockSize, first * FBlockSize);
}

bool TImageDisk::writeBlocksImpl(int64_t, uint32_t, const void*) { return false; }
