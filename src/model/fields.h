// Rules for the QSO fields as the operator types them: bands and frequencies, dates and times,
// powers, locators, signal reports, DXCC codes and callsigns. All functions are pure.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "model/qso.h"
#include "model/text.h"  // Trim, Normalize and the other shared text rules

namespace velt::model {

// One amateur band with its inclusive limits in MHz.
struct BandRange {
  std::string_view Name;
  double FromMHz;
  double ToMHz;
};

// The 16 bands, from 160m up to 23cm. The valid band names are exactly these.
inline constexpr std::array<BandRange, 16> kBands = {{
    {"160m", 1.8, 2.0},      {"80m", 3.5, 4.0},       {"60m", 5.1, 5.6},
    {"40m", 7.0, 7.3},       {"30m", 10.1, 10.15},    {"20m", 14.0, 14.35},
    {"17m", 18.068, 18.168}, {"15m", 21.0, 21.45},    {"12m", 24.89, 24.99},
    {"10m", 28.0, 29.7},     {"6m", 50.0, 54.0},      {"2m", 144.0, 148.0},
    {"1.25m", 222.0, 225.0}, {"70cm", 420.0, 450.0},  {"33cm", 902.0, 928.0},
    {"23cm", 1240.0, 1300.0},
}};

// A frequency number above this is taken as kHz.
inline constexpr double kKHzThreshold = 1300;
inline constexpr double kMaxPowerWatts = 2000;

// Trimmed and lower-cased, with "m" appended to a bare number ("20" -> "20m", "1.25" ->
// "1.25m", " 70CM " -> "70cm"); any other text is returned trimmed and lower-cased.
std::string NormalizeBand(std::string_view s);
// "ALL" (any case) stays "ALL"; otherwise NormalizeBand.
std::string NormalizeAwardBand(std::string_view s);
// NormalizeBand of the text is one of the 16 band names.
bool ValidBand(std::string_view s);

// The band whose limits include the frequency in MHz (limits included), or the empty text.
std::string_view BandForMHz(double mhz);

// Reads a frequency number; a text with two points between digit groups ("14.025.500") is read
// with the second point dropped. Nothing when the text is not a number.
std::optional<double> parseFreqString(std::string_view s);

struct FreqCheck {
  bool Valid = false;
  std::string Band;  // the frequency's band; for an empty frequency the band text passed in
};
// Checks a typed frequency (MHz, or kHz above 1300) against the band table.
FreqCheck ValidFreq(std::string_view freq, std::string_view band);

// The frequency in MHz with six decimals ("7030" -> "7.030000"); the empty text when the text is
// empty or not a finite number. The number need not lie in a band.
std::string NormalizeFreq(std::string_view s);

// A date "YYYY-MM-DD" or "YYYYMMDD" that exists on the calendar, at most 24 hours after now
// (its midnight UTC); empty is invalid.
bool ValidDateAt(std::string_view date, std::chrono::system_clock::time_point now);

// "HHMM" or "HHMMSS", with any colons and one trailing "Z"; hours 0-23, minutes and seconds
// 0-59.
bool ValidTime(std::string_view s);
// Seconds of the day of a text read as ValidTime reads it (ranges not checked); -1 otherwise.
int parseTimeToSeconds(std::string_view s);

// A power such as "100", "100W", " 0.5 w ", "5." or ".5"; nothing otherwise.
std::optional<double> ParsePowerLenient(std::string_view s);
// The message for an unusable power, empty when the power is valid (an empty text is valid).
std::string ValidatePower(std::string_view s);

bool ValidGrid(std::string_view s);  // empty, or a 4- or 6-character Maidenhead locator
bool ValidRST(std::string_view s);   // empty, or 2-3 digits: 1-5, 1-9, 1-9
bool ValidDXCC(std::string_view s);  // empty, or a plain non-negative whole number

// The base callsign of a portable call: the longest part between slashes ("VE3/W1AW/P" ->
// "W1AW"); the first part wins among equal lengths.
std::string ParseCall(std::string_view s);

// Dates and times of day.

// A date written "YYYY-MM-DD" or "YYYYMMDD" that exists on the calendar.
std::optional<Date> ParseDate(std::string_view s);
// A time of day as ValidTime accepts it.
std::optional<TimeOfDay> ParseTime(std::string_view s);

std::string FormatDate(const Date& d);         // YYYY-MM-DD
std::string FormatDateCompact(const Date& d);  // YYYYMMDD
std::string FormatTime(const TimeOfDay& t);    // HH:MM:SS
std::string FormatTimeCompact(const TimeOfDay& t);  // HHMMSS
// The same, with the empty text for an absent value.
std::string FormatDate(const std::optional<Date>& d);
std::string FormatTime(const std::optional<TimeOfDay>& t);

// Dates count in 64-bit days (and instants built from them in seconds): a
// nanosecond time point holds only the years 1677 to 2262.
std::chrono::sys_days ToSysDays(const Date& d);
Date DateFromSysDays(std::chrono::sys_days days);
// The UTC date and time of day of an instant.
Date DateOf(std::chrono::system_clock::time_point t);
TimeOfDay TimeOfDayOf(std::chrono::system_clock::time_point t);

}  // namespace velt::model
