// The kind check of MPEG transport streams: the sync byte of every 188- or 192-byte packet and the
// aligned units of time-coded streams; the input is the file.
// ctest-labels: engine
#include "fuzz/kindcheckfuzz.h"
#include "fuzz/support/fuzztarget.h"

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  return WalkInputAs(TContentKind::TransportStream, data, size);
}
