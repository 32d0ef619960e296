// The CRW analyser over a disk holding the input.
// ctest-labels: carving;carving-images
#include "carving_format_fuzz.h"

KV_CARVING_FORMAT_FUZZ(CRW)
