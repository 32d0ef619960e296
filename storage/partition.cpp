/*
 * Presents a block range of a parent disk as a disk of its own: block numbers in a request are
 * shifted up by firstBlock before they reach the parent, and ranges the parent reports are clipped
 * to the window and shifted down. Opening and closing pass through to the parent, so each open of
 * a partition holds one open of its parent. Every forward first checks that a parent exists and is
 * not the partition itself.
 */
#include "storage/partition.h"

#include <algorithm>

using enum TLogLevel;

TPartition::TPartition(const std::string& name, TDisk* parentDisk, int64_t first, int64_t last, const char* className)
    : TDisk(className), firstBlock(first), lastBlock(last) {
  FParentDisk = parentDisk;
  ParentBaseBlock = first;
  FName = name;
  // The parent's block size is taken so that window block numbers address the parent's blocks one
  // to one.
  if (parentDisk) SetBlockSize(parentDisk->GetBlockSize());
  LogFmt(DEBUG, "Create firstBlock=%d, lastBlock=%d; parentDisk.name: %s", first, last,
         parentDisk ? parentDisk->GetName() : std::string());
}

TPartition::~TPartition() {
  // Give back only the open this partition still holds on its parent, so that destroying the
  // partitions of an open disk does not close it under its other holders.
  if (FLockCount > 0 && FParentDisk && FParentDisk != this) FParentDisk->close();
  FLockCount = 0;
}

// Both ends are inclusive: blocks 100..199 make 100.
int64_t TPartition::GetBlockCount() { return lastBlock - firstBlock + 1; }

std::vector<TReadFillRange> TPartition::UnreadableRanges() {
  std::vector<TReadFillRange> out;
  if (!FParentDisk || FParentDisk == this) return out;
  for (const TReadFillRange& r : FParentDisk->UnreadableRanges()) {
    // Example: a parent range 90..120 on a window 100..199 is clipped to 100..120 and given as
    // 0..20.
    const int64_t first = std::max(r.first, firstBlock);
    const int64_t last = std::min(r.last, lastBlock);
    if (first <= last) out.push_back({first - firstBlock, last - firstBlock});
  }
  return out;
}

int64_t TPartition::ReadingAt() {
  if (!FParentDisk || FParentDisk == this) return -1;
  const int64_t at = FParentDisk->ReadingAt();
  return at >= firstBlock && at <= lastBlock ? at - firstBlock : -1;
}

std::vector<TReadFillRange> TPartition::UnreadMetRanges() {
  std::vector<TReadFillRange> out;
  if (!FParentDisk || FParentDisk == this) return out;
  for (const TReadFillRange& r : FParentDisk->UnreadMetRanges()) {
    const int64_t first = std::max(r.first, firstBlock);
    const int64_t last = std::min(r.last, lastBlock);
    if (first <= last) out.push_back({first - firstBlock, last - firstBlock});
  }
  return out;
}

int64_t TPartition::GetReadErrorCount() { return FParentDisk ? FParentDisk->GetReadErrorCount() : 0; }

std::string TPartition::GetID() {
  std::string parentID = FParentDisk && FParentDisk != this ? FParentDisk->GetID() : std::string();
  // The window's bounds and block size are part of the ID, so two partitions of one name on one
  // disk get different IDs.
  return parentID + "_Partition_" + GetName() + "_" +
         Sprintf("%d_%d_%d", firstBlock, lastBlock, GetBlockSize());
}

bool TPartition::InWindow(int64_t first, uint32_t count) {
  // Summed unsigned so a huge count cannot overflow; a window whose last block lies before its
  // first refuses every request.
  return first >= 0 && lastBlock >= firstBlock &&
         static_cast<uint64_t>(first) + count <= static_cast<uint64_t>(GetBlockCount());
}

bool TPartition::readBlocks(int64_t first, uint32_t count, void* buffer) {
  if (!FParentDisk || FParentDisk == this || !InWindow(first, count)) return false;
  if (ReadFillOwner != this || !ReadFillRanges) return FParentDisk->readBlocks(first + firstBlock, count, buffer);
  // The parent fills the blocks it cannot read: their places are told in this partition's numbers.
  const size_t before = ReadFillRanges->size();
  ReadFillOwner = FParentDisk;
  const bool done = FParentDisk->readBlocks(first + firstBlock, count, buffer);
  ReadFillOwner = this;
  for (size_t i = before; i < ReadFillRanges->size(); ++i) {
    (*ReadFillRanges)[i].first -= firstBlock;
    (*ReadFillRanges)[i].last -= firstBlock;
  }
  return done;
}

bool TPartition::StillAnswers(int64_t block) {
  return FParentDisk && FParentDisk != this && InWindow(block, 1) && FParentDisk->StillAnswers(block + firstBlock);
}

bool TPartition::writeBlocks(int64_t first, uint32_t count, const void* buffer) {
  if (!FParentDisk || FParentDisk == this || !InWindow(first, count)) return false;
  return FParentDisk->writeBlocks(first + firstBlock, count, buffer);
}

std::string TPartition::WriteFailure() {
  std::string own = TDisk::WriteFailure();
  if (!own.empty() || !FParentDisk || FParentDisk == this) return own;
  return FParentDisk->WriteFailure();
}

bool TPartition::openImpl(bool writable) {
  if (!FParentDisk || FParentDisk == this) return false;
  // A parent that fails to open leaves its failure text as this partition's.
  if (!FParentDisk->open(writable)) {
    SetOpenFailure(FParentDisk->OpenFailure());
    return false;
  }
  FWritable = writable;
  return true;
}

void TPartition::closeImpl() {
  // Gives back the open that openImpl took on the parent.
  if (FParentDisk && FParentDisk != this) FParentDisk->close();
}

bool TPartition::readBlocksImpl(int64_t first, uint32_t count, void* buffer) {
  return FParentDisk && FParentDisk != this && FParentDisk->readBlocksImpl(first, count, buffer);
}

bool TPartition::writeBlocksImpl(int64_t first, uint32_t count, const void* buffer) {
  return FParentDisk && FParentDisk != this && FParentDisk->writeBlocksImpl(first, count, buffer);
}
