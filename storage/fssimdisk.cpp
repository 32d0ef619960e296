/*
 * Builds two test disks: a sparse one that places an image file's blocks in a window of a larger
 * virtual disk and answers zeros elsewhere, and an FSSIM disk that stores nothing and answers
 * zeros. The sparse disk sizes its window from the image size read at construction, and each of
 * its reads is checked against the virtual block count before the window is consulted.
 */
#include "storage/fssimdisk.h"

#include <cstring>

using enum TLogLevel;

TSparseDisk::TSparseDisk(const std::string& name, const char* className) : TImageDisk(name, className) {
  FName = "Sparse image (" + BaseFileName() + ")";
  imageBytes = GetSize();
  FBlockCount = kVirtualSize / FBlockSize;
  SetWindowStart(2147483648LL / FBlockSize);
}

std::string TSparseDisk::GetID() { return "SparseDisk_" + BaseFileName(); }

void TSparseDisk::SetWindowStart(int64_t first) {
  // The window moves only when the disk's size still covers it at the new start; its length always
  // follows the image size.
  if (GetSize() >= first * FBlockSize + imageBytes) windowFirst = first;
  windowBlocks = imageBytes / FBlockSize;
  windowLast = windowFirst + windowBlocks - 1;
}

bool TSparseDisk::readBlocksImpl(int64_t first, uint32_t count, void* buffer) {
  if (fileHandle == -1) return false;
  if (first < 0 || static_cast<uint64_t>(first) + count > static_cast<uint64_t>(FBlockCount)) return false;
  // Blocks outside the image read as zeros (the virtual disk is empty there).
  if (first < windowFirst || first > windowLast) {
    std::memset(buffer, 0, static_cast<size_t>(count) * FBlockSize);
    return true;
  }
  const int64_t rel = first - windowFirst;
  // Only the part inside the window is read from the file: windowBlocks 10, rel 8 and count 5 read
  // 2 blocks and zero the other 3.
  const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(count, windowBlocks - rel));
  if (n < count) std::memset(static_cast<uint8_t*>(buffer) + static_cast<size_t>(n) * FBlockSize, 0,
                             static_cast<size_t>(count - n) * FBlockSize);
  return ReadFromFile(rel, n, buffer);
}

bool TSparseDisk::writeBlocksImpl(int64_t, uint32_t, const void*) { return false; }

TFileSystemSimDisk::TFileSystemSimDisk(const char* className) : TDisk(className) {
  SetMediaType(0);
  SetIsPhysical(false);
  openImpl(false);
  FName = "FSSIM";
}

TFileSystemSimDisk::~TFileSystemSimDisk() { releaseDevice(); }

bool TFileSystemSimDisk::openImpl(bool) {
  SetPhysicalBlockSize(512);
  FBlockCount = kVirtualSize / FBlockSize;
  return true;
}

bool TFileSystemSimDisk::readBlocksImpl(int64_t first, uint32_t count, void* buffer) {
  if ((static_cast<uint64_t>(first) + count) * FPhysicalBlockSize > 68719476736ULL) return false;
  // Nothing is stored here; zeros rather than whatever the buffer held.
  std::memset(buffer, 0, static_cast<size_t>(count) * FBlockSize);
  return true;
}
