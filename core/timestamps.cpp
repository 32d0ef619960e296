/*
 * Converts file-system and archive time stamps into 32-bit Unix seconds and back, and formats them
 * for display. The inputs are 100-ns ticks since 1601, HFS seconds, packed DOS fields and
 * day-count doubles. Calendar fields become a day count in DateTimeFromFields, which
 * DateTimeToUnix rounds to seconds, and local fields first pass through LocalTimeToUTC. Offsets
 * come either from the C library's zone rules for the single moment concerned or from explicit
 * transition rules.
 */
#include "core/timestamps.h"

#include <cerrno>
#include <cmath>
#include <ctime>

#include "core/lang.h"
#include "core/logging.h"

int32_t TimeZoneBias = 0;

namespace {
constexpr int64_t kEpochDeltaSeconds = 11644473600LL;  // 1601-01-01 to 1970-01-01
constexpr uint32_t kHfsEpochDelta = 2082844800U;       // 1904-01-01 to 1970-01-01
constexpr double kUnixEpochDays = 25569.0;             // 1899-12-30 to 1970-01-01
constexpr double kSecondsPerDay = 86400.0;

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && IsLeapYear(year)) return 29;
  return days[(month - 1) % 12];
}

// Initialises the bias before main, as the program expects it from its first line on.
struct BiasInitialiser {
  BiasInitialiser() { InitTimeZoneBias(); }
} gBiasInitialiser;
}  // namespace

uint32_t FileTimeToUnix(uint64_t fileTime) {
  // Ticks of 100 ns become seconds. Anything before the Unix epoch yields 0, as does the epoch
  // second itself, and larger values keep only their low 32 bits.
  int64_t t = static_cast<int64_t>(fileTime / 10000000ULL) - kEpochDeltaSeconds;
  if (t < 0) return 0;
  return static_cast<uint32_t>(static_cast<uint64_t>(t) & 0xFFFFFFFFULL);
}

uint32_t AdjustUnixTimeByBias(uint64_t fileTime) {
  uint32_t t = FileTimeToUnix(fileTime);
  // A missing time stays missing instead of becoming a time near 1970 or 2106.
  if (t == 0) return 0;
  // Shifts the UTC stamp by the offset in force at that moment, giving local wall time counted as
  // if it were UTC: at bias -60 (one hour east), 3600 seconds are added, with the arithmetic
  // wrapping modulo 2^32.
  return t - static_cast<uint32_t>(60 * BiasAtUnix(t));
}

int64_t UnixToFileTime(uint32_t unixTime) { return (static_cast<int64_t>(unixTime) + kEpochDeltaSeconds) * 10000000LL; }

uint32_t HFSTimeToUnix(uint32_t hfsTime) { return hfsTime < kHfsEpochDelta + 1 ? 0 : hfsTime - kHfsEpochDelta; }

TDateTime DateTimeFromFields(int day, int month, int year, int hour, int minute, int second) {
  uint16_t m = static_cast<uint16_t>(month);
  uint16_t y = static_cast<uint16_t>(year);
  uint16_t d = static_cast<uint16_t>(day);
  // Years are counted from March, so January and February become months 10 and 11 of the previous
  // year and any leap day falls at the year's end. Traced for the Unix epoch's first day: m=10 and
  // y=1969 give 693960 + 25202 + 306 + 1 - 693900 = 25569.
  if (m > 2) {
    m = static_cast<uint16_t>(m - 3);
  } else {
    m = static_cast<uint16_t>(m + 9);
    y = static_cast<uint16_t>(y - 1);
  }
  int64_t days = (static_cast<int64_t>(y / 100) * 146097) / 4 + (static_cast<int64_t>(y % 100) * 1461) / 4 +
                 (153 * static_cast<int64_t>(m) + 2) / 5 + d - 693900;
  double time = (static_cast<uint16_t>(hour) * 3600000.0 + static_cast<uint16_t>(minute) * 60000.0 +
                 static_cast<uint16_t>(second) * 1000.0) /
                86400000.0;
  return std::max(static_cast<double>(days) + time, 0.0);
}

uint32_t DateTimeToUnix(TDateTime value) {
  double seconds = (value - kUnixEpochDays) * kSecondsPerDay;
  // The bound keeps llround within int64; NaN, infinities and larger values give 0.
  if (!std::isfinite(seconds) || std::fabs(seconds) > 9.0e18) return 0;
  // Round to a whole second first; a negative double cast straight to unsigned is undefined.
  int64_t whole = std::llround(seconds);
  return static_cast<uint32_t>(static_cast<uint64_t>(whole) & 0xFFFFFFFFULL);
}

TDateTime UnixToDateTime(int64_t unixTime) { return static_cast<double>(unixTime) / kSecondsPerDay + kUnixEpochDays; }

uint32_t EncodeDateTimeUTC(int day, int month, int year, int hour, int minute, int second) {
  return DateTimeToUnix(DateTimeFromFields(day, month, year, hour, minute, second));
}

uint32_t EncodeDateTimeLocal(int day, int month, int year, int hour, int minute, int second) {
  return DateTimeToUnix(LocalTimeToUTC(DateTimeFromFields(day, month, year, hour, minute, second)));
}

namespace {
void UnpackDos(uint16_t dosDate, uint16_t dosTime, int f[6]) {
  // The date keeps the day in bits 0-4, the month in 5-8 and the years since 1980 in 9-15. The
  // time keeps hours in 11-15, minutes in 5-10 and halved seconds in 0-4, so a stored 29 reads as
  // 58.
  f[0] = dosDate & 0x1F;
  f[1] = (dosDate >> 5) & 0x0F;
  f[2] = ((dosDate >> 9) & 0x7F) + 1980;
  f[3] = (dosTime >> 11) & 0x1F;
  f[4] = (dosTime >> 5) & 0x3F;
  f[5] = (dosTime & 0x1F) * 2;
}
}  // namespace

uint32_t DosDateTimeToDateTime(uint16_t dosDate, uint16_t dosTime) {
  int f[6];
  UnpackDos(dosDate, dosTime, f);
  return EncodeDateTimeLocal(f[0], f[1], f[2], f[3], f[4], f[5]);
}

uint32_t DosDateTimeToDateTimeUTC(uint16_t dosDate, uint16_t dosTime) {
  int f[6];
  UnpackDos(dosDate, dosTime, f);
  return EncodeDateTimeUTC(f[0], f[1], f[2], f[3], f[4], f[5]);
}

TDateTime UTCToLocalTime(TDateTime value) {
  // Rounds to the nearest second to look up the offset at that UTC moment; values out of range
  // come back unchanged. At bias -120 the result lies 120/1440 of a day later.
  const double seconds = std::floor((value - kUnixEpochDays) * kSecondsPerDay + 0.5);
  if (!std::isfinite(seconds) || std::fabs(seconds) > 9.0e15) return value;
  return value - BiasAtUnix(static_cast<int64_t>(seconds)) / 1440.0;
}

TDateTime LocalTimeToUTC(TDateTime value) { return value + GetBiasForDate(value) / 1440.0; }

TDateTime NowUTC() {
  timespec ts{};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0.0;
  return (static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9) / kSecondsPerDay + kUnixEpochDays;
}

namespace {
std::string LocalDisplayStr(uint32_t unixTime, const std::string& format) {
  if (unixTime == 0) return "N/A";
  const time_t t = static_cast<time_t>(unixTime);
  struct tm fields {};
  // The local time in force at that date, not at the program's start.
  if (!localtime_r(&t, &fields)) return "conv. error";
  char text[128];
  // strftime returns 0 when the text does not fit in 128 bytes or comes out empty; both cases show
  // as a conversion error.
  if (strftime(text, sizeof text, format.c_str(), &fields) == 0) return "conv. error";
  return text;
}
}  // namespace

std::string DateTimeToDisplayStr(uint32_t unixTime) { return LocalDisplayStr(unixTime, DateTimeDisplayFormat()); }

std::string DateToDisplayStr(uint32_t unixTime) { return LocalDisplayStr(unixTime, DateDisplayFormat()); }

TDateTime GetDateTimeForBiasSystemTime(const TBiasSystemTime& transition, int year) {
  if (transition.Month == 0) return 0.0;
  if (transition.Month > 12 || transition.DayOfWeek > 6 || transition.Day < 1) {
    if (Logger) Logger->Log(TLogLevel::ERROR, "GetDateTimeForBiasSystemTime: Exception occured!");
    return 0.0;
  }
  // Weekday of the first of the month: 1899-12-30 was a Saturday (6).
  double first = DateTimeFromFields(1, transition.Month, year, 0, 0, 0);
  // Day 0 of the count was a Saturday, so adding 6 and taking the result mod 7 gives 0 for Sunday.
  int firstWeekday = static_cast<int>((static_cast<int64_t>(first) + 6) % 7);
  int day = 1 + (transition.DayOfWeek - firstWeekday + 7) % 7;
  int week = transition.Day > 5 ? 5 : transition.Day;
  int lastDay = DaysInMonth(year, transition.Month);
  while (week > 1 && day + (week - 1) * 7 > lastDay) --week;
  day += (week - 1) * 7;
  return DateTimeFromFields(day, transition.Month, year, transition.Hour, transition.Minute, transition.Second) +
         transition.Milliseconds / 86400000.0;
}

int32_t GetBiasForDate(TDateTime localDate, const TTimeZoneInformation& info) {
  if (info.DaylightDate.Month == 0)
    return info.StandardDate.Month != 0 ? info.Bias + info.StandardBias : info.Bias;
  if (info.StandardDate.Month == 0) return info.Bias + info.DaylightBias;
  // Year of the date: days since 1899-12-30 back to calendar fields.
  time_t t = static_cast<time_t>((localDate - kUnixEpochDays) * kSecondsPerDay);
  struct tm fields {};
  if (!gmtime_r(&t, &fields)) {
    if (Logger) Logger->Log(TLogLevel::ERROR, "Exception in GetBiasForDate occured.");
    return 0;
  }
  int year = fields.tm_year + 1900;
  TDateTime s = GetDateTimeForBiasSystemTime(info.StandardDate, year);
  TDateTime d = GetDateTimeForBiasSystemTime(info.DaylightDate, year);
  // The daylight bias applies only from the daylight transition up to the standard one within the
  // same year.
  if (localDate < s && localDate >= d) return info.Bias + info.DaylightBias;
  return info.Bias + info.StandardBias;
}

int32_t BiasAtUnix(int64_t unixTime) {
  const time_t t = static_cast<time_t>(unixTime);
  struct tm local {};
  if (!localtime_r(&t, &local)) return 0;
  // tm_gmtoff counts seconds east of UTC; negated and given in minutes it is the bias, so one hour
  // east gives -60.
  return static_cast<int32_t>(-local.tm_gmtoff / 60);
}

int32_t GetBiasForDate(TDateTime localDate) {
  // The zone's rules for that very date: the fields are handed to mktime, which knows the summer time of
  // every year (a time in the hour skipped in spring is taken as it decides).
  const double seconds = std::floor((localDate - kUnixEpochDays) * kSecondsPerDay + 0.5);
  if (!std::isfinite(seconds) || std::fabs(seconds) > 9.0e15) return 0;
  const time_t asUtc = static_cast<time_t>(seconds);
  struct tm fields {};
  if (!gmtime_r(&asUtc, &fields)) {
    if (Logger) Logger->Log(TLogLevel::ERROR, "Exception in GetBiasForDate occured.");
    return 0;
  }
  // The fields were read out as if the value were UTC, and mktime now takes them as local time.
  // The -1 lets it choose between summer and winter time.
  fields.tm_isdst = -1;
  errno = 0;
  const time_t utc = mktime(&fields);
  // mktime answers -1 for an error and for the second before 1970; errno tells the two apart.
  if (utc == static_cast<time_t>(-1) && errno != 0) {
    if (Logger) Logger->Log(TLogLevel::ERROR, "Exception in GetBiasForDate occured.");
    return 0;
  }
  // The gap between the two readings is the bias: two hours east, noon local becomes 10:00 UTC, so
  // utc - asUtc is -7200 seconds, or -120 minutes.
  return static_cast<int32_t>((static_cast<int64_t>(utc) - static_cast<int64_t>(asUtc)) / 60);
}

void InitTimeZoneBias(TDateTime nowUTC) {
  // tzset reloads the zone from TZ, so a test that changed TZ is seen here.
  tzset();
  TimeZoneBias = GetBiasForDate(UTCToLocalTime(nowUTC));
}

void InitTimeZoneBias() { InitTimeZoneBias(NowUTC()); }
