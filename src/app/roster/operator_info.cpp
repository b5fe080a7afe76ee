/*
 * Gathers the operator's own settings, has the membership library complete them from the current
 * roster, and turns the result into JSON with a fixed key order. The three stored dates pass
 * through RosterDateText and then model::ParseDate before the lookup. The library's answer is
 * copied into the struct that ToJSON writes out.
 */
#include "app/roster/operator_info.h"

#include <cstdio>
#include <string_view>

#include <fmt/format.h>

#include "app/roster/roster.h"
#include "app/settings/settings_component.h"
#include "membership/member_search.h"
#include "model/fields.h"
#include "model/text.h"

namespace velt::app {

nlohmann::ordered_json ToJSON(const OperatorInfoResult& r) {
  return {{"success", r.success},         {"message", r.message},       {"callsign", r.callsign},
          {"firstName", r.firstName},     {"lastName", r.lastName},     {"veltNr", r.veltNr},
          {"qth", r.qth},                 {"spc", r.spc},               {"dxCode", r.dxCode},
          {"dxcc", r.dxcc},               {"joinedDate", r.joinedDate}, {"kestrelDate", r.kestrelDate},
          {"ospreyDate", r.ospreyDate},   {"tx8Date", r.tx8Date},       {"falconDate", r.falconDate}};
}

namespace {

// A roster date ("05 Mar 2019", "5 Mar 2019" or "2019-03-05") as YYYY-MM-DD; empty otherwise.
std::string RosterDateText(std::string_view text) {
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string s = model::Trim(text);
  int y = 0, m = 0, d = 0;
  char mon[4] = {};
  // Ten characters do not prove the ISO form, since "5 Mar 2019" has ten too. There the first scan
  // stops after y = 5, and the second overwrites it with d = 5, mon = "Mar", y = 2019.
  if (s.size() == 10 && std::sscanf(s.c_str(), "%4d-%2d-%2d", &y, &m, &d) == 3) {
    // taken as written
  } else if (std::sscanf(s.c_str(), "%2d %3s %4d", &d, mon, &y) == 3) {
    for (int i = 0; i < 12; ++i)
      if (kMonths[i] == mon) m = i + 1;
  }
  // Blank text fills nothing, so the zeros set above end here as empty text.
  if (y < 1 || m < 1 || m > 12 || d < 1 || d > 31) return {};
  return fmt::format("{:04}-{:02}-{:02}", y, m, d);
}

}  // namespace

OperatorInfoResult GetOperatorInfo(const Settings& settings, const Roster& roster) {
  auto cfg = settings.LoadConfig();
  auto date = [](const std::string& text) { return model::ParseDate(RosterDateText(text)); };
  membership::OperatorSettings in{cfg->apMyCallsign, cfg->myCallsign, cfg->apMyFirstName, cfg->apMyLastName,
                                  cfg->apMyVELT,     cfg->apMyQTH,    cfg->apMySPC,        date(cfg->apMbrDate),
                                  date(cfg->apKestDate), date(cfg->apTX8Date)};
  // Held until the return, so the roster behind the raw pointer outlives the call.
  auto db = roster.GetMemberDB();
  auto m = membership::GetOperatorInfo(in, db.get());
  // Filled by position: the order must follow the fields of OperatorInfoResult, where swapped
  // strings would still compile.
  return {m.Success,     m.Message,   m.Callsign,    m.FirstName,   m.LastName,   m.VELTNr,
          m.QTH,         m.SPC,       m.DXCode,      m.DXCC,        m.JoinedDate, m.KestrelDate,
          m.OspreyDate,  m.Tx8Date,   m.FalconDate};
}

}  // namespace velt::app
