// A kernel uevent datagram as the device-change notifier receives it.
// ctest-labels: storage
#include <cstddef>
#include <cstdint>

#include "fuzz/support/fuzztarget.h"
#include "storage/platform/windevicedet.h"

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  TDeviceChange change(false);
  int fired = 0;
  change.OnArrival = change.OnRemove = change.OnDevNodesChanged = [&fired](TDeviceChange*) { ++fired; };
  change.HandleDatagram(data, size, 0);
  change.FirePending();
  TUevent event;
  ParseUevent(data, size, event);
  return 0;
}
