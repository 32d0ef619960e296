// The PNG pictures an icon's directory places; the input is the file.
// ctest-labels: engine
#include "fuzz/kindcheckfuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return WalkInputAs(TContentKind::Ico, data, size); }
