#pragma once
// Runs a test body under another time zone (TZ) and puts the one before back afterwards, with the
// program's start bias taken anew.

#include <optional>

#include "core/timestamps.h"
#include "tests/support/envscope.h"

class TZoneScope {
public:
  explicit TZoneScope(const char* zone) {
    FZone.emplace("TZ", zone);
    InitTimeZoneBias();
  }
  ~TZoneScope() {
    FZone.reset();
    InitTimeZoneBias();
  }
  TZoneScope(const TZoneScope&) = delete;
  TZoneScope& operator=(const TZoneScope&) = delete;

private:
  std::optional<TEnvScope> FZone;
};
