/*
 * Scores a log by call prefix: under a prefix the highest member number worked counts, and a
 * band's points are the sum over its prefixes. Three routes reach those numbers: a pass over the
 * log, the same pass over a basis whose prefix pieces are worked out beforehand, and a running
 * tally fed QSO by QSO. They share prefixOfPiece, numberValue and sumBand, which keeps their
 * results in step. The application route picks the QSO behind each prefix's score and passes the
 * rows on to be written as a file.
 */
#include "awards/prefix_award.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "awards/prefix.h"
#include "awards/request_json.h"
#include "awards/tables.h"
#include "membership/member_service.h"
#include "model/fields.h"
#include "util/json_writer.h"

namespace velt::awards {

void WriteJSON(util::JSONWriter& w, const PrefixAwardStatusResult& r) {
  w.BeginObject();
  w.Field("success", r.Success);
  w.Field("message", r.Message);
  w.Key("prefix");
  WriteJSON(w, r.Prefix);
  w.EndObject();
}

// Assigning through the base reference fills the applicant part as a whole and leaves Band alone,
// so Band is read separately. Its text is not checked here; GeneratePrefixApplication rejects a
// bad band.
void from_json(const nlohmann::json& j, GeneratePrefixApplicationInput& in) {
  static_cast<ApplicantInput&>(in) = readApplicant(j);
  in.Band = requestText(j, "band");
}

void to_json(nlohmann::json& j, const GeneratePrefixApplicationResult& r) {
  j = nlohmann::json{{"success", r.Success},
                     {"message", r.Message},
                     {"filePath", r.FilePath},
                     {"prefixCount", r.PrefixCount},
                     {"totalPoints", r.TotalPoints}};
}

namespace {

// A bare member number as an integer; 0 when it does not fit.
int64_t numberValue(std::string_view n) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(n.data(), n.data() + n.size(), v);
  // The number must take up the whole text: "123C" stops at the C and gives 0, as does an empty
  // text. A value of 0 adds no points.
  return ec == std::errc() && p == n.data() + n.size() ? v : 0;
}

// Worked out on first use and then kept, with the thread-safe initialisation C++ gives function
// statics. The result of find is dereferenced directly, so AwardStartDates has to keep a "Prefix"
// entry.
int32_t prefixStart() {
  static const int32_t start = dayNumber(model::DateFromSysDays(*AwardStartDates.find("Prefix")));
  return start;
}

// The "/" piece of the call at index, as qsoPrefix gives it.
std::optional<QSOPrefix> prefixOfPiece(const model::QSO& q, int16_t index) {
  if (index < 0) return std::nullopt;
  std::string_view call = q.Call;
  // Drops index pieces from the front. For "F/X1YZ/P" and index 1, "F/" goes and the text up to
  // the next slash is "X1YZ". The index must come from qsoPrefixPiece on the same call: with no
  // slash left, npos + 1 wraps to 0 and nothing is dropped.
  for (int16_t k = 0; k < index; ++k) call.remove_prefix(call.find('/') + 1);
  const std::string_view piece = call.substr(0, call.find('/'));
  return QSOPrefix{ExtractPrefix(piece), std::string(piece)};
}

}  // namespace

// Walks the pieces from the left and stops at the first one the roster ties to n. Giving an index
// lets a basis hold a small number in place of text, from which prefixOfPiece cuts the piece
// again.
int16_t qsoPrefixPiece(const membership::MemberDB* db, const model::QSO& q, std::string_view n) {
  if (!db || n.empty() || dayNumber(q.Date) < prefixStart()) return -1;
  std::string_view call = q.Call;
  for (int16_t index = 0;; ++index) {
    const size_t slash = call.find('/');
    const std::string_view piece = call.substr(0, slash);
    // A blank piece, as between two slashes, is not looked up but still takes up an index, because
    // prefixOfPiece counts slashes the same way.
    if (!model::TrimView(piece).empty() && !membership::VELTForCallSegment(db, piece, n).empty()) return index;
    // The INT16_MAX test ends the search before ++index could leave the range of int16_t.
    if (slash == std::string_view::npos || index == INT16_MAX) return -1;
    call.remove_prefix(slash + 1);
  }
}

std::optional<QSOPrefix> qsoPrefix(const membership::MemberDB* db, const model::QSO& q, std::string_view n) {
  return prefixOfPiece(q, qsoPrefixPiece(db, q, n));
}

namespace {

// A band whose prefixes' highest numbers add up to sum.
AwardBand sumBand(int64_t sum) {
  // The sum has 64 bits and the band takes an int, so a sum above INT32_MAX shows as INT32_MAX.
  return AwardBand{static_cast<int>(std::min<int64_t>(sum, INT32_MAX)), 0, sum > 0, {}};
}

// The position alone decides which band name a result is filed under, so out must follow the order
// of AwardBandsWithAll.
void putBands(PrefixAwardStatusResult& r, std::array<AwardBand, AwardBandsWithAll.size()>&& out) {
  for (size_t i = 0; i < out.size(); ++i) r.Prefix[std::string(AwardBandsWithAll[i])] = std::move(out[i]);
  r.Message = "Prefix award status calculated successfully";
}

// basis: the basis the eligible list comes from, whose prefix pieces are worked out already.
PrefixAwardStatusResult prefixStatus(std::span<const EligibleQSO> eligible, bool noQSOs,
                                     const membership::MemberDB* db, TaskPool& pool,
                                     const AwardLogBasis* basis = nullptr) {
  PrefixAwardStatusResult r;
  r.Success = true;
  // An empty log succeeds with its own message and an empty Prefix map. A log without eligible
  // QSOs goes on instead and gets a zero entry per band.
  if (noQSOs) {
    r.Message = "No QSOs loaded";
    return r;
  }
  struct Lite {
    uint32_t prefix;  // dense index
    int64_t veltInt;
    uint8_t band;
  };
  std::vector<Lite> lite;
  std::unordered_map<std::string, uint32_t> prefixes;
  for (const auto& e : eligible) {
    // With a basis, e.pos leads to the resolved entry of the same QSO and the roster search is
    // skipped.
    auto p = basis ? prefixOfPiece(*e.qso, basis->resolved[e.pos].prefixPiece) : qsoPrefix(db, *e.qso, e.veltNr);
    if (!p) continue;
    // The size is taken before the insertion, so new prefixes are numbered 0, 1, 2 and so on, and
    // a known one keeps its number. The tasks below can then index a vector in place of hashing
    // text.
    auto [it, added] = prefixes.try_emplace(std::move(p->prefix), static_cast<uint32_t>(prefixes.size()));
    lite.push_back(Lite{it->second, numberValue(e.veltNr), awardBandIndex(qsoBandKey(*e.qso))});
  }
  std::array<AwardBand, AwardBandsWithAll.size()> out{};
  // A task reads shared data and writes out[i] alone, so no lock is needed. RunAll has to return
  // after the last task, as the lambda refers to locals and putBands reads out next.
  pool.RunAll(out.size(), [&](size_t i) {
    const auto band = static_cast<uint8_t>(i);
    std::vector<int64_t> best(prefixes.size(), 0);
    // With 120 and 4500 under one prefix and 300 under another, best ends as 4500 and 300, and the
    // band gets 4800.
    for (const Lite& l : lite)
      if (bandIndexMatches(band, l.band) && l.veltInt > best[l.prefix]) best[l.prefix] = l.veltInt;
    int64_t sum = 0;
    for (int64_t b : best) sum += b;
    out[i] = sumBand(sum);
  });
  putBands(r, std::move(out));
  return r;
}

}  // namespace

PrefixAwardStatusResult GetPrefixAwardStatus(model::QSORange qsos, const membership::MemberDB* db,
                                             std::string_view velt, TaskPool& pool) {
  if (qsos.empty()) return prefixStatus({}, true, db, pool);
  return prefixStatus(awardEligibleQSOs(qsos, db, velt, pool), false, db, pool);
}

PrefixAwardStatusResult GetPrefixAwardStatusFromBasis(const AwardLogBasis& basis,
                                                      const membership::MemberDB* db, TaskPool& pool) {
  // Emptiness is judged on resolved, not on eligible, so a log whose QSOs are all ineligible is
  // not reported as having none loaded.
  return prefixStatus(basis.eligible, basis.resolved.empty(), db, pool, &basis);
}

// Adding and removing derive their keys here in the same way. A QSO must therefore be removed with
// the call, band, number and prefix piece it was added with.
void PrefixCountTally::change(const ResolvedQSO& r, bool add) {
  if (!eligible(r)) return;
  const auto p = prefixOfPiece(*r.qso, r.prefixPiece);
  if (!p) return;
  const uint32_t prefix = prefixes_(p->prefix);
  const int64_t value = numberValue(r.veltNr);
  count(0, prefix, value, add);
  // Position 0 covers all bands and was counted above; counting a QSO of band index 0 again would
  // double its entry.
  if (const uint8_t band = awardBandIndex(qsoBandKey(*r.qso)); band != 0) count(band, prefix, value, add);
}

// Moves the band's sum by the change in this prefix's highest value, so no other prefix has to be
// visited.
void PrefixCountTally::count(size_t band, uint32_t prefix, int64_t value, bool add) {
  auto& perPrefix = values_[band];
  if (prefix >= perPrefix.size()) perPrefix.resize(prefix + 1);
  auto& v = perPrefix[prefix];
  auto highest = [&] { return v.empty() ? int64_t{0} : std::max<int64_t>(0, v.back().first); };
  const int64_t before = highest();
  const auto it = std::lower_bound(v.begin(), v.end(), value, [](const auto& e, int64_t x) { return e.first < x; });
  const bool found = it != v.end() && it->first == value;
  if (add) {
    if (found) ++it->second;
    else v.insert(it, {value, 1});
  } else {
    if (!found) throw std::logic_error("tally: a key removed that was never added");
    // The count keeps a value while several QSOs share it. With 120 held once and 4500 twice, the
    // first removal of 4500 leaves the highest as it is; the second erases the pair, the highest
    // falls to 120 and the sum drops by 4380.
    if (--it->second == 0) v.erase(it);
  }
  sums_[band] += highest() - before;
}

PrefixAwardStatusResult PrefixCountTally::Counts() const {
  PrefixAwardStatusResult r;
  r.Success = true;
  std::array<AwardBand, kBands> out{};
  for (size_t i = 0; i < out.size(); ++i) out[i] = sumBand(sums_[i]);
  putBands(r, std::move(out));
  return r;
}

QualifyingPrefixQSOs getQualifyingPrefixQSOs(model::QSORange qsos, const membership::MemberDB* db,
                                             std::string_view band, std::string_view velt) {
  QualifyingPrefixQSOs out;
  std::unordered_map<std::string, size_t> byPrefix;
  for (const auto& e : awardEligibleQSOs(qsos, db, velt)) {
    const model::QSO& q = *e.qso;
    auto p = qsoPrefix(db, q, e.veltNr);
    if (!p) continue;
    if (band != "ALL" && qsoBandKey(q) != band) continue;
    PrefixApplicationQSO row{q.Date,      model::FormatTime(q.TimeOn),
                             p->callPiece, e.veltNr,
                             q.Name.empty() && e.member ? e.member->Name : q.Name.str(),
                             p->prefix,    q.Band.str(),
                             numberValue(e.veltNr)};
    auto [it, added] = byPrefix.try_emplace(p->prefix, out.rows.size());
    // byPrefix holds positions, which stay right when rows reallocates. A higher number replaces
    // the row in place, so rows keep the order in which prefixes first turn up; on equal points
    // the earlier QSO stays.
    if (added) out.rows.push_back(std::move(row));
    else if (row.Points > out.rows[it->second].Points) out.rows[it->second] = std::move(row);
  }
  // Summed at the end because rows may have been replaced on the way. This total keeps its 64
  // bits, without the cap of sumBand.
  for (const auto& r : out.rows) out.total += r.Points;
  return out;
}

// Checks the band, selects the rows and writes the file, in that order. A step that fails returns
// its message with Success false, the counts at 0 and no path.
GeneratePrefixApplicationResult GeneratePrefixApplication(const GeneratePrefixApplicationInput& in,
                                                          model::QSORange qsos,
                                                          const membership::MemberDB* db,
                                                          const std::filesystem::path& folder, Clock::time_point now) {
  GeneratePrefixApplicationResult r;
  const auto band = applicationBand(in.Band);
  if (!band) {
    r.Message = fmt::format("Invalid band: {}", in.Band);
    return r;
  }
  const auto sel = getQualifyingPrefixQSOs(qsos, db, *band, in.VELT);
  if (sel.rows.empty()) {
    r.Message = "No qualifying QSOs found for this band";
    return r;
  }
  ApplicationOperator op = applicantOperator(in);
  auto written = GeneratePrefixApplication(op, *band, sel.total, sel.rows, folder, now);
  if (!written) {
    r.Message = "Failed to generate application: " + written.error();
    return r;
  }
  r.Success = true;
  r.Message = fmt::format("Application generated successfully with {} prefixes, {} total points", sel.rows.size(),
                          sel.total);
  r.FilePath = *written;
  r.PrefixCount = static_cast<int>(sel.rows.size());
  r.TotalPoints = sel.total;
  return r;
}

}  // namespace velt::awards
