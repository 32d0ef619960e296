#pragma once
// A window of blocks on a parent disk; reads and writes are shifted by the window's first block.

#include <cstdint>
#include <string>

#include "storage/disks.h"

class TPartition : public TDisk {
public:
  TPartition(const std::string& name, TDisk* parentDisk, int64_t firstBlock, int64_t lastBlock,
             const char* className = "TPartition");
  ~TPartition() override;

  int64_t GetBlockCount() override;
  int64_t GetReadErrorCount() override;
  std::string GetID() override;

  // Requests past the window's end are refused: damaged file systems address clusters beyond their
  // volume, and those must not reach the neighbouring partition.
  bool readBlocks(int64_t first, uint32_t count, void* buffer) override;
  bool writeBlocks(int64_t first, uint32_t count, const void* buffer) override;

  // The parent's, inside the window and in the window's block numbers.
  std::vector<TReadFillRange> UnreadableRanges() override;
  // The parent reads: its place inside the window (-1 outside it), and what it could not read there.
  int64_t ReadingAt() override;
  void ResetUnreadMet() override {
    if (FParentDisk && FParentDisk != this) FParentDisk->ResetUnreadMet();
  }
  // The parent's count: an operation on the window reads nothing else of it.
  int64_t UnreadMetCount() override { return FParentDisk && FParentDisk != this ? FParentDisk->UnreadMetCount() : 0; }
  std::vector<TReadFillRange> UnreadMetRanges() override;
  bool IsReadOnlyKind() override { return FParentDisk && FParentDisk != this && FParentDisk->IsReadOnlyKind(); }
  uint32_t LastReadFailures() override { return FParentDisk && FParentDisk != this ? FParentDisk->LastReadFailures() : 0; }
  bool IsGone() override { return FParentDisk && FParentDisk != this && FParentDisk->IsGone(); }
  std::string GoneReason() override {
    return FParentDisk && FParentDisk != this ? FParentDisk->GoneReason() : std::string();
  }
  void NoteGone(const std::string& why) override {
    if (FParentDisk && FParentDisk != this) FParentDisk->NoteGone(why);
  }
  bool StillAnswers(int64_t block) override;
  // Kept by the parent, in its block numbers.
  bool KeepBlocks(int64_t first, uint32_t count, const uint8_t* bytes) override {
    return FParentDisk && FParentDisk != this && FParentDisk->KeepBlocks(first + firstBlock, count, bytes);
  }
  // The writes go to the parent, which knows why one failed; a failed test write of the partition
  // itself keeps its own reason.
  std::string WriteFailure() override;

  bool openImpl(bool writable) override;
  void closeImpl() override;
  bool readBlocksImpl(int64_t first, uint32_t count, void* buffer) override;
  bool writeBlocksImpl(int64_t first, uint32_t count, const void* buffer) override;

  int64_t firstBlock;
  int64_t lastBlock;
  int64_t FEntryBlock = 0;
  int64_t FEntryOffset = 0;

private:
  bool InWindow(int64_t first, uint32_t count);
};
