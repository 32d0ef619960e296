#pragma once
// Time stamps of disks converted to the program's one form: unsigned 32-bit Unix seconds (UTC), 0 meaning
// that no time is known. Date-time values are doubles counting days since 1899-12-30.

#include <cstdint>
#include <string>

using TDateTime = double;

// UTC = local time + bias, in minutes, as it was when the program started. No conversion uses it: each
// date is converted with the offset in force at that date (summer or winter time).
extern int32_t TimeZoneBias;

// A transition date of a time-zone rule: weekday (0 = Sunday) of a week (5 = the last) of a month.
struct TBiasSystemTime {
  uint16_t Year = 0, Month = 0, DayOfWeek = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, Milliseconds = 0;
};

struct TTimeZoneInformation {
  int32_t Bias = 0;
  TBiasSystemTime StandardDate;
  int32_t StandardBias = 0;
  TBiasSystemTime DaylightDate;
  int32_t DaylightBias = 0;
};

uint32_t FileTimeToUnix(uint64_t fileTime);
uint32_t AdjustUnixTimeByBias(uint64_t fileTime);
int64_t UnixToFileTime(uint32_t unixTime);
uint32_t HFSTimeToUnix(uint32_t hfsTime);
uint32_t EncodeDateTimeUTC(int day, int month, int year, int hour, int minute, int second);
uint32_t EncodeDateTimeLocal(int day, int month, int year, int hour, int minute, int second);
uint32_t DosDateTimeToDateTime(uint16_t dosDate, uint16_t dosTime);
uint32_t DosDateTimeToDateTimeUTC(uint16_t dosDate, uint16_t dosTime);
TDateTime UTCToLocalTime(TDateTime value);
TDateTime LocalTimeToUTC(TDateTime value);
TDateTime NowUTC();
std::string DateTimeToDisplayStr(uint32_t unixTime);
// The local date alone, for a time stamp that keeps no time of day.
std::string DateToDisplayStr(uint32_t unixTime);
// The bias in force at a local date, by the zone's rules for that date.
int32_t GetBiasForDate(TDateTime localDate);
int32_t GetBiasForDate(TDateTime localDate, const TTimeZoneInformation& info);
TDateTime GetDateTimeForBiasSystemTime(const TBiasSystemTime& transition, int year);

// Date-time value of the fields, without range checks; never below 0.0.
TDateTime DateTimeFromFields(int day, int month, int year, int hour, int minute, int second);
uint32_t DateTimeToUnix(TDateTime value);
TDateTime UnixToDateTime(int64_t unixTime);
// The bias in force at a moment given in Unix seconds (UTC).
int32_t BiasAtUnix(int64_t unixTime);
// Sets TimeZoneBias from the local time now; called once at start (tests call it after changing TZ, and
// with a start of their choosing).
void InitTimeZoneBias();
void InitTimeZoneBias(TDateTime nowUTC);
