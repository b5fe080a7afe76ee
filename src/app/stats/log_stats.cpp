/*
 * Turns the three statistics results into JSON objects. The functions are independent and only
 * read their argument. The ordered JSON type keeps keys in the order they are assigned, so moving
 * a line here changes the order in the output.
 */
#include "app/stats/log_stats.h"

namespace velt::app {

using ojson = nlohmann::ordered_json;

ojson ToJSON(const LogStats& s) {
  ojson j;
  j["qsoCount"] = s.QSOCount;
  j["spcCount"] = s.SPCCount;
  j["csLogged"] = s.CsLogged;
  j["tsLogged"] = s.TsLogged;
  j["ssLogged"] = s.SsLogged;
  j["uniqueMembers"] = s.UniqueMembers;
  j["rawScore"] = s.RawScore;
  j["kofBonus"] = s.KOFBonus;
  j["sprintBonus"] = s.SprintBonus;
  j["sprintScore"] = s.SprintScore;
  j["isSprintLog"] = s.IsSprintLog;
  j["sprintName"] = s.SprintName;
  j["vauntCount"] = s.VauntCount;
  j["vauntLabel"] = s.VauntLabel;
  return j;
}

// A group without entries is sent as null, not as an empty array, while its key is present in both
// cases.
ojson ToJSON(const SPCListResult& s) {
  ojson j;
  auto list = [](const std::optional<std::vector<std::string>>& l) { return l ? ojson(*l) : ojson(nullptr); };
  j["us"] = list(s.US);
  j["ca"] = list(s.CA);
  j["dx"] = list(s.DX);
  j["dxTotal"] = s.DXTotal;
  if (!s.SprintScope.empty()) j["sprintScope"] = s.SprintScope;
  return j;
}

ojson ToJSON(const QSOStats& s) {
  ojson j;
  j["qsoCount"] = s.QSOCount;
  j["uniqueMembers"] = s.UniqueMembers;
  j["csLogged"] = s.CsLogged;
  j["tsLogged"] = s.TsLogged;
  j["ssLogged"] = s.SsLogged;
  j["spcCount"] = s.SPCCount;
  j["nonMemberQSOs"] = s.NonMemberQSOs;
  j["dxccCount"] = s.DXCCCount;
  j["continentCount"] = s.ContinentCount;
  // An empty text leaves its key out altogether, so a reader must test for the key.
  if (!s.FirstQSODate.empty()) j["firstQSODate"] = s.FirstQSODate;
  if (!s.LastQSODate.empty()) j["lastQSODate"] = s.LastQSODate;
  if (!s.SprintScope.empty()) j["sprintScope"] = s.SprintScope;
  j["keyTypeSK"] = s.KeyTypeSK;
  j["keyTypeBUG"] = s.KeyTypeBUG;
  j["keyTypeSS"] = s.KeyTypeSS;
  j["keyTypeBlank"] = s.KeyTypeBlank;
  // Assigned before the loop so that a log without band rows still gives an empty array instead of
  // a missing key.
  j["perBand"] = ojson::array();
  for (const auto& b : s.PerBand) {
    j["perBand"].push_back(ojson{{"band", b.Band},
                                 {"qsoCount", b.QSOCount},
                                 {"csLogged", b.CsLogged},
                                 {"tsLogged", b.TsLogged},
                                 {"ssLogged", b.SsLogged},
                                 {"spcCount", b.SPCCount}});
  }
  return j;
}

}  // namespace velt::app
