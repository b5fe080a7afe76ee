// The award progress rows from the award engine's results: thirteen award rows with their
// level ladders, the three-key award's counts and the monthly VAUNT counts, plus the shared
// members map of a roster and the award-roster levels in the engine's form.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "awardengine/award_types.h"
#include "awardengine/awards.h"
#include "awardengine/contest.h"
#include "model/qso.h"
#include "sprints/calendar.h"

namespace velt::membership {
class MemberDB;
}
namespace velt::roster {
struct AllRosters;
}

namespace velt::awardengine {

// One band of an award row, or the row's all-band totals (band "ALL").
struct BandProgress {
  std::string Band;
  int64_t Progress = 0;
  int64_t Target = 0;
  int QualifiedLevel = 0;
  int AwardedLevel = 0;
  int NextLevel = 0;
  int64_t NextRequired = 0;
  int64_t Remaining = 0;
  bool IsNew = false;
  bool operator==(const BandProgress&) const = default;
};
nlohmann::ordered_json ToJSON(const BandProgress& b);

struct AwardProgress {
  std::string Award;  // display name
  std::string Key;
  std::vector<BandProgress> Bands;  // per-band endorsements; null in JSON while empty
  BandProgress Overall;
  int64_t BaseUnit = 0;
  std::vector<std::string> MissingStates;  // WAS rows only; left out of JSON when empty
};
nlohmann::ordered_json ToJSON(const AwardProgress& a);

struct QVRProgressData {
  int SKCount = 0;
  int BugCount = 0;
  int SSCount = 0;
  int UniqueCount = 0;
  int Target = 100;
  int UniqueTarget = 300;
  bool Qualified = false;
  int AwardedLevel = 0;
  bool operator==(const QVRProgressData&) const = default;
};
nlohmann::ordered_json ToJSON(const QVRProgressData& q);

struct VAUNTMonth {
  std::string Name;  // "January"
  int Year = 0;
  int Count = 0;
  bool operator==(const VAUNTMonth&) const = default;
};
struct VAUNTProgressData {
  std::vector<VAUNTMonth> Months;
};
nlohmann::ordered_json ToJSON(const VAUNTProgressData& v);

// The engine's members map of a roster with its look-ups (MemberIndex), built once per
// MemberDB and shared: a different MemberDB (a new roster load) builds a new map; the old map
// stays valid for its holders. A caller that asks while another builds waits for that build.
class MemberMapCache {
 public:
  std::shared_ptr<const Members> get(const std::shared_ptr<const membership::MemberDB>& db);
  std::shared_ptr<const MemberIndex> index(const std::shared_ptr<const membership::MemberDB>& db);
  // Builds them now for db, off the path of the panel that will need them (nothing when built).
  void prepare(const std::shared_ptr<const membership::MemberDB>& db) { (void)index(db); }

 private:
  std::mutex mu_;
  std::shared_ptr<const membership::MemberDB> for_;
  std::shared_ptr<const MemberIndex> index_;
};

// The fourteen level maps of the engine from the award-roster cache (absent: all empty).
Rosters rostersToSkimmer(const roster::AllRosters* rosters);

// Points needed for prefix level n: n x 500,000 + 1 up to 10, then 5,000,001 + 2,500,000 for
// every five levels above 10.
int64_t prefixRequired(int n);

// The states of the 50 that no QSO of the bucket has, ascending.
std::vector<std::string> missingWASStates(std::span<const ProcessedQSO> bucket);

// The thirteen rows, in their fixed order, with Bands left empty. Awarded levels come from the
// roster cache by the operator's plain number or call; 0 without a cache or an entry.
std::vector<AwardProgress> buildProgressFromSkimmerAwards(const AwardResults& results, const Member& op,
                                                          const roster::AllRosters* rosters);
QVRProgressData buildQVRData(const AwardResults& results, const Member& op, const roster::AllRosters* rosters);
// The same from the buckets as positions in the processed list (ExtractAwardPicks).
std::vector<AwardProgress> buildProgressFromSkimmerAwards(const AwardPicks& picks,
                                                          std::span<const ProcessedQSO> processed, const Member& op,
                                                          const roster::AllRosters* rosters);
QVRProgressData buildQVRData(const AwardPicks& picks, std::span<const ProcessedQSO> processed, const Member& op,
                             const roster::AllRosters* rosters);
// The counts of the buckets as positions in the processed list.
AwardCounts CountAwardPicks(const AwardPicks& picks, std::span<const ProcessedQSO> processed);
// The same from the buckets' counts (CountAwardPicks, CountAwardMarks).
std::vector<AwardProgress> buildProgressFromCounts(const AwardCounts& counts, const Member& op,
                                                   const roster::AllRosters* rosters);
QVRProgressData buildQVRData(const AwardCounts& counts, const Member& op, const roster::AllRosters* rosters);
// The VAUNT counts of now's month and the month before, from the award log's QSOs.
VAUNTProgressData buildVAUNTData(model::QSORange qsos, sprints::Instant now);
// The same from the two months' counts.
VAUNTProgressData buildVAUNTData(int current, int previous, sprints::Instant now);

}  // namespace velt::awardengine
