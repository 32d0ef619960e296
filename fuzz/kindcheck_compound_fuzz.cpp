// A compound document's check: its tables, directory and stream chains, and the sectors its own tables place
// (its header, sector table, directory); the input is the file.
// ctest-labels: engine
#include "fuzz/kindcheckfuzz.h"
#include "fuzz/support/fuzztarget.h"

KV_FUZZ_TARGET(const uint8_t* data, size_t size) { return WalkInputAs(TContentKind::Compound, data, size); }
