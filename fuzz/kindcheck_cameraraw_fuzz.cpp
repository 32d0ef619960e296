// The pictures a camera's RAW built on TIFF places (directories, JPEG strips and tiles, maker notes, tags
// whose bytes are a JPEG); the input is the file.
// ctest-labels: engine
#include "fuzz/kindcheckfuzz.h"
#include "fuzz/support/fuzztarget.h"

KV_FUZZ_TARGET(const uint8_t* data, size_t size) { return WalkInputAs(TContentKind::CameraRaw, data, size); }
