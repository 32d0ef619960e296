#pragma once
// A file written to an ext2 or ext3 volume keeps its block map among its data: after its 12th block
// stands the indirect block that maps the next ones, later a double indirect block with the first of
// its indirect blocks, then one indirect block after each of those runs. A file found by its content
// on such a volume reads as one run only when these blocks are stepped over.

#include <cstdint>
#include <functional>
#include <vector>

// Reads count bytes of the disk at offset into buffer; false when the read fails.
using TDiskRead = std::function<bool(int64_t offset, void* buffer, uint32_t count)>;

// The block map blocks stepped over inside one carved file's run on the disk.
class TBlockSkips {
public:
  TBlockSkips() = default;
  TBlockSkips(uint32_t blockSize, std::vector<int64_t> skipped) : FBlockSize(blockSize), FSkipped(std::move(skipped)) {}

  bool empty() const { return FSkipped.empty(); }
  uint32_t blockSize() const { return FBlockSize; }
  // Disk offsets of the blocks stepped over, ascending.
  const std::vector<int64_t>& skipped() const { return FSkipped; }
  // The file's bytes in a run of span bytes from start on the disk.
  int64_t fileSize(int64_t start, int64_t span) const;
  // The bytes of the disk from start that hold size bytes of the file.
  int64_t span(int64_t start, int64_t size) const;
  // Where the file's byte at offset lies on the disk.
  int64_t diskOffset(int64_t start, int64_t offset) const;
  // Bytes of the file from offset that lie in one run on the disk (count at most).
  int64_t runLength(int64_t start, int64_t offset, int64_t count) const;

private:
  uint32_t FBlockSize = 0;
  std::vector<int64_t> FSkipped;
};

// An ext2 or ext3 volume: where its block 0 lies on the disk, and its block size.
struct TExtLayout {
  int64_t FirstBlockOffset = 0;
  uint32_t BlockSize = 0;
};

// Whether a block of the volume maps the blocks after it: its first entry names the block that follows
// it, the entries rise until the first zero, and only zeros follow that.
bool IsIndirectBlock(const uint8_t* block, uint32_t blockSize, int64_t blockNumber);

// The block map blocks of a file whose first byte lies at start and whose run on the disk ends at stop
// (its last byte), each where the layout puts one and each holding the entries that name what follows
// it; the steps end at the first place where no such block stands. With cleared, a block of zeros where
// a map block stands is taken as one too and listed there: ext3 zeros the map blocks of a file it deletes
// and leaves its data where they were. Only the file's own check can tell such a block from its data.
TBlockSkips ExtBlockMapSkips(const TExtLayout& layout, int64_t start, int64_t stop, const TDiskRead& read,
                             std::vector<int64_t>* cleared = nullptr);
