// The blocks a deleted ext2 inode claims: the first 128 bytes are the inode, the rest the volume's blocks.
// The walk over its pointer tree must name the data blocks that the block mapping gives, in its order,
// and its runs must hold every block it names.
// ctest-labels: ext2

#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/ext2fuzzinode.h"
#include "fuzz/support/fuzztarget.h"

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  if (size < TEXT2Inode::kRawSize) return 0;
  constexpr uint32_t kBlockSize = TExt2FuzzInode::kBlockSize;
  constexpr uint64_t kBudget = 4096;
  TExt2FuzzInode fuzz(data, size);
  TEXT2Inode& inode = *fuzz.Inode;
  std::vector<uint32_t> walked;
  uint64_t visits = 0;
  const bool whole = inode.walkBlocks(kBudget, [&](uint32_t block, bool pointer) {
    ++visits;
    if (!pointer) walked.push_back(block);
    return true;
  });
  // The data blocks of a read of the file (never past its volume's size), as the mapping gives them.
  std::vector<uint32_t> mapped;
  if (!inode.hasNoData() && !inode.isFastSymlink()) {
    const uint64_t fileSize = inode.readableSize();
    const uint64_t logical = fileSize / kBlockSize + (fileSize % kBlockSize != 0);
    for (uint64_t index = 0; index < logical && mapped.size() <= walked.size();) {
      uint32_t block = 0;
      uint64_t run = 1;
      const TEXT2BlockMap kind = inode.mapBlock(index, block, &run);
      if (kind == TEXT2BlockMap::End) break;
      if (kind == TEXT2BlockMap::Block) mapped.push_back(block);
      index += kind == TEXT2BlockMap::Hole ? run : 1;
    }
  }
  if (whole ? mapped != walked : mapped.size() < walked.size() ||
                                     !std::equal(walked.begin(), walked.end(), mapped.begin()))
    std::abort();
  std::vector<TEXT2BlockRun> runs;
  if (inode.claimedBlocks(kBudget, 64, runs) && whole) {
    uint64_t held = 0;
    for (const TEXT2BlockRun& r : runs) held += r.count;
    if (held != visits) std::abort();
  }
  return 0;
}
