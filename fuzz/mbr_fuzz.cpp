// The MBR and the extended boot records chained from it, on disks of 512- and 4096-byte blocks.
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
