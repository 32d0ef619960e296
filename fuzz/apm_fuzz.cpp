// The Apple partition map, whose own block size (512 or 2048 bytes, as on hybrid optical images) need
// not be the disk's; read on disks of 512- and 2048-byte blocks.
// ctest-labels: storage
#include <cstddef>
#include <cstdint>

#include "fuzz/support/fuzztarget.h"
#include "fuzz/support/partitionscan.h"

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  fuzzsupport::ScanPartitionTable(data, size, 512);
  fuzzsupport::ScanPartitionTable(data, size, 2048);
  return 0;
}
