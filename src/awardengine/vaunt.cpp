/*
 * Goes through processed QSOs once and collects the distinct member numbers that count for one
 * calendar month. A QSO must first pass the call, number, date and join-date tests, then counts by
 * its band or by a start time outside the given windows. The processor version only lends its own
 * QSO list and member lookup to the list version.
 */
#include "awardengine/vaunt.h"

#include "awardengine/awards.h"

namespace velt::awardengine {

namespace {

using namespace std::chrono;

// Two digits 0..99, or -1.
int twoDigits(std::string_view s) {
  if (s.size() != 2 || s[0] < '0' || s[0] > '9' || s[1] < '0' || s[1] > '9') return -1;
  return (s[0] - '0') * 10 + (s[1] - '0');
}

}  // namespace

StringSet vauntContactsForMonth(std::span<const ProcessedQSO> qsos,
                                const std::function<const Member*(std::string_view)>& memberByNumber, int year,
                                int month, std::span<const awards::TimeRange> windows) {
  StringSet out;
  const year_month ym{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)}};
  const sys_days first{ym / 1};
  // The month is the half-open range from first to next; adding a month to December 2024 carries
  // into January 2025.
  const sys_days next{(ym + months{1}) / 1};
  for (const ProcessedQSO& q : qsos) {
    if (q.Call == kClubStationCall || q.VELTNr.empty() || q.VELTNr == "NONE" || !q.QSODate) continue;
    const sys_days day = *q.QSODate;
    if (day < first || day >= next) continue;
    const Member* m = memberByNumber(q.VELTNr);
    if (!m || !m->JoinDate || day < *m->JoinDate) continue;
    // Without a readable hhmm the QSO is tested as made at 00:00.
    sys_seconds t = day;
    if (q.TimeOn.size() >= 4) {
      const int h = twoDigits(std::string_view(q.TimeOn).substr(0, 2));
      const int mi = twoDigits(std::string_view(q.TimeOn).substr(2, 2));
      if (h >= 0 && h <= 23 && mi >= 0 && mi <= 59) t = day + hours{h} + minutes{mi};
    }
    if (awards::isVauntOutsideBand(q.Band) || !awards::inAnyTimeRange(t, windows)) out.insert(q.VELTNr);
  }
  return out;
}

StringSet getVauntContactsForMonth(const AwardProcessor& p, int year, int month,
                                   std::span<const awards::TimeRange> windows) {
  return vauntContactsForMonth(
      p.processedQSOs(), [&p](std::string_view n) { return p.memberByNumber(n); }, year, month, windows);
}

}  // namespace velt::awardengine
