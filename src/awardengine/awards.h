// The award engine: decides, QSO by QSO, which of the club's awards a logged contact counts
// toward. It works only on the records handed to it (no file, clock, lock or roster of its
// own). One run: NewAwardProcessor for the operator, ProcessQSOs over the operator's QSOs,
// then ExtractAwards (contest.h) over the result.
#pragma once

#include "model/qso_list.h"

#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "awardengine/award_types.h"
#include "awardengine/call_index.h"
#include "awards/task_pool.h"

namespace velt::membership {
class MemberDB;
}
namespace velt::model {
struct QSO;
}

namespace velt::awardengine {

// The member number to credit for a call, and whether it came from the call alone.
struct CallCredit {
  std::string number;  // plain member number, empty when none
  bool fromCall = false;
};

// The engine's look-ups over a members map, which depend on nothing but the map: built once
// per map and shared by every processor made from it, whatever its operator.
struct MemberIndex {
  std::shared_ptr<const Members> members;  // keeps the records below alive
  // Plain number (viewing the member's own text) and member, sorted by number; one record per
  // number.
  std::vector<std::pair<std::string_view, const Member*>> byNumber;
  // Upper-case call -> its members, each once, in ascending text order of plain numbers.
  CallIndex byCall;
};
// Null members is an empty map.
std::shared_ptr<const MemberIndex> BuildMemberIndex(std::shared_ptr<const Members> members);

class AwardProcessor {
 public:
  // Matching of a logged member number that the call does not confirm: strict drops the QSO,
  // lenient (the default) keeps it when the call belongs to nobody and the number exists.
  void SetStrict(bool on) { strict = on; }
  bool Strict() const { return strict; }

  // The plain member number to credit for a call, given the plain number found in the log
  // (may be empty). "NONE" in any letter case comes back unchanged.
  CallCredit GetVELTFromCall(std::string_view call, std::string_view number) const;

  // The QSOs that count for some award, in input order, each with its award flags. The list
  // stays in the processor (processedQSOs) until the next run; each run starts afresh.
  const std::vector<ProcessedQSO>& ProcessQSOs(std::span<const QSO> qsos);
  // The same run given in pieces, so that the caller never holds the whole engine list:
  // BeginQSOs (about expected QSOs in all), then AddQSOs with each piece in log order. The
  // processed list is then the one ProcessQSOs gives for the pieces joined.
  void BeginQSOs(size_t expected);
  void AddQSOs(std::span<const QSO> qsos);
  // The whole run for a list of `rows` log rows made into the engine's QSOs piece by piece on
  // the pool: convert(from, to, out) puts the engine's QSOs of rows [from, to) into out, in
  // order (pieces of `piece` rows). The processed list is the one ProcessQSOs gives for the
  // converted rows joined.
  using PieceConverter = std::function<void(size_t from, size_t to, std::vector<QSO>& out)>;
  void ProcessInPieces(size_t rows, awards::TaskPool& pool, const PieceConverter& convert, size_t piece = 2048);
  // The member a row's call and number lead to, kept for a later run over the same record with
  // the same members index and matching: known is false for a row not looked up.
  struct RowCredit {
    const Member* member = nullptr;
    bool known = false;
  };
  // The same run, the converter also giving the row of each QSO it puts out (rowOf[k] for
  // out[k]). credits, one per row, gives the look-ups already known and takes the new ones.
  using RowPieceConverter =
      std::function<void(size_t from, size_t to, std::vector<QSO>& out, std::vector<size_t>& rowOf)>;
  void ProcessInPieces(size_t rows, awards::TaskPool& pool, const RowPieceConverter& convert,
                       std::span<RowCredit> credits, size_t piece = 2048);
  const std::vector<ProcessedQSO>& processedQSOs() const { return processed; }
  // The award mark of one QSO as a run would process it, its look-up kept in (or taken from)
  // credit. A QSO with the operator's own entity is marked for DXC whenever it may count
  // there: the rows count each entity once.
  AwardMark Mark(const QSO& q, RowCredit& credit) const;

  const Member& myMember() const { return *me; }
  // The roster member with this plain member number, or null.
  const Member* memberByNumber(std::string_view plain) const;
  std::string_view myMemberNr() const { return me->PlainNumber; }

 private:
  friend std::expected<AwardProcessor, std::string> NewAwardProcessor(
      std::shared_ptr<const MemberIndex> index, std::string_view operatorCall);

  struct Resolved {
    const Member* member = nullptr;
    bool fromCall = false;
  };
  // GetVELTFromCall for a number that is not "NONE", giving the member itself; the second
  // form takes the call already trimmed and upper-cased, with its CallIndex::Hash.
  Resolved resolve(std::string_view call, std::string_view number) const;
  Resolved resolve(std::string_view upper, uint64_t hash, std::string_view number) const;
  // The member a QSO credits, or null when it counts for nothing: before the operator's or the
  // member's join date, "NONE", nobody found, or the operator's own number.
  const Member* creditedMember(const QSO& q, std::string_view upper, uint64_t hash) const;
  // The same with the look-up of the call and number kept in (or taken from) credit.
  const Member* creditedMember(const QSO& q, RowCredit& credit) const;
  // The checks before the look-up, and those of the member it found.
  bool mayCount(const QSO& q) const;
  const Member* countsFor(const QSO& q, const Member* found) const;
  // homeUsed: whether a QSO with the operator's own entity already counted for DXC, updated
  // when this one does; null leaves such a QSO unmarked, for ProcessInPieces to settle in order.
  void createProcessedQSO(const QSO& q, const Member& m, ProcessedQSO& out, bool* homeUsed) const;
  void applyAwardQualifications(ProcessedQSO& p, const Member& m, bool* homeUsed) const;
  bool homeEntityCandidate(const ProcessedQSO& p) const;

  std::shared_ptr<const MemberIndex> index;  // never null; keeps the members alive
  const Member* me = nullptr;
  std::string myDXCode;  // three-digit form, empty when the operator has none
  std::vector<ProcessedQSO> processed;
  bool dxcHomeUsed = false;
  bool strict = false;
};

// The engine for the operator known in members under operatorCall (used unchanged; callers
// trim and upper-case it). Fails with "member %s not found".
std::expected<AwardProcessor, std::string> NewAwardProcessor(std::shared_ptr<const Members> members,
                                                             std::string_view operatorCall);
// The same over an index already built (null is an empty map).
std::expected<AwardProcessor, std::string> NewAwardProcessor(std::shared_ptr<const MemberIndex> index,
                                                             std::string_view operatorCall);

// Minutes from timeOn to timeOff, texts of HHMMSS (first six characters) or HHMM (four or
// five), wrapping past midnight, fraction dropped; 0 when either is shorter or not a clock time.
int calculateDuration(std::string_view timeOn, std::string_view timeOff);

// "SK" for S or SK, "BUG" for B or BUG, "SS" for SS (trimmed, any case); else empty.
std::string normalizeSkimmerQVRKeyType(std::string_view keyType);

// A DXCC code as the engine carries it: at least three digits, zero-filled ("7" -> "007"); the
// empty text for an empty code or one that is not a whole number.
std::string engineDXCC(std::string_view code);

// The engine's members map for a roster: every member under its call and then under each of
// its other calls that is not yet a key (own calls win; of two members sharing an old call the
// first in roster order wins).
Members buildSkimmerMemberMap(const membership::MemberDB& db);

// The engine's QSOs for log QSOs, in order: CW only (any case), and only those whose
// member-number field is empty or reads as a member number.
std::vector<QSO> qsosToSkimmer(model::QSORange qsos);

}  // namespace velt::awardengine
