// ctest-labels: ntfs
// An INDX block found anywhere on a disk by the lost-file scan: the block's size from its header, its
// update sequence, then the entries that tie files to their folder. Input: the block's bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/byteorder.h"
#include "core/hashtable.h"
#include "fs/ntfs/ntfsindex.h"
#include "fs/ntfs/ntfsutils.h"
#include "fuzz/support/fuzztarget.h"

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  if (size < 0x24 || size > 65536) return 0;
  // The scanner's size rule: the node's allocated size, raised to whole sectors, inside the window.
  uint32_t blockSize = LE32(data + 0x20);
  if (blockSize < 1 || blockSize > 65536) return 0;
  blockSize = (blockSize + 511) & ~511u;
  if (blockSize > size) return 0;
  std::vector<uint8_t> block(data, data + blockSize);
  ApplyNTFSFixups(block.data(), blockSize);
  std::unique_ptr<TRcvdIndxBlk> b(TRcvdIndxBlk::CreateFromBuf(block.data(), blockSize, 0x100000));
  if (b->Valid && b->DirEntries->Count() > 4) __builtin_trap();
  return 0;
}
