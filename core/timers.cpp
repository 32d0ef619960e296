/*
 * Measures intervals on the steady clock and turns byte counts into throughput figures. TStopWatch
 * keeps a start and a stop stamp, read from an optional injected clock, and every elapsed value
 * comes from their difference in whole milliseconds. TSpeedoMeter owns one watch. AddBytes feeds
 * both the total and the current snapshot. Snapshot stops the watch and passes the span since
 * Start to AccountSnapshot. Once the span covers the interval, that call records the snapshot's
 * rate into the minimum and maximum, and Report logs the totals.
 */
#include "core/timers.h"

#include <algorithm>
#include <cmath>

namespace {

// Truncates to whole milliseconds before dropping the sign, so a stop stamp earlier than the start
// still yields a positive span.
int64_t AbsMilliseconds(std::chrono::steady_clock::duration d) {
  int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? -ms : ms;
}

}  // namespace

TStopWatch::TStopWatch(const char* className, TNow now) : TBaseObject(className), FNow(std::move(now)) {}

int64_t TStopWatch::ElapsedSeconds() const { return AbsMilliseconds(FStopTime - FStartTime) / 1000; }

int64_t TStopWatch::ElapsedMilliseconds() const { return AbsMilliseconds(FStopTime - FStartTime); }

int64_t TStopWatch::ElapsedMicroseconds() const { return AbsMilliseconds(FStopTime - FStartTime) * 1000; }

TSpeedoMeter::TSpeedoMeter(const char* className) : TBaseObject(className), FWatch(std::make_unique<TStopWatch>()) {}

void TSpeedoMeter::Start() { FWatch->Start(); }

void TSpeedoMeter::AddBytes(uint64_t n) {
  FTotalBytes += n;
  FSnapshotBytes += n;
}

void TSpeedoMeter::Snapshot() {
  FWatch->Stop();
  AccountSnapshot(static_cast<uint64_t>(FWatch->ElapsedMicroseconds()));
}

void TSpeedoMeter::AccountSnapshot(uint64_t elapsedMicroseconds) {
  FTotalTime += elapsedMicroseconds;
  FSnapshotTime += elapsedMicroseconds;
  // Whole seconds are compared: with an interval of 5, an accumulated 4.9 s returns here while 6.2
  // s goes on. A zero or negative interval counts as 0, so then every call closes a snapshot.
  if (FSnapshotTime / 1000000 < static_cast<uint64_t>(std::max(FSnapshotInterval, 0))) return;
  ++FSnapshotCount;
  double seconds = static_cast<double>(std::max<uint64_t>(FSnapshotTime, 1)) / 1000000.0;
  // Halves go to the even neighbour, as everywhere the program rounds.
  auto rate = static_cast<int64_t>(std::nearbyint(static_cast<double>(FSnapshotBytes) / seconds));
  FMinRate = std::min(FMinRate, rate);
  FMaxRate = std::max(FMaxRate, rate);
  FSnapshotBytes = 0;
  FSnapshotTime = 0;
}

void TSpeedoMeter::Report() const {
  using enum TLogLevel;
  constexpr double MB = 1024.0 * 1024.0;
  double mean = static_cast<double>(FTotalBytes) / (static_cast<double>(std::max<uint64_t>(FTotalTime, 1)) / 1000000.0);
  Log(REPORT, "Speedometer results");
  LogFmt(REPORT, "total bytes: %d (%d MB)", FTotalBytes,
         static_cast<uint64_t>(std::nearbyint(static_cast<double>(FTotalBytes) / MB)));
  LogFmt(REPORT, "total seconds: %.2f", static_cast<double>(FTotalTime) / 1000000.0);
  LogFmt(REPORT, "bytes per second (mean): %.0f (%.0f MB)", mean, mean / MB);
  LogFmt(REPORT, "snapshot interval: %d seconds", FSnapshotInterval);
  if (FSnapshotCount > 0) {
    LogFmt(REPORT, "bytes per second (min): %.0f (%.0f MB)", static_cast<double>(FMinRate),
           static_cast<double>(FMinRate) / MB);
    LogFmt(REPORT, "bytes per second (max): %.0f (%.0f MB)", static_cast<double>(FMaxRate),
           static_cast<double>(FMaxRate) / MB);
  }
}
