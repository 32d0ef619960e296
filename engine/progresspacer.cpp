/*
 * Supplies the pacer's time from one replaceable clock shared by every pacer, using the steady
 * clock while none is set.
 */
#include "engine/progresspacer.h"

#include <chrono>

namespace {
TProgressPacer::TClock& ClockSlot() {
  static TProgressPacer::TClock clock;
  return clock;
}
}  // namespace

void TProgressPacer::SetClock(TClock clock) { ClockSlot() = std::move(clock); }

int64_t TProgressPacer::NowMs() {
  if (const TClock& clock = ClockSlot()) return clock();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool TProgressPacer::Due() {
  const int64_t now = NowMs();
  // Whole seconds only: 1999 ms since the start gives 1 and is not due, while 2000 ms gives 2 and
  // is.
  if ((now - FStartMs) / 1000 < 2) return false;
  FStartMs = now;
  return true;
}
