// A text's bytes through its whole read; the input is the file.
// ctest-labels: engine
#include "fuzz/kindcheckfuzz.h"
#include "fuzz/support/fuzztarget.h"

KV_FUZZ_TARGET(const uint8_t* data, size_t size) { return WalkInputAs(TContentKind::Text, data, size); }
