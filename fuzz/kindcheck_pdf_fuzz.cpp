// The kind check of PDF files: cross-reference sections, objects, stream lengths, inflated streams and pictures; the input is the file.
// ctest-labels: engine
#include "fuzz/kindcheckfuzz.h"
#include "fuzz/support/fuzztarget.h"

KV_FUZZ_TARGET(const uint8_t* data, size_t size) { return WalkInputAs(TContentKind::Pdf, data, size); }
