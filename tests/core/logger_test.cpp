#include <gtest/gtest.h>

#include "core/common.h"
#include "tests/support/capture_sink.h"

TEST(Logger, Placeholder) { SUCCEED(); }
