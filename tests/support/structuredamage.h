#pragma once
// The damage tables of the volumes' structure checks: each case damages a fresh copy of a volume's bytes
// at places that the volume mounted before names, and the volume mounted after it is checked.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/volumes.h"

template <class TPlaces>
struct TStructureDamage {
  const char* Name;
  std::function<void(TPlaces& places, std::vector<uint8_t>& bytes)> Damage;
  bool Disagrees;
};

// At least minAgree places agree, and some disagree exactly when the damage should make them.
inline void ExpectTally(const TStructureTally& tally, uint32_t minAgree, bool disagrees) {
  EXPECT_GE(tally.Agree, minAgree);
  EXPECT_EQ(tally.Disagree > 0, disagrees) << "agree=" << tally.Agree << " disagree=" << tally.Disagree;
}
