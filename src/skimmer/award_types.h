// Records of the award engine as the spot pipeline reads them: the engine's member record,
// one qualifying QSO, the award rosters, the running sprint, and the results map from award
// key to its value.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

namespace velt::skimmer {

// Dates are UTC instants; the zero instant means "unset" (a member without that level).
using Date = std::chrono::sys_seconds;
inline constexpr Date kNoDate{};
inline bool IsSet(Date d) { return d != kNoDate; }

struct Member {
  std::string PlainNumber;  // member number without level suffix, e.g. "1234"
  std::string Callsign;     // current call
  std::string Name;         // first name
  std::string SPC;
  std::string DXCode;       // DXCC entity code as decimal text
  Date JoinDate;
  Date CDate;    // Kestrel
  Date TDate;    // Osprey
  Date TX8Date;  // Osprey x8
  Date SDate;    // Falcon
  std::string Status;  // "A" for an active member
};

// Call (current and old calls) to member.
using Members = std::unordered_map<std::string, Member>;

struct ProcessedQSO {
  std::string Call;
  std::string VELTNr;  // plain member number of the worked member
  Date QSODate;
  std::string State;
  std::string Band;
  std::string DXCode;
  std::string Pfx;
  std::string PfxPts;  // prefix points as decimal text
  std::string TamarackEntity;
};

// Plain member number to the award multiple; a missing entry means 1.
struct Rosters {
  std::unordered_map<std::string, int> Kestrel;
  std::unordered_map<std::string, int> Osprey;
  std::unordered_map<std::string, int> Falcon;
};

// The joined sprint: what has been worked in it so far.
struct SprintContext {
  std::string Type;  // sprint code, e.g. "ZAV"
  std::unordered_map<std::string, std::vector<std::string>> BandsByCall;  // "W1ABC" -> {"20M"}
  std::unordered_set<std::string> SPCs;
  std::string BonusCall;  // may be empty
};

using StringSet = std::unordered_set<std::string>;
// Section or region to the band texts worked there ("VE3" -> {"20M", "40M"}).
using BandSets = std::unordered_map<std::string, std::set<std::string>>;

// One value of the results map. The engine fills QSO lists; the application adds "VAUNT"
// (StringSet), "SPRINT_TYPE" (text), "SPRINT" (SprintContext), "CJUM" and "Q7X_WORKED"
// (BandSets).
using AwardValue =
    std::variant<std::vector<ProcessedQSO>, StringSet, std::string, SprintContext, BandSets>;
using AwardResults = std::map<std::string, AwardValue>;

// Plain member number to the dates of the operator's qualifying QSOs with that member.
using QSODatesByMember = std::unordered_map<std::string, std::vector<Date>>;

}  // namespace velt::skimmer
