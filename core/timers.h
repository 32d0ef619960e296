#pragma once
// Interval measurement for progress pacing and logged durations, and the throughput statistics of a scan.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/common.h"

// Measures on the monotonic clock: a clock step or a change of summer time during a scan changes nothing.
class TStopWatch : public TBaseObject {
public:
  using Clock = std::chrono::steady_clock;
  // Where the readings come from; empty reads Clock. A window's watch takes its owner's clock, which a
  // test can hold.
  using TNow = std::function<Clock::time_point()>;

  explicit TStopWatch(const char* className = "TStopWatch", TNow now = {});

  Clock::time_point Now() const { return FNow ? FNow() : Clock::now(); }
  void Start() { FStartTime = Now(); }
  void Stop() { FStopTime = Now(); }
  // Moves the start later: time spent in a pause is no elapsed time.
  void Delay(Clock::duration d) { FStartTime += d; }
  // Whole units between the two stamps, truncated.
  int64_t ElapsedSeconds() const;
  int64_t ElapsedMilliseconds() const;
  // Milliseconds times 1000: microseconds at the resolution the readers expect.
  int64_t ElapsedMicroseconds() const;

private:
  TNow FNow;
  Clock::time_point FStartTime{};
  Clock::time_point FStopTime{};
};

class TSpeedoMeter : public TBaseObject {
public:
  explicit TSpeedoMeter(const char* className = "TSpeedoMeter");

  void Start();
  void AddBytes(uint64_t n);
  // Stops the watch and accounts the time since Start.
  void Snapshot();
  // The accounting step of Snapshot for a measured duration.
  void AccountSnapshot(uint64_t elapsedMicroseconds);
  // Writes the statistics at REPORT level.
  void Report() const;

  uint64_t FTotalBytes = 0;
  uint64_t FTotalTime = 0;
  uint64_t FSnapshotBytes = 0;
  uint64_t FSnapshotTime = 0;
  int32_t FSnapshotInterval = 5;
  int64_t FSnapshotCount = 0;
  int64_t FMinRate = INT64_MAX;
  int64_t FMaxRate = 0;

private:
  std::unique_ptr<TStopWatch> FWatch;
};
