// The GPT header and its entries, read on a disk of 512-byte blocks and again on one of 4096-byte
// blocks, where the header and the entries sit at other offsets.
// ctest-labels: storage
#include <cstddef>
#include <cstdint>

#include "fuzz/support/fuzztarget.h"
#include "fuzz/support/partitionscan.h"

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  fuzzsupport::ScanPartitionTable(data, size, 512);
  fuzzsupport::ScanPartitionTable(data, size, 4096);
  return 0;
}
