/*
 * Turns a sprint type and a month into UTC windows, and finds the window that fits an instant or a
 * key. Type codes map to Kind, nthWeekday finds the day, calendarPeriod adds the clock times, and
 * windowOf widens or replaces that period where a type needs it. The lookups work by trial: they
 * compute the windows of nearby months and test each one. The report dates take calendarPeriod
 * directly, so they show the times without widening. No state is kept between calls, and year and
 * month must pass validYearMonth before windowOf or calendarPeriod gets them.
 */
#include "sprints/calendar.h"

#include <algorithm>

#include <fmt/format.h>

#include "config/config.h"
#include "model/fields.h"
#include "model/member_numbers.h"
#include "sprints/codes.h"
#include "util/quote.h"

namespace velt::sprints {

namespace {

using namespace std::chrono;
using std::chrono::days;

enum class Kind { ZAV, JOR, JORA, JORE, MIV, VQP, None };

// Compares exactly, so "jora" or " ZAV" gives None; text typed by a user has to go through
// normalizeSprintType first.
Kind kindOf(std::string_view t) {
  if (t == kZAV) return Kind::ZAV;
  if (t == kJOR) return Kind::JOR;
  if (t == kJORA) return Kind::JORA;
  if (t == kJORE) return Kind::JORE;
  if (t == kMIV) return Kind::MIV;
  if (t == kVQP) return Kind::VQP;
  return Kind::None;
}

constexpr int kWednesday = 3, kThursday = 4, kFriday = 5, kSaturday = 6;

// Has to come before the calendar arithmetic: firstOf casts the month to unsigned, and the keys
// and date texts are laid out for four-digit years.
bool validYearMonth(int year, int month) { return year >= 1 && year <= 9999 && month >= 1 && month <= 12; }

sys_days firstOf(int year, int month) {
  return sys_days{std::chrono::year{year} / std::chrono::month{static_cast<unsigned>(month)} / 1};
}

int weekdayOf(sys_days d) { return static_cast<int>(weekday{d}.c_encoding()); }

// The offset to the first matching day is 0 to 6, then whole weeks are added. For the second
// Saturday of March 2026, the 1st is a Sunday (0), so the offset is 6 and 6 + 7 = 13 days lead to
// the 14th. Nothing stops a large n from running into the next month.
sys_days nthWeekday(sys_days first, int wd, int n) {
  int offset = wd - weekdayOf(first);
  if (offset < 0) offset += 7;
  return first + days{offset + (n - 1) * 7};
}

// The JOR-E season runs April to October by the month asked for.
int joreStartHour(int month) { return month >= 4 && month <= 10 ? 19 : 20; }

// The unwidened calendar period of a monthly sprint (not MIV, not VQP); year and month valid.
SprintWindow calendarPeriod(Kind k, int year, int month) {
  const sys_days first = firstOf(year, month);
  switch (k) {
    case Kind::ZAV: {
      // The rule depends on the year asked for: the second Saturday from 2023 on, the first
      // Saturday before that. Keys and windows of older years rely on this split.
      const sys_days d = nthWeekday(first, kSaturday, year >= 2023 ? 2 : 1);
      // Two days after Saturday 00:00 is Monday 00:00, so the window lasts 36 hours and Sunday
      // belongs to it in full.
      return {d + hours{12}, d + days{2}};
    }
    case Kind::JOR: {
      const sys_days d = nthWeekday(first, kWednesday, 4);
      return {d, d + hours{2}};
    }
    case Kind::JORA: {
      const sys_days d = nthWeekday(first, kFriday, 2);
      // The end is midnight after the Friday, written as the next day because windows are
      // half-open.
      return {d + hours{22}, d + days{1}};
    }
    case Kind::JORE: {
      const sys_days d = nthWeekday(first, kThursday, 1);
      const int h = joreStartHour(month);
      return {d + hours{h}, d + hours{h + 2}};
    }
    default:
      // An empty window, start equal to end, which contains no instant.
      return {};
  }
}

// The sprint window; year and month valid, kind not None.
SprintWindow windowOf(Kind k, int year, int month) {
  switch (k) {
    case Kind::VQP:
      // The month is ignored here, so each month of a year yields the same June window.
      return vqpWindow(year);
    case Kind::MIV: {
      const sys_days first = firstOf(year, month);
      return {first, first + days{1}};
    }
    case Kind::JORE: {
      SprintWindow w = calendarPeriod(k, year, month);
      // The 15 minutes at each end are added here and not in calendarPeriod. In March the period
      // 20:00 to 22:00 becomes 19:45 to 22:15; the report dates keep the narrower times.
      return {w.start - minutes{15}, w.end + minutes{15}};
    }
    default:
      return calendarPeriod(k, year, month);
  }
}

// Writes the occurrence key into buf without allocating; the view points into buf.
std::string_view writeKey(std::array<char, 32>& buf, std::string_view type, Instant start) {
  const YearMonth ym = yearMonthOf(start);
  // The quick path below writes type, "-", four digits, "-" and two digits without bounds checks.
  // A type of at most 16 bytes needs at most 24 of the 32, and the digit arithmetic needs a year
  // of 0 to 9999; everything else goes through fmt.
  if (type.size() > 16 || ym.year < 0 || ym.year > 9999) {
    auto r = fmt::format_to_n(buf.data(), buf.size(), "{}-{:04}-{:02}", type, ym.year, ym.month);
    // format_to_n returns the length the full text would have had, which can exceed the buffer, so
    // it is capped to what was written.
    return {buf.data(), std::min(r.size, buf.size())};
  }
  char* p = std::copy(type.begin(), type.end(), buf.data());
  const int digits[] = {ym.year / 1000, ym.year / 100 % 10, ym.year / 10 % 10, ym.year % 10, ym.month / 10, ym.month % 10};
  *p++ = '-';
  for (int i = 0; i < 4; ++i) *p++ = static_cast<char>('0' + digits[i]);
  *p++ = '-';
  for (int i = 4; i < 6; ++i) *p++ = static_cast<char>('0' + digits[i]);
  return {buf.data(), static_cast<size_t>(p - buf.data())};
}

std::string formatDate(sys_days d) {
  const year_month_day ymd{d};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

EventPeriod periodText(const SprintWindow& w) {
  auto side = [](Instant t, std::string& date, std::string& time) {
    // Splitting at the floored day keeps t - d between 0 and 24 hours, also for instants before
    // 1970. An end at midnight therefore reads "00:00" on the following date.
    const sys_days d = floor<days>(t);
    date = formatDate(d);
    time = fmt::format("{:02}:{:02}", duration_cast<hours>(t - d).count(), duration_cast<minutes>(t - d).count() % 60);
  };
  EventPeriod p;
  side(w.start, p.StartDate, p.StartTime);
  side(w.end, p.EndDate, p.EndTime);
  return p;
}

// True for an empty text, so callers check the length first.
bool allDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Has no overflow or digit check; callers pass at most four characters that allDigits has
// accepted.
int toInt(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

}  // namespace

YearMonth yearMonthOf(Instant t) {
  const year_month_day ymd{floor<days>(t)};
  return {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month()))};
}

YearMonth addMonths(YearMonth ym, int n) {
  // Months are counted from January of year 0, which makes the year step plain division. January
  // 2026 less one month is 2026 * 12 + 0 - 1 = 24311, giving year 2025 and remainder 11, December.
  const long total = static_cast<long>(ym.year) * 12 + (ym.month - 1) + n;
  long y = total / 12, m = total % 12;
  // C++ division rounds toward zero, so a negative total leaves a negative remainder; this moves
  // it back into 0..11 and takes the year one lower.
  if (m < 0) {
    m += 12;
    --y;
  }
  return {static_cast<int>(y), static_cast<int>(m) + 1};
}

std::expected<SprintWindow, std::string> sprintWindowFor(std::string_view type, int month, int year) {
  const Kind k = kindOf(type);
  // The type is checked before the month, so when both are bad the caller gets the type error.
  if (k == Kind::None) return std::unexpected("unknown sprint type: " + util::Quote(type));
  if (!validYearMonth(year, month))
    return std::unexpected(fmt::format("sprint month out of range: {:04}-{:02}", year, month));
  return windowOf(k, year, month);
}

SprintWindow vqpWindow(int year) {
  const sys_days june1 = firstOf(year, 6);
  // Days to the first Saturday, 0 to 6, plus two weeks. 1 June 2026 is a Monday, so (6 - 1 + 7) %
  // 7 = 5 and 5 + 14 = 19 days lead to 20 June.
  const sys_days saturday = june1 + days{(kSaturday - weekdayOf(june1) + 7) % 7 + 14};
  return {saturday + hours{12}, saturday + days{2}};
}

std::string normalizeSprintType(std::string_view text) {
  const std::string t = model::Normalize(text);
  if (t == "ZAV") return std::string(kZAV);
  if (t == "JOR") return std::string(kJOR);
  if (t == "JORA" || t == "JOR-A") return std::string(kJORA);
  if (t == "JORE" || t == "JOR-E") return std::string(kJORE);
  if (t == "MIV") return std::string(kMIV);
  if (t == "VQP" || t == "UQP" || t == "QSOPARTY" || t == "QSO PARTY") return std::string(kVQP);
  return {};
}

std::string sprintOccurrenceKey(std::string_view type, Instant start) {
  std::array<char, 32> buf;
  return std::string(writeKey(buf, type, start));
}

std::optional<SprintOccurrence> openSprintContaining(Instant t) {
  const YearMonth here = yearMonthOf(t);
  const YearMonth before = addMonths(here, -1);
  for (std::string_view type : joinableSprintTypes) {
    const Kind k = kindOf(type);
    for (const YearMonth& ym : {here, before}) {
      // For an instant in January of year 1 the month before lies in year 0, which is outside the
      // valid range.
      if (!validYearMonth(ym.year, ym.month)) continue;
      const SprintWindow w = windowOf(k, ym.year, ym.month);
      if (w.contains(t)) return SprintOccurrence{std::string(type), w.start, w.end};
    }
  }
  return std::nullopt;
}

std::optional<SprintOccurrence> findSprintWindowByKey(std::string_view key, Instant now) {
  if (key.empty()) return std::nullopt;
  const YearMonth base = yearMonthOf(now);
  std::array<char, 32> buf;
  // Goes from the newest month to the oldest, 26 months in all, and returns at the first equal
  // key.
  for (int n = 2; n >= -23; --n) {
    const YearMonth ym = addMonths(base, n);
    if (!validYearMonth(ym.year, ym.month)) continue;
    for (std::string_view type : allSprintTypes) {
      // A key starts with its type and "-"; other types cannot match.
      if (key.size() <= type.size() || !key.starts_with(type) || key[type.size()] != '-') continue;
      const SprintWindow w = windowOf(kindOf(type), ym.year, ym.month);
      // The full comparison decides. "JOR-A-2026-03" also passes the prefix test for JOR, but the
      // key written for JOR is "JOR-2026-03", so only JOR-A matches.
      if (writeKey(buf, type, w.start) == key) return SprintOccurrence{std::string(type), w.start, w.end};
    }
  }
  return std::nullopt;
}

Instant submissionDeadlineFor(Instant end) {
  const sys_days d = floor<days>(end);
  // The weekday is 0 to 6, so 1 to 7 days are added and an end on a Sunday moves to the next one.
  // A window ending Monday 16 March 2026 00:00 gets 16 + 6, Sunday 22 March 23:59.
  return d + days{7 - weekdayOf(d)} + hours{23} + minutes{59};
}

std::string_view ContestIDFor(std::string_view type) {
  switch (kindOf(type)) {
    case Kind::ZAV: return "VELT-ZAV";
    case Kind::JOR: return "VELT-JOR";
    case Kind::JORA: return "VELT-JORA";
    case Kind::JORE: return "VELT-JORE";
    case Kind::MIV: return "VELT-MIV";
    case Kind::VQP: return "VELT-VQP";
    default: return {};
  }
}

// An empty contest id matches nothing, because each listed type has an id. The returned view
// points at a constant and stays valid.
std::string_view SprintTypeFor(std::string_view contestID) {
  for (std::string_view type : allSprintTypes)
    if (ContestIDFor(type) == contestID) return type;
  return {};
}

bool IsEventEnabled(const std::optional<std::vector<std::string>>& preferences, std::string_view id) {
  if (!preferences) return true;
  return std::find(preferences->begin(), preferences->end(), id) != preferences->end();
}

bool IsEventEnabled(const config::Config* cfg, std::string_view id) {
  return !cfg || IsEventEnabled(cfg->eventPreferences, id);
}

std::string canonicalMultiplierSPC(std::string_view rosterSPC, std::string_view qsoSPC) {
  std::string q = normalizeCode(qsoSPC);
  // The QSO's own code is tested first, so a roster entry can't replace a US or Canadian code. The
  // roster counts only after that, and an empty roster SPC falls back to the QSO's.
  if (isUSCACode(q)) return q;
  std::string r = normalizeCode(rosterSPC);
  return r.empty() ? q : r;
}

nlohmann::ordered_json ToJSON(const EventPeriod& p) {
  return {{"startDate", p.StartDate}, {"startTime", p.StartTime}, {"endDate", p.EndDate}, {"endTime", p.EndTime}};
}

std::pair<std::optional<Instant>, std::optional<Instant>> Range(const EventPeriod& p) {
  return {parseEventDateTime(p.StartDate, p.StartTime), parseEventDateTime(p.EndDate, p.EndTime)};
}

nlohmann::ordered_json ToJSON(const VauntReportDatesResult& r) {
  return {{"success", r.Success}, {"jore", ToJSON(r.JORE)}, {"jora", ToJSON(r.JORA)}, {"zav", ToJSON(r.ZAV)},
          {"jor", ToJSON(r.JOR)}};
}

VauntReportDatesResult GetVauntReportDates(int month, int year, Instant now) {
  if (!validYearMonth(year, month)) {
    // One bad part replaces both: month 13 of 2026 asked for in January 2026 becomes December
    // 2025.
    const YearMonth before = addMonths(yearMonthOf(now), -1);
    year = before.year;
    month = before.month;
  }
  VauntReportDatesResult r;
  if (!validYearMonth(year, month)) return r;  // now in January of year 1: nothing before it
  r.JORE = periodText(calendarPeriod(Kind::JORE, year, month));
  r.JORA = periodText(calendarPeriod(Kind::JORA, year, month));
  r.ZAV = periodText(calendarPeriod(Kind::ZAV, year, month));
  r.JOR = periodText(calendarPeriod(Kind::JOR, year, month));
  return r;
}

std::optional<Instant> parseEventDateTime(std::string_view date, std::string_view time) {
  // The length test comes first, which keeps the fixed positions below within the text.
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') return std::nullopt;
  const std::string_view ys = date.substr(0, 4), ms = date.substr(5, 2), ds = date.substr(8, 2);
  if (!allDigits(ys) || !allDigits(ms) || !allDigits(ds)) return std::nullopt;
  const year_month_day ymd{std::chrono::year{toInt(ys)}, std::chrono::month{static_cast<unsigned>(toInt(ms))},
                           std::chrono::day{static_cast<unsigned>(toInt(ds))}};
  // Rejects dates such as 30 February or month 13, which sys_days would otherwise not refuse.
  if (!ymd.ok()) return std::nullopt;
  // The hour has one or two digits, the minute two.
  const size_t colon = time.find(':');
  // "9:05" has its colon at 1 and length 4, so it passes; "20:00:00" has its colon at 2 but length
  // 8, not 5.
  if (colon == std::string_view::npos || colon < 1 || colon > 2 || time.size() != colon + 3) return std::nullopt;
  const std::string_view hs = time.substr(0, colon), mins = time.substr(colon + 1);
  if (!allDigits(hs) || !allDigits(mins)) return std::nullopt;
  const int h = toInt(hs), m = toInt(mins);
  if (h > 23 || m > 59) return std::nullopt;
  return sys_days{ymd} + hours{h} + minutes{m};
}

// Counts from the day of t, not from the start of its month. When that day is already the weekday,
// n = 1 returns t unchanged.
Instant findNthWeekday(Instant t, int weekday, int n) {
  const sys_days d = floor<days>(t);
  return nthWeekday(d, weekday, n) + (t - d);
}

Instant combineDateTime(const std::optional<model::Date>& date, const std::optional<model::TimeOfDay>& timeOfDay) {
  // A time of day without a date is dropped; a date without a time of day counts from midnight.
  if (!date) return kZeroTime;
  return model::ToSysDays(*date) + seconds{timeOfDay ? timeOfDay->seconds : 0};
}

std::string FormatRFC3339(Instant t) {
  const sys_days d = floor<days>(t);
  const year_month_day ymd{d};
  const hh_mm_ss<seconds> hms{t - d};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

}  // namespace velt::sprints
