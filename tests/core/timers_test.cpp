/*
 * Checks TStopWatch against real sleeps and an injected clock, and checks TSpeedoMeter's rate
 * snapshots and report text. The speedometer tests feed byte counts with AddBytes and elapsed
 * microseconds with AccountSnapshot. They then read its fields, or the report lines that
 * ReportLines picks out of the captured log.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/timers.h"
#include "tests/support/capture_sink.h"

namespace timers_test {

static_assert(TStopWatch::Clock::is_steady, "a stopwatch must not follow the wall clock");

using SpeedoMeterTest = LoggedTest;

std::vector<std::string> ReportLines(TCaptureSink& capture) {
  std::vector<std::string> out;
  for (const auto& line : capture.Snapshot()) {
    const std::string prefix = "TSpeedoMeter > ";
    // A starts-with test: rfind from position 0 can match only at the start. The prefix is then
    // cut off.
    if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
  }
  return out;
}

TEST(StopWatch, CountsWholeUnitsAndCanBeReadAgainAfterAnotherStop) {
  TStopWatch w;
  w.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(12));
  w.Stop();
  int64_t first = w.ElapsedMilliseconds();
  EXPECT_GE(first, 12);
  EXPECT_EQ(w.ElapsedMicroseconds(), first * 1000);  // milliseconds at heart
  EXPECT_EQ(w.ElapsedSeconds(), first / 1000);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  w.Stop();
  EXPECT_GE(w.ElapsedMilliseconds(), first + 5);
}

TEST(StopWatch, StopBeforeStartGivesTheDistance) {
  TStopWatch w;
  w.Stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  w.Start();
  EXPECT_GE(w.ElapsedMilliseconds(), 3);
}

TEST(StopWatch, ReadsTheClockItWasGiven) {
  TStopWatch::Clock::time_point now{};
  // The lambda captures now by reference, so moving now moves the watch's clock.
  TStopWatch w("TStopWatch", [&] { return now; });
  w.Start();
  now += std::chrono::milliseconds(2500);
  w.Stop();
  EXPECT_EQ(w.ElapsedMilliseconds(), 2500);
  EXPECT_EQ(w.Now(), now);
  w.Delay(std::chrono::seconds(1));
  // With the clock frozen, Delay leaves ElapsedSeconds at 1 rather than the 2 that 2500 ms would
  // give.
  EXPECT_EQ(w.ElapsedSeconds(), 1);
}

TEST_F(SpeedoMeterTest, SnapshotsTakeARateOnlyAfterTheInterval) {
  TSpeedoMeter m;
  m.AddBytes(1000);
  // Times are in microseconds. 4.9 s is below the 5 s interval, so no rate is taken and the 1000
  // bytes wait for the next call.
  m.AccountSnapshot(4900000);
  EXPECT_EQ(m.FSnapshotCount, 0);
  EXPECT_EQ(m.FSnapshotBytes, 1000u);
  m.AccountSnapshot(100000);  // 5 whole seconds now
  EXPECT_EQ(m.FSnapshotCount, 1);
  // 1000 bytes over 5 s give 200 bytes a second, which is both the first minimum and the first
  // maximum. The snapshot counters then reset, while FTotalTime keeps the sum.
  EXPECT_EQ(m.FMinRate, 200);
  EXPECT_EQ(m.FMaxRate, 200);
  EXPECT_EQ(m.FSnapshotBytes, 0u);
  EXPECT_EQ(m.FSnapshotTime, 0u);
  EXPECT_EQ(m.FTotalTime, 5000000u);
}

TEST_F(SpeedoMeterTest, RatesRoundHalvesToEven) {
  // Each run lasts 10 s, so the raw rates are 2.5, 3.5, 3.6 and 3.4, which round to 2, 4, 4 and 3.
  const std::pair<uint64_t, int64_t> cases[] = {{25, 2}, {35, 4}, {36, 4}, {34, 3}};
  for (const auto& [bytes, rate] : cases) {
    TSpeedoMeter m;
    m.AddBytes(bytes);
    m.AccountSnapshot(10000000);
    EXPECT_EQ(m.FMinRate, rate) << bytes;
  }
}

TEST_F(SpeedoMeterTest, ReportWithMinAndMax) {
  TSpeedoMeter m;
  m.AddBytes(10 * 1024 * 1024);
  m.AccountSnapshot(5000000);
  m.AddBytes(30 * 1024 * 1024);
  m.AccountSnapshot(5000000);
  Capture->Clear();
  m.Report();
  // 10 MiB and then 30 MiB, each over 5 s, give the min and max of 2 MiB and 6 MiB a second. The
  // 40 MiB over 10 s give the mean of 4 MiB a second.
  EXPECT_EQ(ReportLines(*Capture), (std::vector<std::string>{
                                       "Speedometer results",
                                       "total bytes: 41943040 (40 MB)",
                                       "total seconds: 10.00",
                                       "bytes per second (mean): 4194304 (4 MB)",
                                       "snapshot interval: 5 seconds",
                                       "bytes per second (min): 2097152 (2 MB)",
                                       "bytes per second (max): 6291456 (6 MB)",
                                   }));
  for (auto level : Capture->Levels) EXPECT_EQ(level, TLogLevel::REPORT);
}

TEST_F(SpeedoMeterTest, ShortRunReportsNoRatesAndUsesAtLeastOneMicrosecond) {
  TSpeedoMeter m;
  m.AddBytes(3);
  m.AccountSnapshot(0);
  Capture->Clear();
  m.Report();
  // No snapshot was taken, so there are no min or max lines. Zero time counts as 1 µs, making 3
  // bytes a mean of 3000000 a second. MB counts 1048576 bytes and is rounded, so that mean shows
  // as 3 while the 3 bytes show as 0.
  EXPECT_EQ(ReportLines(*Capture), (std::vector<std::string>{
                                       "Speedometer results",
                                       "total bytes: 3 (0 MB)",
                                       "total seconds: 0.00",
                                       "bytes per second (mean): 3000000 (3 MB)",
                                       "snapshot interval: 5 seconds",
                                   }));
}

TEST_F(SpeedoMeterTest, MeasuredSnapshotAccountsTheWatch) {
  TSpeedoMeter m;
  m.Start();
  m.AddBytes(5);
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  m.Snapshot();
  EXPECT_GE(m.FTotalTime, 3000u);
  // The watch counts whole milliseconds, so the total is a multiple of 1000 µs. 3 ms is far too
  // short for a snapshot.
  EXPECT_EQ(m.FTotalTime % 1000, 0u);
  EXPECT_EQ(m.FSnapshotCount, 0);
}

}  // namespace timers_test
