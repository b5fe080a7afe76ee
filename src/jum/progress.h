// What the operator has worked in the special-event months: for each year, the Q7X and JUM
// areas by band with the call that worked them, and the CJUM sections by band with every call
// worked there; then the progress the jum window shows for one chosen year of each month
// (counts, sweep lines, grids). Nothing is stored: the log is scanned again for each request.
#pragma once

#include <chrono>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "jum/season.h"
#include "model/qso.h"

namespace velt::jum {

// One CJUM QSO of a slot: call (trimmed, upper-cased), date and time on, position in the log.
struct CJUMQSO {
  std::string call;
  Time at;
  int idx = 0;
};

// area -> band -> label of the QSO that worked the slot (the last in log order).
using Q7XYear = std::map<std::string, std::map<std::string, std::string>>;
// section -> band -> the QSOs of the slot, in log order.
using CJUMYear = std::map<std::string, std::map<std::string, std::vector<CJUMQSO>>>;

struct ProgressScan {
  std::map<int, Q7XYear> q7x;
  std::map<int, CJUMYear> cjum;
};

// Adds one QSO (at position idx of its log). A QSO without a band, outside both months, without
// an area or without a section adds nothing. The QSO's date alone decides the month.
void ScanQSO(ProgressScan& scan, const model::QSO& q, int idx);
ProgressScan ScanLog(model::QSORange qsos);

// The CJUM section a QSO counts for: none when its member-number field is "NONE" (any case);
// otherwise the section of the call with the SPC of its state and country.
std::string cjumSectionForQSO(const model::QSO& q);

struct YearChoice {
  std::vector<int> years;  // offered, newest first; never empty
  int shown = 0;
};
// The years of one month's map; during that month's season the current year is offered too;
// with none, the current year alone. The asked year is shown when offered, else the current
// year during the season, else the newest offered.
YearChoice seasonPick(const std::set<int>& yearsInLog, int asked, Time now, SeasonYear (*season)(Time));

struct CJUMWorked {
  std::string call;
  std::string date;  // YYYY-MM-DD of the newest QSO with that call in the slot
};
// Newest first (equal instants: the later log position first), one per call.
std::vector<CJUMWorked> cjumSlotCalls(std::vector<CJUMQSO> qsos);

// One sweep line: groups with a worked member, all groups, and the missing groups in order.
struct SweepGroupRef {
  std::string label;
  std::vector<std::string> members;
};
nlohmann::ordered_json sweepSegment(std::string_view label, const std::vector<SweepGroupRef>& groups,
                                    const std::set<std::string>& worked);

nlohmann::ordered_json buildQ7XProgress(const std::map<int, Q7XYear>& byYear, const YearChoice& choice);
nlohmann::ordered_json buildCJUMProgress(const std::map<int, CJUMYear>& byYear, const YearChoice& choice);

// {"q7x": ..., "cjum": ...} for the asked years (0: none asked) at the instant now.
nlohmann::ordered_json ProgressJSON(const ProgressScan& scan, int q7xYear, int cjumYear, Time now);

}  // namespace velt::jum
