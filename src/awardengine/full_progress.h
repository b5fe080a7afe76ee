// The award progress panel: the award rows with their per-band endorsements, the Tamarack
// tiers with the entities still missing, the goal list and the roster flags, assembled from
// the award status results the caller has computed over one stable award log.
#pragma once

#include "model/qso_list.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "awardengine/progress.h"
#include "awards/basis.h"
#include "awards/dx.h"
#include "awards/kof.h"
#include "awards/palaver.h"
#include "awards/prefix_award.h"
#include "awards/qrp.h"
#include "awards/tamarack.h"
#include "awards/was.h"

namespace velt::awardengine {

// One row of the band endorsement table.
struct EndorsementSpec {
  std::string_view Key;  // the award row it serves
  int64_t Target = 0;
  std::function<int(int64_t)> Level;
  std::function<int(int)> Next;
  std::function<int64_t(int)> Required;
  std::string_view RosterType;
  bool ByCall = false;  // roster keyed by call, else by member number
};
// The thirteen rows: C, T, S, WAS, WASC, WAST, WASS, PREFIX, DXC, DXQ, QRPx1, QRPx2, PV.
const std::vector<EndorsementSpec>& endorsementSpecs();

// Band to count.
using EndorsementCounts = std::map<std::string, int64_t, std::less<>>;

// Rows for the bands with a count above 0, highest band (6m) first; the awarded level is the
// roster entry's endorsement count for the band.
std::vector<BandProgress> buildBandProgress(const EndorsementSpec& spec, const EndorsementCounts& counts,
                                            std::string_view memberKey, const roster::AllRosters* rosters);

// The six status results the endorsements read, computed for one member over one log.
struct EndorsementStatuses {
  awards::KOFAwardStatusResult KOF;
  awards::WASAwardStatusResult WAS;
  awards::DXAwardStatusResult DX;
  awards::PrefixAwardStatusResult Prefix;
  awards::QRPAwardStatusResult QRP;
  awards::PalaverAwardStatusResult Palaver;
};
EndorsementCounts endorsementCounts(std::string_view key, const EndorsementStatuses& s);

// Sets Bands of each row whose key has an endorsement spec. number is the member's bare number,
// callKey the member's roster call upper-cased.
void attachBandEndorsements(std::vector<AwardProgress>& rows, const EndorsementStatuses& s, std::string_view number,
                            std::string_view callKey, const roster::AllRosters* rosters);

// The operator's DX entity for the DX status: the member's DX code, 291 when it is no number or 0.
int endorsementDXCC(std::string_view dxCode);

struct TamarackTierProgress {
  std::string Tier;
  int Progress = 0;
  int Target = 0;
  int ToGo = 0;
  bool Achieved = false;
  bool Awarded = false;
  std::string Band;  // Orange rows only
  bool operator==(const TamarackTierProgress&) const = default;
};
struct TamarackProgressData {
  std::vector<TamarackTierProgress> Tiers;
  std::vector<std::string> MissingEntities;
  int EntityTotal = 0;
};
nlohmann::ordered_json ToJSON(const TamarackProgressData& t);

std::vector<TamarackTierProgress> tamarackOrangeRows(const awards::TamarackAwardStatusResult& status,
                                                     const roster::AllRosters* rosters, std::string_view number);
// worked: the entities the status counts on all bands.
TamarackProgressData tamarackProgress(const awards::TamarackAwardStatusResult& status,
                                      std::span<const awards::TamarackEntity> worked,
                                      const roster::AllRosters* rosters, std::string_view number);

// The 14 codes followed when the settings hold no goal list.
const std::vector<std::string>& defaultProgressGoals();
// The stored list (even empty) when present, else the defaults.
std::vector<std::string> progressGoals(const std::optional<std::vector<std::string>>& stored);

struct FullAwardProgressResult {
  std::string Message;  // "Award progress calculated" or "No QSOs loaded"
  std::optional<std::vector<AwardProgress>> Awards;
  std::optional<QVRProgressData> QVR;
  std::optional<VAUNTProgressData> VAUNT;
  std::optional<TamarackProgressData> Tamarack;
  std::optional<std::vector<std::string>> Goals;
  bool RosterLoaded = false;
  bool RosterStale = false;
};
nlohmann::ordered_json ToJSON(const FullAwardProgressResult& r);
// The reply for an award source log without QSOs.
FullAwardProgressResult noQSOsProgress();

// For each position of now, the position in before of the same record (the same object, not
// an equal one), or kNewRecord for one taken as added: a record that moved may be taken as
// removed and added again, which costs its look-ups but changes no count.
inline constexpr uint32_t kNewRecord = UINT32_MAX;
std::vector<uint32_t> sameRecordPositions(model::QSORange before, model::QSORange now);

// The count tallies of the statuses the panel reads, over the records of one log.
struct StatusTallies {
  std::optional<awards::KOFCountTally> kof;
  std::optional<awards::WASCountTally> was;
  std::optional<awards::DXCountTally> dx;
  std::optional<awards::PrefixCountTally> prefix;
  std::optional<awards::QRPCountTally> qrp;
  std::optional<awards::TamarackCountTally> tamarack;
  std::optional<awards::PalaverCountTally> palaver;
};

// What a panel keeps for the next one: the member look-ups and the engine's marks of each
// record of the log it read. A record never changes while a list holds it (an edit makes a new
// one), so the next panel takes those of every record still in its log, made with the same
// members index, roster and operator, and works out only those of new records. A roster
// change makes them all new.
struct PanelMemo {
  std::shared_ptr<const model::QSOList> log;  // the records below, by position
  std::shared_ptr<const MemberIndex> index;   // the engine's look-ups (strict matching) used it
  std::vector<AwardProcessor::RowCredit> credits;
  std::vector<AwardMark> marks;  // the engine's marks of the records for this operator (call)
  std::string markedFor;
  std::shared_ptr<const membership::MemberDB> db;  // the roster look-ups used it
  std::vector<awards::ResolvedQSO> resolved;       // for the operator's number resolvedFor
  std::string resolvedFor;
  // The statuses' counts of those records (made with db), followed from panel to panel.
  StatusTallies tallies;
};

// What one panel reads. The QSO list is the award source log, held stable by the caller for
// the whole computation, so every part of the panel comes from the same log.
struct FullAwardProgressInput {
  model::QSORange qsos;
  // The list qsos reads, and what the last panel kept: given both, the panel takes the look-ups
  // it can from memo and leaves its own there for the next.
  std::shared_ptr<const model::QSOList> log;
  PanelMemo* memo = nullptr;
  std::shared_ptr<const membership::MemberDB> db;  // may be null
  MemberMapCache* members = nullptr;               // the shared members map of db
  const roster::AllRosters* rosters = nullptr;     // the award-roster cache, may be null
  bool rosterStale = false;                        // the cache is older than seven days
  std::string stationCall;
  std::optional<std::vector<std::string>> storedGoals;  // the settings' goal list, when present
  sprints::Instant now{};
  std::optional<VAUNTProgressData> vaunt;  // the VAUNT months, when the caller has them counted
};
// The engine rows, QVR and VAUNT data (strict member matching), the band endorsements from the
// six status results, the Tamarack tiers and the goals. An operator who is no member gets no
// rows, no QVR, VAUNT or Tamarack data.
FullAwardProgressResult computeFullAwardProgress(const FullAwardProgressInput& in);

// The status bar's (Osprey, Falcon) progress on all bands for the operator's member number
// (read with ParseVELTNumber, so "1234Tx8" is 1234); (0, 0) without a number or a roster entry.
std::pair<int, int> awardStatusBarProgress(model::QSORange qsos, const membership::MemberDB* db,
                                           std::string_view operatorNumber);
// The same over the KOF member look-up of the log and its roster.
std::pair<int, int> awardStatusBarProgress(std::shared_ptr<const awards::KOFMemberLookup> lookup,
                                           std::string_view operatorNumber);

}  // namespace velt::awardengine
