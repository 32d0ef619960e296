// The text descriptor of a VMDK disk.
// ctest-labels: storage
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "core/logging.h"
#include "fuzz/support/fuzztarget.h"
#include "storage/vmdkdescriptor.h"

// The reader logs through the global logger; no sink, nothing written.
KV_FUZZ_INIT(int*, char***) {
  if (!Logger) Logger = new TLogger();
  Logger->SetLogLevel(TLogLevel::NONE);
  return 0;
}

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  TVmdkDescriptor descriptor;
  try {
    descriptor.parse(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const std::invalid_argument&) {
    // A number that does not convert: the disk's creation catches it.
  }
  return 0;
}
