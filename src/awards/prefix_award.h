// The Prefix award: for every call prefix worked with a member, the highest member number
// worked under it scores; the total is the sum per band and over all bands.
#pragma once

#include "model/qso_list.h"

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "awards/basis.h"
#include "awards/request_json.h"
#include "awards/tally.h"
#include "awards/task_pool.h"

namespace velt::awards {

struct PrefixAwardStatusResult {
  bool Success = false;
  std::string Message;
  BandMap Prefix;  // progress = the points total, target 0, no QSO list
};
void WriteJSON(util::JSONWriter& w, const PrefixAwardStatusResult& r);

PrefixAwardStatusResult GetPrefixAwardStatus(model::QSORange qsos, const membership::MemberDB* db,
                                             std::string_view velt, TaskPool& pool = AwardPool());
// The same over a basis worked out for the operator with db.
PrefixAwardStatusResult GetPrefixAwardStatusFromBasis(const AwardLogBasis& basis,
                                                      const membership::MemberDB* db, TaskPool& pool = AwardPool());

// The prefix counts of one operator kept while QSOs come and go, as the WAS count tally keeps
// the WAS counts: Counts gives what GetPrefixAwardStatusFromBasis gives for the QSOs added and
// not removed, when there is at least one.
class PrefixCountTally : public OperatorTally {
 public:
  using OperatorTally::OperatorTally;
  void Add(const ResolvedQSO& r) { change(r, true); }
  void Remove(const ResolvedQSO& r) { change(r, false); }
  PrefixAwardStatusResult Counts() const;

 private:
  static constexpr size_t kBands = AwardBandsWithAll.size();
  void change(const ResolvedQSO& r, bool add);
  void count(size_t band, uint32_t prefix, int64_t value, bool add);
  DenseKeys<std::string> prefixes_;
  // Per band position and prefix, the number values of the members worked with it and how many
  // QSOs each, in value order; a band's sum is the sum of each prefix's highest value.
  std::array<std::vector<std::vector<std::pair<int64_t, uint32_t>>>, kBands> values_;
  std::array<int64_t, kBands> sums_{};
};

// The prefix of a member QSO: from the first "/" piece of the call that belongs to member
// number n, on or after the Prefix start date; none without a roster.
struct QSOPrefix {
  std::string prefix;
  std::string callPiece;
};
std::optional<QSOPrefix> qsoPrefix(const membership::MemberDB* db, const model::QSO& q, std::string_view n);
// Which "/" piece of the call that is (0 for the first), -1 when none.
int16_t qsoPrefixPiece(const membership::MemberDB* db, const model::QSO& q, std::string_view n);

struct GeneratePrefixApplicationInput : ApplicantInput {
  std::string Band;
};
void from_json(const nlohmann::json& j, GeneratePrefixApplicationInput& in);

struct GeneratePrefixApplicationResult {
  bool Success = false;
  std::string Message;
  std::string FilePath;  // always in the reply, empty on failure
  int PrefixCount = 0;
  int64_t TotalPoints = 0;
};
void to_json(nlohmann::json& j, const GeneratePrefixApplicationResult& r);

struct QualifyingPrefixQSOs {
  std::vector<PrefixApplicationQSO> rows;  // one per prefix, the highest member number
  int64_t total = 0;
};
QualifyingPrefixQSOs getQualifyingPrefixQSOs(model::QSORange qsos, const membership::MemberDB* db,
                                             std::string_view band, std::string_view velt);

GeneratePrefixApplicationResult GeneratePrefixApplication(const GeneratePrefixApplicationInput& in,
                                                          model::QSORange qsos,
                                                          const membership::MemberDB* db,
                                                          const std::filesystem::path& folder, Clock::time_point now);

}  // namespace velt::awards
