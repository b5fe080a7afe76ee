// The engine's VAUNT count: the members worked in a month outside its sprint windows, from the
// QSOs the award engine has processed. Unlike the log count it leaves out the club station and
// counts a member only from the member's join date on.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "awardengine/award_types.h"
#include "awards/vaunt.h"

namespace velt::awardengine {

class AwardProcessor;

// The club station, never counted.
inline constexpr std::string_view kClubStationCall = "QX9VL";

// Plain member numbers worked in (year, month) on a QSO on 60, 30, 17 or 12 m or outside every
// window, among the processor's processed QSOs.
StringSet getVauntContactsForMonth(const AwardProcessor& p, int year, int month,
                                   std::span<const awards::TimeRange> windows);
// The same over a list of processed QSOs and a member lookup by plain number.
StringSet vauntContactsForMonth(std::span<const ProcessedQSO> qsos,
                                const std::function<const Member*(std::string_view)>& memberByNumber, int year,
                                int month, std::span<const awards::TimeRange> windows);

}  // namespace velt::awardengine
