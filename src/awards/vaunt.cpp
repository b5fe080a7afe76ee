/*
 * Counts a month's QSOs and finds how many distinct members were worked outside its sprint
 * windows. The QSOs are first split into members and non-members; each window in turn then claims
 * member QSOs in a shared mask, and what stays unclaimed yields the vaunt count. The single-month
 * report and the 24-month list both go through classifyVauntMonthMask, so they judge a month
 * alike. Member lists hold pointers into the caller's log, which must stay unchanged while they
 * are in use.
 */
#include "awards/vaunt.h"

#include <unordered_set>

#include <fmt/format.h>

#include "model/member_numbers.h"
#include "model/text.h"

namespace velt::awards {

namespace {

using sprints::Instant;

// The four calendar windows of a month in counting order: JOR-E, JOR-A, ZAV, JOR.
std::array<std::pair<std::optional<Instant>, std::optional<Instant>>, 4> monthWindows(int year, int month) {
  // A valid month never falls back to "now", so any instant serves.
  const sprints::VauntReportDatesResult d = sprints::GetVauntReportDates(month, year, sprints::kZeroTime);
  // The order is relied on twice: classifyVauntMonthMask picks the windows by position, and an
  // earlier window claims a QSO before a later one sees it.
  return {sprints::Range(d.JORE), sprints::Range(d.JORA), sprints::Range(d.ZAV), sprints::Range(d.JOR)};
}

}  // namespace

bool isVauntOutsideBand(std::string_view band) {
  const std::string b = model::AsciiLower(band);
  for (std::string_view x : kVauntOutsideBands)
    if (b == x) return true;
  return false;
}

nlohmann::ordered_json ToJSON(const MonthlyVauntCount& c) {
  return {{"yearMonth", c.YearMonth},       {"totalQsos", c.TotalQSOs},   {"nonMemberQsos", c.NonMemberQSOs},
          {"zavQsos", c.ZAVQSOs},           {"jorQsos", c.JORQSOs},       {"joraQsos", c.JORAQSOs},
          {"joreQsos", c.JOREQSOs},         {"nonEventQsos", c.NonEventQSOs}, {"vauntCount", c.VauntCount},
          {"isCurrent", c.IsCurrent}};
}

MonthQSOs collectMonthQSOs(model::QSORange qsos, int year, int month) {
  const std::pair<int, int> one[] = {{year, month}};
  return std::move(collectMonthQSOs(qsos, one).front());
}

std::vector<MonthQSOs> collectMonthQSOs(model::QSORange qsos, std::span<const std::pair<int, int>> months) {
  std::vector<MonthQSOs> out(months.size());
  for (const model::QSO& q : qsos) {
    if (!q.Date) continue;
    // There is no break after a match, so a month listed twice gets full counts in both entries.
    for (size_t i = 0; i < months.size(); ++i) {
      if (q.Date->year != months[i].first || q.Date->month != months[i].second) continue;
      ++out[i].total;
      if (model::ParseVELTNumber(q.VELT).empty())
        ++out[i].nonMember;
      else
        out[i].members.push_back(&q);
    }
  }
  return out;
}

bool qsoInRange(std::optional<Instant> t, std::optional<Instant> start, std::optional<Instant> end) {
  // The end instant itself is outside, so a QSO at the moment one window ends and another begins
  // belongs to the later one only.
  return t && start && end && *start <= *t && *t < *end;
}

// The mask needs one flag per member and carries over between calls; n counts only the flags this
// call sets, so the window counts never overlap.
int countEventQSOs(std::span<const model::QSO* const> members, std::vector<bool>& inside,
                   std::optional<Instant> start, std::optional<Instant> end, bool excludeBands) {
  if (!start || !end) return 0;
  int n = 0;
  for (size_t i = 0; i < members.size(); ++i) {
    if (inside[i]) continue;  // a QSO counts for one sprint at most
    const model::QSO& q = *members[i];
    // Left unmarked, such a QSO ends up in countVauntMembers: a 30m contact during a sprint still
    // adds its member to the vaunt count.
    if (excludeBands && isVauntOutsideBand(q.Band)) continue;
    if (!q.Date) continue;
    if (qsoInRange(sprints::combineDateTime(q.Date, q.TimeOn), start, end)) {
      inside[i] = true;
      ++n;
    }
  }
  return n;
}

std::pair<int, int> countVauntMembers(std::span<const model::QSO* const> members, const std::vector<bool>& inside) {
  std::unordered_set<std::string> seen;
  int outside = 0;
  for (size_t i = 0; i < members.size(); ++i) {
    if (inside[i]) continue;
    ++outside;
    // A member counts once however often worked: three outside QSOs, two with one member and one
    // with another, give {2, 3}.
    seen.insert(model::ParseVELTNumber(members[i]->VELT));
  }
  return {static_cast<int>(seen.size()), outside};
}

VauntBreakdown classifyVauntMonthMask(std::span<const model::QSO* const> members, int total, int nonMember,
                                      int year, int month) {
  VauntBreakdown b;
  b.counts.TotalQSOs = total;
  b.counts.NonMemberQSOs = nonMember;
  b.inside.assign(members.size(), false);
  const auto w = monthWindows(year, month);
  // Each call adds to the same mask, so overlapping windows cannot count a QSO twice. Of 10 member
  // QSOs, 2, 1, 3 and 0 in the windows leave 4 as NonEventQSOs; the five numbers always add up to
  // members.size().
  b.counts.JOREQSOs = countEventQSOs(members, b.inside, w[0].first, w[0].second, true);
  b.counts.JORAQSOs = countEventQSOs(members, b.inside, w[1].first, w[1].second, true);
  b.counts.ZAVQSOs = countEventQSOs(members, b.inside, w[2].first, w[2].second, true);
  b.counts.JORQSOs = countEventQSOs(members, b.inside, w[3].first, w[3].second, true);
  const auto [distinct, outside] = countVauntMembers(members, b.inside);
  b.counts.VauntCount = distinct;
  b.counts.NonEventQSOs = outside;
  return b;
}

VauntBreakdown vauntBreakdownForMonth(model::QSORange qsos, int year, int month) {
  const MonthQSOs m = collectMonthQSOs(qsos, year, month);
  return classifyVauntMonthMask(m.members, m.total, m.nonMember, year, month);
}

std::string vauntMonthKey(int year, int month) { return fmt::format("{}-{:02}", year, month); }

std::vector<MonthlyVauntCount> vauntCounts(model::QSORange qsos, Instant now) {
  const sprints::YearMonth cur = sprints::yearMonthOf(now);
  struct Bucket {
    std::vector<const model::QSO*> members;
    int total = 0;
    int nonMember = 0;
  };
  constexpr int kMonths = 24;
  std::vector<sprints::YearMonth> months;  // now's month first
  for (int j = 0; j < kMonths; ++j) months.push_back(sprints::addMonths(cur, -j));
  std::vector<Bucket> buckets(months.size());
  // Months become one running number, so year ends need no special case: 2026-03 is 24314 and
  // 2025-11 is 24310, which puts that QSO in bucket 4, the place addMonths(cur, -4) has in months.
  const int curIndex = cur.year * 12 + (cur.month - 1);
  for (const model::QSO& q : qsos) {
    // Month 0 or 13 would otherwise slip into December of the year before or January of the next
    // through the sum below.
    if (!q.Date || q.Date->month < 1 || q.Date->month > 12) continue;
    const int j = curIndex - (q.Date->year * 12 + (q.Date->month - 1));  // months before now's
    // A month later than now's gives a negative j, which must be dropped before the cast to
    // size_t.
    if (j < 0 || j >= kMonths) continue;
    Bucket& b = buckets[static_cast<size_t>(j)];
    ++b.total;
    if (model::ParseVELTNumber(q.VELT).empty())
      ++b.nonMember;
    else
      b.members.push_back(&q);
  }
  std::vector<MonthlyVauntCount> out;
  out.reserve(months.size());
  for (size_t i = 0; i < months.size(); ++i) {
    const Bucket& b = buckets[i];
    // A month without QSOs still gets its row, with zeros, so the list has 24 entries for any log.
    MonthlyVauntCount c = classifyVauntMonthMask(b.members, b.total, b.nonMember, months[i].year, months[i].month).counts;
    c.YearMonth = vauntMonthKey(months[i].year, months[i].month);
    c.IsCurrent = i == 0;
    out.push_back(std::move(c));
  }
  return out;
}

nlohmann::ordered_json VauntCountsJSON(const std::vector<MonthlyVauntCount>& counts) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& c : counts) list.push_back(ToJSON(c));
  return {{"success", true}, {"counts", std::move(list)}};
}

std::expected<VauntReportRequest, std::string> ParseVauntReportRequest(const nlohmann::json& body) {
  if (!body.is_object()) return std::unexpected("the body must be a JSON object");
  VauntReportRequest r;
  // The text itself is not checked: anything but "previous" makes GenerateVauntReport use the
  // month of now, as does a missing or null value.
  if (const auto it = body.find("monthParam"); it != body.end() && !it->is_null()) {
    if (!it->is_string()) return std::unexpected("monthParam: must be a string");
    r.MonthParam = it->get<std::string>();
  }
  for (const char* key : {"jore", "jora", "zav", "jor"}) {
    const auto it = body.find(key);
    if (it == body.end() || it->is_null()) continue;
    if (!it->is_object()) return std::unexpected(fmt::format("{}: must be an object", key));
    r.Periods[key] = *it;
  }
  if (const auto it = body.find("otherEvents"); it != body.end() && !it->is_null()) {
    if (!it->is_array()) return std::unexpected("otherEvents: must be an array");
    r.Periods["otherEvents"] = *it;
  }
  return r;
}

nlohmann::ordered_json ToJSON(const VauntReportResult& r) {
  return {{"success", r.Success},       {"message", r.Message},         {"totalQsos", r.TotalQSOs},
          {"nonMemberQsos", r.NonMemberQSOs}, {"joreQsos", r.JOREQSOs}, {"joraQsos", r.JORAQSOs},
          {"zavQsos", r.ZAVQSOs},       {"jorQsos", r.JORQSOs},         {"nonEventQsos", r.NonEventQSOs},
          {"vauntCount", r.VauntCount}};
}

std::string vauntReportText(const MonthlyVauntCount& c) {
  using model::FormatWithCommas;
  std::string s = "Your Monthly Vaunt Results Summary:\n\n";
  s += fmt::format("     QSOs in the Vaunt Month: {}\n", FormatWithCommas(c.TotalQSOs));
  s += fmt::format("     Non-Member QSOs: {}\n", FormatWithCommas(c.NonMemberQSOs));
  // Sprint lines appear only when they count something; the lines around them are printed even at
  // zero.
  if (c.JOREQSOs > 0) s += fmt::format("     JORE Member QSOs: {}\n", FormatWithCommas(c.JOREQSOs));
  if (c.JORAQSOs > 0) s += fmt::format("     JORA Member QSOs: {}\n", FormatWithCommas(c.JORAQSOs));
  if (c.ZAVQSOs > 0) s += fmt::format("     ZAV Member QSOs: {}\n", FormatWithCommas(c.ZAVQSOs));
  if (c.JORQSOs > 0) s += fmt::format("     JOR Member QSOs: {}\n", FormatWithCommas(c.JORQSOs));
  s += fmt::format("\nTotal Member QSOs outside of the Sprints: {}\n", FormatWithCommas(c.NonEventQSOs));
  s += fmt::format("Distinct Members QSOs outside of the Sprints: {}\n", FormatWithCommas(c.VauntCount));
  s += fmt::format("\nYour Monthly Vaunt Count: {}", FormatWithCommas(c.VauntCount));
  return s;
}

VauntReportResult GenerateVauntReport(const VauntReportRequest& req, model::QSORange qsos, Instant now) {
  VauntReportResult r;
  if (qsos.empty()) {
    r.Message = "No log file loaded";
    return r;
  }
  sprints::YearMonth ym = sprints::yearMonthOf(now);
  if (req.MonthParam == "previous") ym = sprints::addMonths(ym, -1);
  // A log that has QSOs but none in the chosen month is still a success, with every count at 0.
  const MonthlyVauntCount c = vauntBreakdownForMonth(qsos, ym.year, ym.month).counts;
  r.Success = true;
  r.TotalQSOs = c.TotalQSOs;
  r.NonMemberQSOs = c.NonMemberQSOs;
  r.JOREQSOs = c.JOREQSOs;
  r.JORAQSOs = c.JORAQSOs;
  r.ZAVQSOs = c.ZAVQSOs;
  r.JORQSOs = c.JORQSOs;
  r.NonEventQSOs = c.NonEventQSOs;
  r.VauntCount = c.VauntCount;
  r.Message = vauntReportText(c);
  return r;
}

std::vector<TimeRange> vauntSprintWindows(int month, int year) {
  std::vector<TimeRange> out;
  // This function takes month before year, monthWindows year before month; both are int, so a swap
  // would compile.
  for (const auto& [start, end] : monthWindows(year, month))
    if (start && end) out.push_back({start, end});
  return out;
}

// An empty list gives false, and a range with an unset end never matches. Bands play no part here;
// countEventQSOs is where they are excluded.
bool inAnyTimeRange(Instant t, std::span<const TimeRange> ranges) {
  for (const TimeRange& r : ranges)
    if (qsoInRange(t, r.Start, r.End)) return true;
  return false;
}

}  // namespace velt::awards
