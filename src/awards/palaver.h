// The Palaver award: minutes spent in QSOs of at least 30 minutes with members, from
// 2013-07-01; levels follow the minutes (GetPVLevel), a band endorsement needs 300 minutes on
// the band.
#pragma once

#include "model/qso_list.h"

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "awards/basis.h"
#include "awards/request_json.h"
#include "awards/tally.h"

namespace velt::awards {

// Whole minutes from time on to time off, wrapping past midnight (the date off is not used);
// 0 when either is missing.
int calculateDuration(const std::optional<model::TimeOfDay>& on, const std::optional<model::TimeOfDay>& off);

struct PalaverQualified {
  const model::QSO* qso = nullptr;
  std::string velt;    // with the level letter on the QSO date
  std::string veltNr;  // bare
  std::string name;
  std::string state;
  int minutes = 0;
};
// The qualifying QSOs by date and time on (ties by call, then log position), consecutive QSOs
// with one member merged into the longest.
std::vector<PalaverQualified> collectQualifyingPalaverQSOs(model::QSORange qsos,
                                                           const membership::MemberDB* db, std::string_view velt);

struct PalaverQSOResult {
  std::string Date, TimeOn, TimeOff, Call, Name, VELT, State, Band;
  int Minutes = 0;
  int TotalMinutes = 0;
  bool LongQSO = false;  // above 120 minutes
};

struct PalaverAwardStatusResult {
  bool Success = false;
  std::string Message;
  int TotalMinutes = 0;
  int QSOCount = 0;
  int Level = 0;
  std::vector<PalaverQSOResult> QSOs;
  std::optional<std::map<std::string, int>> BandTotals;  // by band text as logged; null when none
  std::optional<std::map<std::string, int>> BandLevels;
  int LongQSOCount = 0;
};
void WriteJSON(util::JSONWriter& w, const PalaverAwardStatusResult& r);

PalaverAwardStatusResult GetPalaverAwardStatus(model::QSORange qsos, const membership::MemberDB* db,
                                               std::string_view velt);
// The same over a basis worked out for the operator.
PalaverAwardStatusResult GetPalaverAwardStatusFromBasis(const AwardLogBasis& basis);

// The Palaver totals of one operator kept while QSOs come and go, for a caller that knows which
// records of its log are new and which are gone (the progress panel). The QSOs are held in the
// status's order; a conversation (consecutive QSOs with one member) counts its longest. The log
// position orders QSOs of equal date, time on and call: a tally is made with Add for every QSO of
// the log in log order, and takes a later QSO with AddLater, which returns false (and the tally
// must be made again) when the QSO has such an equal among those held, whose positions may have
// moved since. Counts gives what GetPalaverAwardStatusFromBasis gives for the QSOs held, when
// there is at least one, without the QSO list. The QSOs held must outlive the tally or be removed
// first.
class PalaverCountTally : public OperatorTally {
 public:
  using OperatorTally::OperatorTally;
  void Add(const ResolvedQSO& r, uint64_t position) { (void)add(r, position, false); }
  bool AddLater(const ResolvedQSO& r) { return add(r, UINT64_MAX, true); }
  void Remove(const ResolvedQSO& r);
  PalaverAwardStatusResult Counts() const;

 private:
  struct Entry {
    const model::QSO* qso;
    uint64_t position;
    std::string veltNr;
    int minutes;
  };
  struct Before {
    bool operator()(const Entry& a, const Entry& b) const;
  };
  using Held = std::set<Entry, Before>;
  bool add(const ResolvedQSO& r, uint64_t position, bool later);
  Held::iterator runStart(Held::iterator it) const;
  Held::iterator runEnd(Held::iterator it) const;
  // Adds (sign 1) or takes back (-1) the conversations from the one starting at first to the one
  // ending at last.
  void account(Held::iterator first, Held::iterator last, int sign);
  Held held_;
  struct Band {
    int minutes = 0;
    int conversations = 0;
  };
  std::map<std::string, Band> bands_;  // by band as logged
  int total_ = 0, conversations_ = 0, long_ = 0;
};

struct GeneratePalaverApplicationInput : ApplicantInput {
  std::string Band;
};
void from_json(const nlohmann::json& j, GeneratePalaverApplicationInput& in);

struct GeneratePalaverApplicationResult {
  bool Success = false;
  std::string Message;
  std::string FilePath;
  int QSOCount = 0;
  int TotalMinutes = 0;
  int LongQSOCount = 0;
};
void to_json(nlohmann::json& j, const GeneratePalaverApplicationResult& r);

GeneratePalaverApplicationResult GeneratePalaverApplication(const GeneratePalaverApplicationInput& in,
                                                            model::QSORange qsos,
                                                            const membership::MemberDB* db,
                                                            const std::filesystem::path& folder,
                                                            Clock::time_point now);

}  // namespace velt::awards
