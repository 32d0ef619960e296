// S.M.A.R.T. input: the first byte picks the structure, the rest is its bytes: a line of the
// attribute-names file, the sense data of an ATA pass-through answer, or an IDENTIFY block's texts.
// ctest-labels: storage
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/support/fuzztarget.h"
#include "storage/platform/scsicommands.h"
#include "storage/platform/smartfunc.h"

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t* body = data + 1;
  const size_t length = size - 1;
  switch (data[0] % 3) {
    case 0: {
      TSmartAttrType entry;
      ParseSmartAttrLine(std::string(reinterpret_cast<const char*>(body), length), entry);
      break;
    }
    case 1:
      kvplatform::AtaStatusFromSense(body, static_cast<uint32_t>(length));
      break;
    default:
      IdentifyString(body, static_cast<uint32_t>(length));
      PhysDriveNoFromPath(std::string(reinterpret_cast<const char*>(body), length));
      break;
  }
  return 0;
}
