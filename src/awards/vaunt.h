// The monthly VAUNT count: for a calendar month, the distinct members worked outside the
// month's four sprints (JOR-E, JOR-A, ZAV, JOR), with a breakdown of the month's QSOs.
//
// Everything here works on the QSO list it is handed; the caller makes that list stable (the
// award locks) and supplies "now" from the application clock.
#pragma once

#include <array>
#include <chrono>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/qso.h"
#include "sprints/calendar.h"

namespace velt::awards {

// Bands on which a QSO never counts as inside a sprint window (compared lower-cased).
inline constexpr std::array<std::string_view, 4> kVauntOutsideBands = {"60m", "30m", "17m", "12m"};
bool isVauntOutsideBand(std::string_view band);

// One month of the log count. The breakdown of a month has YearMonth empty and IsCurrent false.
struct MonthlyVauntCount {
  std::string YearMonth;  // "2026-03"
  int TotalQSOs = 0;
  int NonMemberQSOs = 0;
  int ZAVQSOs = 0;
  int JORQSOs = 0;
  int JORAQSOs = 0;
  int JOREQSOs = 0;
  int NonEventQSOs = 0;
  int VauntCount = 0;
  bool IsCurrent = false;
  bool operator==(const MonthlyVauntCount&) const = default;
};
nlohmann::ordered_json ToJSON(const MonthlyVauntCount& c);

// The QSOs of one month: the member QSOs (parseable member number, any mode) in log order,
// held by reference into the list they came from.
struct MonthQSOs {
  std::vector<const model::QSO*> members;
  int total = 0;
  int nonMember = 0;
};
MonthQSOs collectMonthQSOs(model::QSORange qsos, int year, int month);
// The same for several months (year, month) in one pass over the log.
std::vector<MonthQSOs> collectMonthQSOs(model::QSORange qsos, std::span<const std::pair<int, int>> months);

// A month's breakdown and its inside mask: inside[i] is true when members[i] fell inside one of
// the four sprint windows.
struct VauntBreakdown {
  MonthlyVauntCount counts;
  std::vector<bool> inside;
};
VauntBreakdown classifyVauntMonthMask(std::span<const model::QSO* const> members, int total, int nonMember,
                                      int year, int month);

// start <= t < end, all three set.
bool qsoInRange(std::optional<sprints::Instant> t, std::optional<sprints::Instant> start,
                std::optional<sprints::Instant> end);

// Counts the member QSOs not yet in the mask that lie in [start, end), marking them; a window
// with an unset end counts 0. With excludeBands, QSOs on the outside bands are left unmarked.
int countEventQSOs(std::span<const model::QSO* const> members, std::vector<bool>& inside,
                   std::optional<sprints::Instant> start, std::optional<sprints::Instant> end, bool excludeBands);

// (distinct members, QSOs) among the member QSOs outside the mask; members keyed by
// ParseVELTNumber, so 1234T and 1234Tx8 are one.
std::pair<int, int> countVauntMembers(std::span<const model::QSO* const> members, const std::vector<bool>& inside);

// collectMonthQSOs then classifyVauntMonthMask.
VauntBreakdown vauntBreakdownForMonth(model::QSORange qsos, int year, int month);

// "2026-03".
std::string vauntMonthKey(int year, int month);

// The month of now and the 23 before it, newest first, in one pass over the log; the month of
// now is marked current.
std::vector<MonthlyVauntCount> vauntCounts(model::QSORange qsos, sprints::Instant now);
// {"success": true, "counts": [...]}.
nlohmann::ordered_json VauntCountsJSON(const std::vector<MonthlyVauntCount>& counts);

// The body of the report request. Only MonthParam changes the report; the periods are read and
// kept as sent.
struct VauntReportRequest {
  std::string MonthParam;
  nlohmann::json Periods = nlohmann::json::object();  // jore, jora, zav, jor, otherEvents
};
// Errors name the field: "monthParam: must be a string".
std::expected<VauntReportRequest, std::string> ParseVauntReportRequest(const nlohmann::json& body);

struct VauntReportResult {
  bool Success = false;
  std::string Message;
  int TotalQSOs = 0;
  int NonMemberQSOs = 0;
  int JOREQSOs = 0;
  int JORAQSOs = 0;
  int ZAVQSOs = 0;
  int JORQSOs = 0;
  int NonEventQSOs = 0;
  int VauntCount = 0;
};
nlohmann::ordered_json ToJSON(const VauntReportResult& r);

// The summary text of a breakdown, line for line as the report shows it.
std::string vauntReportText(const MonthlyVauntCount& c);

// The report for the month of now, or the month before when MonthParam is exactly "previous".
// An empty list (also: no open log) answers "No log file loaded" with success false.
VauntReportResult GenerateVauntReport(const VauntReportRequest& req, model::QSORange qsos,
                                      sprints::Instant now);

// One sprint window of the engine count; half-open, used only with both ends set.
struct TimeRange {
  std::optional<sprints::Instant> Start;
  std::optional<sprints::Instant> End;
};
// The month's JOR-E, JOR-A, ZAV and JOR calendar windows, in that order, keeping those with
// both ends set.
std::vector<TimeRange> vauntSprintWindows(int month, int year);
bool inAnyTimeRange(sprints::Instant t, std::span<const TimeRange> ranges);

}  // namespace velt::awards
