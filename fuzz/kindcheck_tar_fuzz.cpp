// A tar archive's headers and the members they place (each member checked as its name or first bytes tell);
// the input is the archive.
// ctest-labels: engine
#include "fuzz/kindcheckfuzz.h"
#include "fuzz/support/fuzztarget.h"

KV_FUZZ_TARGET(const uint8_t* data, size_t size) { return WalkInputAs(TContentKind::Tar, data, size); }
