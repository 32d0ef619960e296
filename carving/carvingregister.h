#pragma once

#include <vector>

#include "carving/formats/format.h"

// Hands the carving scanner's factory to the engine.
void RegisterCarving();
// The same, with analysers appended after the last slot of the fixed order (the carving check's own
// test format); a second registration replaces the first.
void RegisterCarving(const std::vector<TFormatSlot>& appended);
