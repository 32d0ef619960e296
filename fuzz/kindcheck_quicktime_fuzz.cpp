// The kind check of MP4, MOV and 3GP files: boxes, sample tables, the NAL units of video samples and the AAC
// frames of sound samples; the input is the file.
// ctest-labels: engine
#include "fuzz/kindcheckfuzz.h"
#include "fuzz/support/fuzztarget.h"

KV_FUZZ_TARGET(const uint8_t* data, size_t size) { return WalkInputAs(TContentKind::QuickTime, data, size); }
