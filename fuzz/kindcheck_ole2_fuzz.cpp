// A compound document's tables, directory and stream chains; the input is the file.
// ctest-labels: engine
#include "fuzz/kindcheckfuzz.h"
#include "fuzz/support/fuzztarget.h"

KV_FUZZ_TARGET(const uint8_t* data, size_t size) { return WalkInputAs(TContentKind::Ole2, data, size); }
