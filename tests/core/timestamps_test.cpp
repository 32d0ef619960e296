/*
 * Checks the timestamp conversions in three groups: fixed epoch and field conversions in a table,
 * the time-zone bias against the system date command, and local-time conversions that must use the
 * offset in force at each date. TZoneScope switches the zone for its scope, and LC_ALL=C fixes the
 * text DateTimeToDisplayStr gives. The last two tests build zone rules by hand to check transition
 * dates and the bias picked for a date.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "core/timestamps.h"
#include "tests/support/run_capture.h"
#include "tests/support/zonescope.h"

namespace timestamps_test {

// What `date +%z` prints for the zone in force (TZ), in minutes.
int DateCommandOffsetMinutes() {
  std::string out = RunCapture({"date", "+%z"});
  // Output such as "+0130\n" has at least five bytes; anything shorter gives 99999, so the
  // comparison fails. For "-0500", atoi reads 500, giving 5*60 + 0 = 300 minutes, which is then
  // negated to -300.
  if (out.size() < 5) return 99999;
  int v = std::atoi(out.c_str() + 1);
  int minutes = (v / 100) * 60 + v % 100;
  return out[0] == '-' ? -minutes : minutes;
}

// FILETIME counts 100 ns steps, so 11644473600 s times 10^7 marks the Unix epoch. Dates before
// 1970 give 0, and 2^32 + 5 s past the epoch comes back as 5. A DOS seconds field of 30 counts
// two-second steps, giving 15:31:00, which is 58 s after the first DOS case.
TEST(TimeStamps, ConversionTable) {
  struct Case {
    const char* name;
    uint64_t got;
    uint64_t expected;
  } cases[] = {
      {"FILETIME epoch", FileTimeToUnix(116444736000000000ULL), 0},
      {"FILETIME one second", FileTimeToUnix(116444736010000000ULL), 1},
      {"FILETIME before 1970", FileTimeToUnix(100000000000000000ULL), 0},
      {"FILETIME past 2106 wraps", FileTimeToUnix((11644473600ULL + (1ULL << 32) + 5) * 10000000ULL), 5},
      {"Unix 0 to FILETIME", static_cast<uint64_t>(UnixToFileTime(0)), 116444736000000000ULL},
      {"HFS epoch of Unix", HFSTimeToUnix(2082844800U), 0},
      {"HFS one second", HFSTimeToUnix(2082844801U), 1},
      {"HFS zero", HFSTimeToUnix(0), 0},
      {"DOS 2017-01-01 15:30:02", DosDateTimeToDateTimeUTC(0x4A21, 0x7BC1), 1483284602},
      {"DOS seconds field 30", DosDateTimeToDateTimeUTC(0x4A21, 0x7BDE), 1483284660},
      {"fields at the Unix epoch", EncodeDateTimeUTC(1, 1, 1970, 0, 0, 0), 0},
      {"fields before 1899-12-30", EncodeDateTimeUTC(1, 1, 1800, 0, 0, 0), 2085805696U},
      {"leap day", EncodeDateTimeUTC(29, 2, 2000, 12, 0, 0), 951825600},
  };
  for (auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
}

TEST(TimeStamps, DosExampleMatchesTheSystemDateCommand) {
  // Cross-checks the first DOS case's expected number against the system's own date command in
  // UTC.
  EXPECT_EQ(RunCapture({"date", "-u", "-d", "@1483284602", "+%Y-%m-%d %H:%M:%S"}), "2017-01-01 15:30:02\n");
}

TEST(TimeStamps, BiasFollowsTheZoneAtStart) {
  for (const char* zone : {"Europe/Berlin", "America/New_York", "UTC"}) {
    TZoneScope scope(zone);
    // The bias is the negative of the %z offset in minutes, so a zone at +0100 gives -60.
    EXPECT_EQ(TimeZoneBias, -DateCommandOffsetMinutes()) << zone;
  }
}

TEST(TimeStamps, MissingTimeStaysMissingInEveryZone) {
  for (const char* zone : {"Europe/Berlin", "America/New_York"}) {
    TZoneScope scope(zone);
    // Zero and pre-1970 times stay 0 instead of being shifted by the bias.
    EXPECT_EQ(AdjustUnixTimeByBias(0), 0u) << zone;
    EXPECT_EQ(AdjustUnixTimeByBias(100000000000000000ULL), 0u) << zone;  // before 1970
    EXPECT_EQ(DateTimeToDisplayStr(0), "N/A");
  }
}

// A date is converted with the offset in force at that date, whatever the season the program started
// in: a summer file read in winter is not an hour off, nor a winter file read in summer. DOS stamps (FAT,
// exFAT without an offset) hold the local time; FILETIME and Unix seconds (NTFS, ext2) hold UTC.
TEST(TimeStamps, EachDateTakesTheOffsetInForceAtThatDate) {
  struct Zone {
    const char* Name;
    int WinterHours, SummerHours;  // east of UTC
  } zones[] = {{"Europe/Berlin", 1, 2}, {"America/New_York", -5, -4}};
  struct FileDate {
    const char* Season;
    uint16_t DosDate;  // 15:30:02 local on this day
    uint32_t LocalAsUtc;
    const char* Shown;
    bool Summer;
  } files[] = {{"winter", 0x4A21, 1483284602u, "01/01/17 15:30:02", false},   // 2017-01-01
               {"summer", 0x4AE1, 1498923002u, "07/01/17 15:30:02", true}};  // 2017-07-01
  const TDateTime starts[] = {UnixToDateTime(1484481600), UnixToDateTime(1500120000)};  // 2017-01-15, 2017-07-15
  setenv("LC_ALL", "C", 1);
  for (const Zone& zone : zones) {
    TZoneScope scope(zone.Name);
    for (const TDateTime start : starts) {
      // Each start date sets the bias once, and the results below must not change between a winter
      // start and a summer start.
      InitTimeZoneBias(start);
      for (const FileDate& file : files) {
        SCOPED_TRACE(std::string(zone.Name) + ", started " + DateTimeToDisplayStr(DateTimeToUnix(start)) + ", " +
                     file.Season + " file");
        // In Berlin in summer, 1498923002 - 7200 = 1498915802. For New York the hours are negative
        // and the cast wraps, but unsigned arithmetic is modular: subtracting 3600u times the cast
        // -4 adds 14400, giving 1498937402.
        const uint32_t utc = file.LocalAsUtc - 3600u * static_cast<uint32_t>(file.Summer ? zone.SummerHours
                                                                                              : zone.WinterHours);
        EXPECT_EQ(DosDateTimeToDateTime(file.DosDate, 0x7BC1), utc);
        EXPECT_EQ(EncodeDateTimeLocal(1, file.Summer ? 7 : 1, 2017, 15, 30, 2), utc);
        EXPECT_EQ(DateTimeToDisplayStr(utc), file.Shown);
        // FILETIME goes the other way: the UTC instant is shifted back to local wall time read as
        // UTC.
        EXPECT_EQ(AdjustUnixTimeByBias(UnixToFileTime(utc)), file.LocalAsUtc);
        EXPECT_DOUBLE_EQ(UTCToLocalTime(UnixToDateTime(utc)), UnixToDateTime(file.LocalAsUtc));
        EXPECT_DOUBLE_EQ(LocalTimeToUTC(UnixToDateTime(file.LocalAsUtc)), UnixToDateTime(utc));
      }
    }
  }
  unsetenv("LC_ALL");
}

TEST(TimeStamps, DisplayTextShowsLocalTime) {
  TZoneScope scope("UTC");
  setenv("LC_ALL", "C", 1);
  std::string text = DateTimeToDisplayStr(1483284602);
  EXPECT_EQ(text, "01/01/17 15:30:02");
}

TEST(TimeStamps, TransitionDates) {
  // Last Sunday of March 2017 at 02:00 is the 26th.
  TBiasSystemTime lastSundayOfMarch;
  lastSundayOfMarch.Month = 3;
  lastSundayOfMarch.DayOfWeek = 0;
  // Day 5 picks the last such weekday in the month and Day 2 the second; a zeroed record, with
  // month 0, gives 0.0.
  lastSundayOfMarch.Day = 5;
  lastSundayOfMarch.Hour = 2;
  EXPECT_DOUBLE_EQ(GetDateTimeForBiasSystemTime(lastSundayOfMarch, 2017), DateTimeFromFields(26, 3, 2017, 2, 0, 0));
  // Second Sunday of March 2017 is the 12th; no month gives 0.
  TBiasSystemTime second = lastSundayOfMarch;
  second.Day = 2;
  EXPECT_DOUBLE_EQ(GetDateTimeForBiasSystemTime(second, 2017), DateTimeFromFields(12, 3, 2017, 2, 0, 0));
  EXPECT_EQ(GetDateTimeForBiasSystemTime(TBiasSystemTime{}, 2017), 0.0);
}

TEST(TimeStamps, BiasForDateUsesTheDaylightPeriod) {
  TTimeZoneInformation berlin;
  berlin.Bias = -60;
  // In the daylight period, -60 plus -60 gives -120, and that already holds at the 02:00 change
  // itself.
  berlin.DaylightBias = -60;
  berlin.StandardDate.Month = 10;  // last Sunday of October, 03:00
  berlin.StandardDate.Day = 5;
  berlin.StandardDate.Hour = 3;
  berlin.DaylightDate.Month = 3;  // last Sunday of March, 02:00
  berlin.DaylightDate.Day = 5;
  berlin.DaylightDate.Hour = 2;
  EXPECT_EQ(GetBiasForDate(DateTimeFromFields(1, 7, 2017, 12, 0, 0), berlin), -120);
  EXPECT_EQ(GetBiasForDate(DateTimeFromFields(1, 1, 2017, 12, 0, 0), berlin), -60);
  EXPECT_EQ(GetBiasForDate(DateTimeFromFields(26, 3, 2017, 2, 0, 0), berlin), -120);  // at the change
  TTimeZoneInformation fixed;
  fixed.Bias = 300;
  // With no transition dates set, only Bias counts.
  EXPECT_EQ(GetBiasForDate(DateTimeFromFields(1, 7, 2017, 0, 0, 0), fixed), 300);
}

}  // namespace timestamps_test
