#pragma once
// Paces the progress reports of the disk tools and the cleanup: a report is due when at least 2 whole
// seconds have passed since the last one. Tests replace the clock to make every step a report.

#include <cstdint>
#include <functional>

class TProgressPacer {
public:
  // Milliseconds on a monotonic scale.
  using TClock = std::function<int64_t()>;

  // An empty clock restores the steady clock. Set it before the operation starts.
  static void SetClock(TClock clock);
  static int64_t NowMs();

  TProgressPacer() { Start(); }
  void Start() { FStartMs = NowMs(); }
  // True, and restarted, when at least 2 whole seconds have passed since the start.
  bool Due();

private:
  int64_t FStartMs = 0;
};
