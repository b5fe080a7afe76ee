// The common ground of every award computation: which log the awards read, the operator's own
// number and roster dates, the rules for which member QSOs can count at all, the identity shown
// for a worked member, the conversion of a QSO into an application row, and the two records in
// which every award status reports a band.
//
// Member numbers are keyed by their bare digits read with ParseVELTNumber: "1234Tx8" is member
// 1234 (never 12348).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "awards/application.h"
#include "awards/task_pool.h"
#include "membership/member_db.h"
#include "model/qso.h"

namespace velt::util {
class JSONWriter;
}

namespace velt::awards {

// One qualifying QSO as an award status shows it; every field a text.
struct AwardQSOData {
  std::string Date{};    // YYYY-MM-DD or empty
  std::string TimeOn{};  // HH:MM:SS or empty
  std::string Call{};
  std::string Name{};
  std::string VELT{};  // number with the level letter valid on the QSO date
  std::string Band{};  // as logged
  std::string State{};
  std::string QTH{};
};

// One band of one award status. QSOs: one per counted thing, in no defined order; null in JSON
// when empty.
struct AwardBand {
  int Progress = 0;
  int Target = 0;
  bool Achieved = false;
  std::vector<AwardQSOData> QSOs;
};
using BandMap = std::map<std::string, AwardBand>;

// The status replies are written straight into the reply text, each object's keys in byte
// order as the award windows have always received them.
void WriteJSON(util::JSONWriter& w, const AwardQSOData& d);
void WriteJSON(util::JSONWriter& w, const AwardBand& b);
void WriteJSON(util::JSONWriter& w, const BandMap& bands);

// ---- the award source log ----

// The absolute, cleaned form of a path; the lexically cleaned path when that fails.
std::string absForCompare(std::string_view path);
// Both non-empty and equal byte for byte in their absForCompare forms (no case folding, no
// resolution of links).
bool samePath(std::string_view a, std::string_view b);
// The log every award computation reads: the award log when one is loaded and it is not the
// open log's file, else the open log.
const model::LogFile& awardSourceLog(const model::LogFile* awardLog, const model::LogFile& open);
// The station call of that log (trimmed), else the settings' own call (trimmed).
std::string awardStationCall(const model::LogFile* awardLog, const model::LogFile& open, std::string_view myCallsign);

// ---- dates and identities ----

// "05 Mar 2019", "5 Mar 2019" (month in any case), "20190305", "2019-03-05", "03/05/2019",
// "3/5/2019"; anything else is not set.
OptDate parseMemberDateStr(std::string_view text);

struct OperatorAwardDates {
  std::string VELTNr;  // bare number
  OptDate JoinDate;
  OptDate KestDate;
  OptDate Tx8Date;
};
// The operator's roster dates; none without a roster, a number or a roster entry.
std::optional<OperatorAwardDates> resolveOperatorDates(const membership::MemberDB* db, std::string_view velt);

// The number followed by the level letter the member held on the date (S, T, C or none).
std::string calculateVELTSuffixForDate(std::string_view n, const OptDate& date, const membership::Member& member);

struct AwardIdentity {
  std::string VELT;
  std::string Name;
  std::string State;
};
// The logged number, name and upper-cased state; with a member, the number gets its level
// letter and empty name and state come from the roster; "DC" becomes "MD".
AwardIdentity awardIdentity(const model::QSO& qso, const membership::Member* member, std::string_view n);
AwardQSOData makeAwardQSOData(const model::QSO& qso, const AwardIdentity& id);
AwardQSOData makeAwardQSOData(const model::QSO& qso, AwardIdentity&& id);

// "YYYY-MM-DD" and "HH:MM:SS" as model::FormatDate and FormatTime write them (empty when
// unset), without a format parse per call: the statuses write one per listed QSO.
std::string awardDateText(const OptDate& d);
std::string awardTimeText(const std::optional<model::TimeOfDay>& t);

// The state counted for WAS: trimmed, upper-cased, "DC" as "MD"; the member's SPC when empty.
std::string wasStateWithFallback(std::string_view state, const membership::Member* member);
// The same, but the member's SPC also replaces a state that is not one of the fifty.
std::string wasStateWithFallbackApp(std::string_view state, const membership::Member* member);

// One application row from a QSO; with useRosterCall the member's roster call replaces the
// logged one.
ApplicationQSO qsoToApplicationQSO(const membership::MemberDB* db, const model::QSO& qso, int index,
                                   bool useRosterCall);
// Rows by date, then time on; equal rows by index, so the order never varies.
std::vector<ApplicationQSO> mapToApplicationQSOSlice(std::map<std::string, ApplicationQSO>&& rows);

// ---- eligibility ----

struct EligibleQSO {
  const model::QSO* qso = nullptr;
  const membership::Member* member = nullptr;  // null only without a roster
  std::string veltNr;                          // credited bare number
  size_t pos = 0;                              // position in the QSO list
};
// The member QSOs that can count for an award, in log order: mode "CW" in any case (not
// trimmed), not before the operator's join date, credited to a member other than the operator,
// the member in the roster (when there is one) and the QSO not before the member's join date.
// The roster look-ups run in chunks on the pool; the result is in log order all the same.
std::vector<EligibleQSO> awardEligibleQSOs(model::QSORange qsos, const membership::MemberDB* db,
                                           std::string_view velt, TaskPool& pool = AwardPool());

// The eligibility tests of awardEligibleQSOs for one operator, one QSO at a time.
class AwardEligibility {
 public:
  AwardEligibility(const membership::MemberDB* db, std::string_view velt);
  const std::string& Own() const { return own_; }  // the operator's bare number
  // The tests that come before the roster look-up: mode and the operator's join date.
  bool BeforeLookup(const model::QSO& q) const;
  // The tests of the credited number n and its roster member m (looked up when there is a roster).
  bool AfterLookup(const model::QSO& q, const std::string& n, const membership::Member* m) const;

 private:
  const membership::MemberDB* db_;
  std::string own_;
  OptDate ownJoin_;
};

// What every status of one operator reads of one log, worked out once when several statuses are
// computed together (the progress panel): each QSO resolved against the roster, and the
// operator's eligible QSOs taken from that. A status given a basis gives the same result as the
// status given the log itself.
// prefixPiece for a QSO whose piece was not worked out (it was not eligible).
inline constexpr int16_t kPrefixPieceUnknown = -2;
struct ResolvedQSO {
  const model::QSO* qso = nullptr;
  std::string veltNr;                          // membership::VELTFromQSO; empty when it credits nobody
  const membership::Member* member = nullptr;  // the roster member of veltNr; null without one
  // For an eligible QSO, qsoPrefixPiece: the "/" piece of the call the prefix award counts.
  int16_t prefixPiece = kPrefixPieceUnknown;
};
// Whether a QSO resolved against the tests' roster is one of the operator's eligible QSOs.
inline bool isEligible(const AwardEligibility& e, const ResolvedQSO& r) {
  return e.BeforeLookup(*r.qso) && e.AfterLookup(*r.qso, r.veltNr, r.member);
}
struct AwardLogBasis {
  std::vector<ResolvedQSO> resolved;  // by log position; the log is held by the caller
  std::vector<EligibleQSO> eligible;  // awardEligibleQSOs for the operator
};
AwardLogBasis awardLogBasis(model::QSORange qsos, const membership::MemberDB* db, std::string_view velt,
                            TaskPool& pool = AwardPool());
// The same, taking the number, member and prefix piece of each QSO whose known entry is set (the
// same record resolved against the same roster before) instead of looking them up again.
AwardLogBasis awardLogBasis(model::QSORange qsos, const membership::MemberDB* db, std::string_view velt,
                            std::span<const ResolvedQSO* const> known, TaskPool& pool = AwardPool());
// Only the resolved QSOs of that basis (each eligible one with its prefix piece), without the
// eligible list, for a caller that counts from them alone; a known entry was resolved for the
// same operator too, and is taken as it is.
std::vector<ResolvedQSO> resolveAwardLog(model::QSORange qsos, const membership::MemberDB* db, std::string_view velt,
                                         std::span<const ResolvedQSO* const> known, TaskPool& pool = AwardPool());

// ---- bands ----

// The band key a QSO counts under besides "ALL": NormalizeBand of its band.
std::string qsoBandKey(const model::QSO& q);
// Whether a QSO with that normalised band counts under the key.
inline bool bandMatches(std::string_view key, std::string_view normalizedBand) {
  return key == "ALL" || key == normalizedBand;
}
// A QSO's band as its position in AwardBandsWithAll: 1 to 11 for an award band, 0 for any other
// band (such a QSO counts under "ALL" alone). Key 0 ("ALL") matches every QSO.
uint8_t awardBandIndex(std::string_view normalizedBand);
inline bool bandIndexMatches(uint8_t key, uint8_t qsoBand) { return key == 0 || key == qsoBand; }

// Dates as day numbers for the counting loops; an unset date is before every day, as it is
// for the optional dates.
inline constexpr int32_t kNoDay = INT32_MIN;
int32_t dayNumber(const OptDate& d);

// "ALL", or a band of the eleven after NormalizeAwardBand; nothing otherwise.
std::optional<std::string> applicationBand(std::string_view band);

}  // namespace velt::awards
