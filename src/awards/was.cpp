/*
 * Works out which states an operator has worked, per band and for four award variants, and builds
 * the application for one of them. Status runs reduce the eligible QSOs to small records, then
 * count each pair of variant and band as its own pool job. WASCountTally keeps the same counts
 * incrementally, using the same state and level tests. Applications take another path and pick the
 * lowest log index per state, not the first QSO met. The variant order WAS, WASC, WAST, WASS is
 * shared by the jobs, the result maps and the tally, and must stay the same in all three.
 */
#include "awards/was.h"

#include <array>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "awards/tables.h"
#include "model/fields.h"
#include "model/member_numbers.h"
#include "util/json_writer.h"

namespace velt::awards {

using membership::Member;
using membership::MemberDB;

void WriteJSON(util::JSONWriter& w, const WASAwardStatusResult& r) {
  w.BeginObject();
  w.Field("success", r.Success);
  w.Field("message", r.Message);
  w.Key("was");
  WriteJSON(w, r.WAS);
  w.Key("wasc");
  WriteJSON(w, r.WASC);
  w.Key("wass");
  WriteJSON(w, r.WASS);
  w.Key("wast");
  WriteJSON(w, r.WAST);
  w.EndObject();
}

void from_json(const nlohmann::json& j, GenerateWASApplicationInput& in) {
  static_cast<ApplicantInput&>(in) = readApplicant(j);
  in.AwardType = requestText(j, "awardType");
  in.Band = requestText(j, "band");
}

void to_json(nlohmann::json& j, const GenerateWASApplicationResult& r) {
  j = nlohmann::json{{"success", r.Success}, {"message", r.Message}};
  if (!r.FilePath.empty()) j["filePath"] = r.FilePath;
  j["stateCount"] = r.StateCount;
}

namespace {
OptDate startOf(std::string_view key) { return model::DateFromSysDays(*AwardStartDates.find(key)); }
}  // namespace

const WASVariantConfig kWASC{startOf("WASC"), &Member::KestDate};
const WASVariantConfig kWAST{startOf("WAST"), &Member::OsprDate};
const WASVariantConfig kWASS{startOf("WASS"), &Member::FalDate};

namespace {

// The two pointers lead to data held elsewhere, so a list must not outlive the log and members it
// was built from. State and band are stored as indexes so that the many counting passes over the
// list compare integers, not text.
struct WASLite {
  const model::QSO* qso = nullptr;
  const Member* member = nullptr;
  std::string veltNr;
  uint8_t state = 0;  // position in ValidUSStates
  uint8_t band = 0;   // awardBandIndex of the QSO's band
};

// The state an eligible QSO of the member m counts for: its place in ValidUSStates, or null.
const std::string_view* countedState(const model::QSO& q, const Member* m) {
  return ValidUSStates.find(wasStateWithFallback(q.State, m));
}

// The member held the variant's level on the QSO date, on or after the variant's start.
bool heldLevel(const model::QSO& q, const Member* m, const WASVariantConfig& cfg) {
  const OptDate& d = q.Date;
  if (d < cfg.startDate || !m) return false;
  const OptDate& level = m->*cfg.memberDateField;
  // A QSO on the very day the level was reached counts; without a level date none does.
  return level && !(d < level);
}

// Moves the numbers out of a list of its own, copies them out of a shared (const) one.
template <class Eligible>
std::vector<WASLite> buildWASLite(Eligible&& eligible) {
  std::vector<WASLite> out;
  for (auto&& e : eligible) {
    const std::string_view* state = countedState(*e.qso, e.member);
    // Dropping these here lets countStates index its array by state without a range check.
    if (!state) continue;
    out.push_back(WASLite{e.qso, e.member, std::move(e.veltNr), static_cast<uint8_t>(state - ValidUSStates.begin()),
                          awardBandIndex(qsoBandKey(*e.qso))});
  }
  return out;
}

bool heldLevel(const WASLite& e, const WASVariantConfig& cfg) { return heldLevel(*e.qso, e.member, cfg); }

// The first QSO of each state, in the order the states were first worked. Once every state has
// one, the rest of the list can add nothing.
AwardBand countStates(const std::vector<WASLite>& list, uint8_t band, const WASVariantConfig* cfg) {
  // first tells whether a state is already taken, and order keeps the sequence in which states
  // were filled; its size is the progress.
  std::array<const WASLite*, ValidUSStates.size()> first{};
  std::vector<uint8_t> order;
  for (const WASLite& e : list) {
    if (order.size() == first.size()) break;
    if (first[e.state] || !bandIndexMatches(band, e.band)) continue;
    // A QSO that fails the level leaves the state open: if the first Ohio contact was with a
    // member below the level, a later one can still fill it.
    if (cfg && !heldLevel(e, *cfg)) continue;
    first[e.state] = &e;
    order.push_back(e.state);
  }
  AwardBand b{static_cast<int>(order.size()), 50, order.size() >= 50, {}};
  // The full QSO data is built only now, for at most one QSO per state rather than for every entry
  // of the list.
  for (const uint8_t k : order) {
    const WASLite& e = *first[k];
    AwardQSOData d = makeAwardQSOData(*e.qso, awardIdentity(*e.qso, e.member, e.veltNr));
    d.State = ValidUSStates.items[k];
    b.QSOs.push_back(std::move(d));
  }
  return b;
}

// Keeps the row of the smallest log index per state; a negative index counts as the largest.
void keepRow(std::map<std::string, ApplicationQSO>& rows, const MemberDB* db, const model::QSO& q,
             const std::string& state) {
  auto it = rows.find(state);
  if (it != rows.end()) {
    const int stored = it->second.Index;
    // With 12 stored, index 7 replaces it and 20 does not; with -1 stored, any index from 0 up
    // replaces it. On a tie the row already there stays.
    if (q.OriginalIndex < 0 || (stored >= 0 && q.OriginalIndex >= stored)) return;
  }
  ApplicationQSO row = qsoToApplicationQSO(db, q, q.OriginalIndex, true);
  row.State = state;
  rows[state] = std::move(row);
}

std::vector<ApplicationQSO> byState(std::map<std::string, ApplicationQSO>&& rows) {
  std::vector<ApplicationQSO> out;
  out.reserve(rows.size());
  for (auto& [k, r] : rows) out.push_back(std::move(r));  // the map runs in state order
  return out;
}

std::vector<ApplicationQSO> variantQSOs(model::QSORange qsos, const MemberDB* db, std::string_view band,
                                        std::string_view own, const WASVariantConfig& cfg) {
  std::map<std::string, ApplicationQSO> rows;
  for (const auto& e : awardEligibleQSOs(qsos, db, own)) {
    const OptDate& d = e.qso->Date;
    if (d < cfg.startDate || !e.member) continue;
    if (!bandMatches(band, qsoBandKey(*e.qso))) continue;
    const OptDate& level = e.member->*cfg.memberDateField;
    if (!level || d < level) continue;
    const std::string state = wasStateWithFallbackApp(e.qso->State, e.member);
    if (!ValidUSStates.contains(state)) continue;
    keepRow(rows, db, *e.qso, state);
  }
  return byState(std::move(rows));
}

}  // namespace

namespace {

// The flat arrays below are laid out as variant * kWASBands + band, so division gives the variant
// and the remainder the band: slot 2 * kWASBands + 1 is WAST on the second band. kVariants must
// keep the order of the maps in putBands.
constexpr size_t kWASBands = AwardBandsWithAll.size();
// WAS (no level asked), WASC, WAST, WASS.
const std::array<const WASVariantConfig*, 4> kVariants{nullptr, &kWASC, &kWAST, &kWASS};

// The bands of the four variants, by variant then band position, into r.
void putBands(WASAwardStatusResult& r, std::array<AwardBand, 4 * kWASBands>&& out) {
  std::array<BandMap*, 4> maps{&r.WAS, &r.WASC, &r.WAST, &r.WASS};
  for (size_t i = 0; i < out.size(); ++i)
    (*maps[i / kWASBands])[std::string(AwardBandsWithAll[i % kWASBands])] = std::move(out[i]);
  r.Message = "WAS award status calculated successfully";
}

WASAwardStatusResult wasStatus(const std::vector<WASLite>& list, bool noQSOs, TaskPool& pool) {
  WASAwardStatusResult r;
  r.Success = true;
  // An empty log returns no bands at all, while a log with no eligible QSO returns every band at
  // 0.
  if (noQSOs) {
    r.Message = "No QSOs loaded";
    return r;
  }
  std::array<AwardBand, 4 * kWASBands> out{};
  // Each job writes only its own slot and just reads the shared list, so no lock is needed. The
  // captured locals stay valid because RunAll returns only after the last job.
  pool.RunAll(out.size(), [&](size_t i) {
    out[i] = countStates(list, static_cast<uint8_t>(i % kWASBands), kVariants[i / kWASBands]);
  });
  putBands(r, std::move(out));
  return r;
}

}  // namespace

WASAwardStatusResult GetWASAwardStatus(model::QSORange qsos, const MemberDB* db, std::string_view velt,
                                       TaskPool& pool) {
  if (qsos.empty()) return wasStatus({}, true, pool);
  return wasStatus(buildWASLite(awardEligibleQSOs(qsos, db, model::ParseVELTNumber(velt), pool)), false, pool);
}

WASAwardStatusResult GetWASAwardStatusFromBasis(const AwardLogBasis& basis, TaskPool& pool) {
  if (basis.resolved.empty()) return wasStatus({}, true, pool);
  return wasStatus(buildWASLite(basis.eligible), false, pool);
}

// State, band and levels are worked out anew from r on removal too, so Remove cancels an earlier
// Add only if r still gives the same answers.
void WASCountTally::change(const ResolvedQSO& r, bool add) {
  if (!eligible(r)) return;
  const std::string_view* state = countedState(*r.qso, r.member);
  if (!state) return;
  const auto place = static_cast<uint32_t>(state - ValidUSStates.begin());
  const uint8_t band = awardBandIndex(qsoBandKey(*r.qso));
  // One QSO may count for several variants: with the first two levels held and the third not, v 0,
  // 1 and 2 change and 3 is skipped.
  for (size_t v = 0; v < kVariants.size(); ++v) {
    if (kVariants[v] && !heldLevel(*r.qso, r.member, *kVariants[v])) continue;
    tally_.Change(v, band, place, add);
  }
}

WASAwardStatusResult WASCountTally::Counts() const {
  WASAwardStatusResult r;
  r.Success = true;
  std::array<AwardBand, 4 * kWASBands> out{};
  for (size_t i = 0; i < out.size(); ++i) {
    const int n = tally_.Distinct(i / kWASBands, static_cast<uint8_t>(i % kWASBands));
    out[i] = AwardBand{n, 50, n >= 50, {}};
  }
  putBands(r, std::move(out));
  return r;
}

std::vector<ApplicationQSO> getQualifyingWASQSOs(model::QSORange qsos, const MemberDB* db,
                                                 std::string_view band, std::string_view own) {
  // Plain WAS adds no start date or level test of its own, so every eligible QSO with a valid
  // state on the band competes for its state's row.
  std::map<std::string, ApplicationQSO> rows;
  for (const auto& e : awardEligibleQSOs(qsos, db, own)) {
    const std::string state = wasStateWithFallback(e.qso->State, e.member);
    if (!ValidUSStates.contains(state)) continue;
    if (!bandMatches(band, qsoBandKey(*e.qso))) continue;
    keepRow(rows, db, *e.qso, state);
  }
  return byState(std::move(rows));
}

std::vector<ApplicationQSO> getQualifyingWASCQSOs(model::QSORange qsos, const MemberDB* db,
                                                  std::string_view band, std::string_view own) {
  return variantQSOs(qsos, db, band, own, kWASC);
}
std::vector<ApplicationQSO> getQualifyingWASTQSOs(model::QSORange qsos, const MemberDB* db,
                                                  std::string_view band, std::string_view own) {
  return variantQSOs(qsos, db, band, own, kWAST);
}
std::vector<ApplicationQSO> getQualifyingWASSQSOs(model::QSORange qsos, const MemberDB* db,
                                                  std::string_view band, std::string_view own) {
  return variantQSOs(qsos, db, band, own, kWASS);
}

namespace {
constexpr FixedTable<WASQualifier, 4> kWASQualifiers{{{
    {"WAS", &getQualifyingWASQSOs},
    {"WASC", &getQualifyingWASCQSOs},
    {"WAST", &getQualifyingWASTQSOs},
    {"WASS", &getQualifyingWASSQSOs},
}}};
}  // namespace

// Null for an unknown type, which GenerateWASApplication turns into its own message. The pointer
// leads into a constant table and stays valid.
const WASQualifier* wasQualifier(std::string_view awardType) { return kWASQualifiers.find(awardType); }

GenerateWASApplicationResult GenerateWASApplication(const GenerateWASApplicationInput& in,
                                                    model::QSORange qsos, const MemberDB* db,
                                                    const std::filesystem::path& folder, Clock::time_point now) {
  GenerateWASApplicationResult r;
  // Type, band and rows are checked in this order before anything is written; each early return
  // leaves Success false and FilePath empty.
  const WASQualifier* select = wasQualifier(in.AwardType);
  if (!select) {
    r.Message = fmt::format("Invalid award type: {}", in.AwardType);
    return r;
  }
  const auto band = applicationBand(in.Band);
  if (!band) {
    r.Message = fmt::format("Invalid band: {}", in.Band);
    return r;
  }
  const std::vector<ApplicationQSO> rows = (*select)(qsos, db, *band, model::ParseVELTNumber(in.VELT));
  if (rows.empty()) {
    r.Message = "No qualifying QSOs found for this award/band combination";
    return r;
  }
  ApplicationOperator op = applicantOperator(in);
  // This calls the overload that takes the operator and the rows, not this function again; a
  // failure there carries its text in error().
  auto written = GenerateWASApplication(op, in.AwardType, *band, rows, folder, now);
  if (!written) {
    r.Message = "Failed to generate application: " + written.error();
    return r;
  }
  r.Success = true;
  r.Message = fmt::format("Application generated successfully with {} states", rows.size());
  r.FilePath = *written;
  // The selections give one row per state, so the row count is the state count.
  r.StateCount = static_cast<int>(rows.size());
  return r;
}

}  // namespace velt::awards
