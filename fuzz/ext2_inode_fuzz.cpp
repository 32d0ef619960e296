// One ext2 inode with its block map: the first 128 bytes are the inode, the rest the volume's blocks.
// ctest-labels: ext2

#include <cstring>
#include <vector>

#include "fuzz/ext2fuzzinode.h"
#include "fuzz/support/fuzztarget.h"

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  if (size < TEXT2Inode::kRawSize) return 0;
  TExt2FuzzInode fuzz(data, size);
  TEXT2Inode& inode = *fuzz.Inode;
  // A read never gives more than the inode's size, nor past what the whole volume holds but to a block of its
  // own data (a sparse file's), whatever size the inode claims.
  const uint64_t readable = inode.readableSize();
  if (readable > inode.fileSize()) __builtin_trap();
  if (readable > uint64_t(fuzz.Blocks) * TExt2FuzzInode::kBlockSize) {
    uint32_t last = 0;
    if (inode.mapBlock((readable - 1) / TExt2FuzzInode::kBlockSize, last) != TEXT2BlockMap::Block) __builtin_trap();
  }
  // Reads are capped so that a size of 2^63 cannot make the loop long.
  std::vector<uint8_t> buffer(64 * 1024);
  for (uint64_t ofs = 0; ofs < inode.fileSize() && ofs < 1024 * 1024; ofs += buffer.size())
    if (inode.read(ofs, static_cast<uint32_t>(buffer.size()), buffer.data()) == 0) break;
  uint32_t block = 0;
  for (uint64_t index : {0ull, 11ull, 12ull, 267ull, 268ull, 65803ull, 65804ull, 16843019ull, 16843020ull, ~0ull})
    inode.mapBlock(index, block);
  inode.read(inode.fileSize() > 10 ? inode.fileSize() - 10 : 0, 100, buffer.data());
  return 0;
}
