#include "tests/support/capture_sink.h"
