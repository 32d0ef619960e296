#pragma once
// Runs a test body under another time zone (TZ) and puts the one before back afterwards, with the
// program's start bias taken anew.

#include <cstdlib>
#include <ctime>
#include <string>

#include "core/timestamps.h"

class TZoneScope {
public:
  explicit TZoneScope(const char* zone) {
    if (const char* old = std::getenv("TZ")) {
      FOld = old;
      FHadOld = true;
    }
    setenv("TZ", zone, 1);
    InitTimeZoneBias();
  }
  ~TZoneScope() {
    if (FHadOld)
      setenv("TZ", FOld.c_str(), 1);
    else
      unsetenv("TZ");
    InitTimeZoneBias();
  }
  TZoneScope(const TZoneScope&) = delete;
  TZoneScope& operator=(const TZoneScope&) = delete;

private:
  bool FHadOld = false;
  std::string FOld;
};
