// The KOF award family: Kestrel (100 members), Osprey (50 members who were Kestrel on the QSO
// date) and Falcon (200 members who were Osprey), per band, and the QSO selection of a KOF
// application.
//
// The computations read a QSO list the caller holds steady for the call (a copy, or the log
// under its read lock) and one roster snapshot; they take no lock of their own.
#pragma once

#include "model/qso_list.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "awards/basis.h"
#include "awards/request_json.h"
#include "awards/task_pool.h"

namespace velt::awards {

inline constexpr std::string_view kSkipNonCW = "Non-CW mode";
inline constexpr std::string_view kSkipBeforeJoin = "QSO before member's join date";

// A QSO that does not count for Kestrel, by its position in the QSO list. Each QSO (date, time
// on, call and band) is listed once.
struct SkippedAwardQSO {
  size_t pos = 0;
  std::string_view reason;  // kSkipNonCW or kSkipBeforeJoin
};

struct KOFAwardStatusResult {
  bool Success = false;
  std::string Message;
  BandMap Kestrel;
  BandMap Osprey;
  BandMap Falcon;
  // The run's skipped list (not part of the reply): the caller replaces its list with it.
  std::vector<SkippedAwardQSO> Skipped;
};
void WriteJSON(util::JSONWriter& w, const KOFAwardStatusResult& r);

// The KOF status of the operator with member number velt over the QSO list.
KOFAwardStatusResult GetKOFAwardStatus(model::QSORange qsos, const membership::MemberDB* db,
                                       std::string_view velt, TaskPool& pool = AwardPool());

namespace kof_detail {
struct KOFList;
}
class KOFAwardStatusRun;

// Every QSO of a log resolved against one roster for the KOF counts: the number it credits, that
// member, its award band and its day, and the row a status list shows for it. It depends on the
// log and the roster alone, not on whose status is asked, so a caller may keep it while neither
// changes. It reads both: they must outlive it.
class KOFMemberLookup {
 public:
  KOFMemberLookup(model::QSORange qsos, const membership::MemberDB* db, TaskPool& pool = AwardPool());
  KOFMemberLookup(KOFMemberLookup&&) noexcept;
  KOFMemberLookup& operator=(KOFMemberLookup&&) noexcept;
  ~KOFMemberLookup();

  const membership::MemberDB* Roster() const { return db_; }
  size_t QSOCount() const { return count_; }

 private:
  friend class KOFAwardStatusRun;
  friend KOFAwardStatusRun RunKOFAwardStatus(std::shared_ptr<const KOFMemberLookup>, std::string_view, TaskPool&);
  const membership::MemberDB* db_ = nullptr;
  size_t count_ = 0;
  std::unique_ptr<kof_detail::KOFList> list_;
};

// The same status with its shown QSOs left where they are in the QSO list and the roster, so a
// reply of tens of MB is written without first copying the texts of every listed QSO. It reads
// the QSO list and the roster it was run over: both must outlive it.
class KOFAwardStatusRun {
 public:
  KOFAwardStatusRun(KOFAwardStatusRun&&) noexcept;
  KOFAwardStatusRun& operator=(KOFAwardStatusRun&&) noexcept;
  ~KOFAwardStatusRun();

  // The run's skipped list, handed over once.
  std::vector<SkippedAwardQSO> TakeSkipped();
  // The bytes WriteJSON gives for Result(), the rows copied as the look-up holds them.
  void Write(util::JSONWriter& w) const;
  // The status as a result of its own (with the skipped list, unless taken).
  KOFAwardStatusResult Result(TaskPool& pool = AwardPool()) &&;
  // Only the counts of each band (Progress, Target, Achieved), as the status bar reads them.
  KOFAwardStatusResult Counts(TaskPool& pool = AwardPool()) const;

 private:
  struct State;
  explicit KOFAwardStatusRun(std::unique_ptr<State> s);
  friend KOFAwardStatusRun RunKOFAwardStatus(std::shared_ptr<const KOFMemberLookup>, std::string_view, TaskPool&);
  std::unique_ptr<State> s_;
};
KOFAwardStatusRun RunKOFAwardStatus(model::QSORange qsos, const membership::MemberDB* db, std::string_view velt,
                                    TaskPool& pool = AwardPool());
// The same over a look-up of the log and roster, which the run holds for as long as it lives.
KOFAwardStatusRun RunKOFAwardStatus(std::shared_ptr<const KOFMemberLookup> lookup, std::string_view velt,
                                    TaskPool& pool = AwardPool());
// The same over a basis worked out for velt with db.
KOFAwardStatusResult GetKOFAwardStatusFromBasis(const AwardLogBasis& basis, const membership::MemberDB* db,
                                                std::string_view velt, TaskPool& pool = AwardPool());
// Only the counts of each band (Progress, Target, Achieved): no QSO lists and no skipped list,
// as the progress panel and the status bar read it.
KOFAwardStatusResult GetKOFAwardCounts(model::QSORange qsos, const membership::MemberDB* db, std::string_view velt,
                                       TaskPool& pool = AwardPool());
KOFAwardStatusResult GetKOFAwardCountsFromBasis(const AwardLogBasis& basis, const membership::MemberDB* db,
                                                std::string_view velt, TaskPool& pool = AwardPool());

// The KOF counts of one operator kept while QSOs come and go, for a caller that knows which
// records of its log are new and which are gone since the last counts (the progress panel).
// Add and Remove take a QSO resolved against the tally's roster (Remove one that was added);
// Counts gives what GetKOFAwardCountsFromBasis gives for the QSOs added and not removed, when
// there is at least one. It reads the roster: the roster must outlive it.
class KOFCountTally {
 public:
  KOFCountTally(const membership::MemberDB* db, std::string_view velt);
  KOFCountTally(KOFCountTally&&) noexcept;
  KOFCountTally& operator=(KOFCountTally&&) noexcept;
  ~KOFCountTally();

  // Whether it counts for this roster and operator number (as given to it).
  bool Serves(const membership::MemberDB* db, std::string_view velt) const;
  void Add(const ResolvedQSO& r);
  void Remove(const ResolvedQSO& r);
  KOFAwardStatusResult Counts() const;

 private:
  struct State;
  void change(const ResolvedQSO& r, bool add);
  std::unique_ptr<State> s_;
};

// True without a member, without a member join date, or on or after it.
bool kofCheckMemberJoinDate(const membership::Member* member, const OptDate& date);

struct GenerateKOFApplicationInput : ApplicantInput {
  std::string AwardType, Band;
};
void from_json(const nlohmann::json& j, GenerateKOFApplicationInput& in);

struct GenerateKOFApplicationResult {
  bool Success = false;
  std::string Message;
  std::string FilePath;
  int QSOCount = 0;
};
void to_json(nlohmann::json& j, const GenerateKOFApplicationResult& r);

// Rows of a KOF application: one per member (its earliest QSO), by date and time.
using QSOFilter = std::function<bool(const model::QSO&, const std::string& number)>;
std::vector<ApplicationQSO> getQualifyingQSOs(model::QSORange qsos, const membership::MemberDB* db,
                                              std::string_view band, std::string_view own, const QSOFilter& filter);
std::vector<ApplicationQSO> getQualifyingKestrelQSOs(model::QSORange qsos,
                                                     const membership::MemberDB* db, std::string_view band,
                                                     std::string_view own, const OptDate& mbrDate);
std::vector<ApplicationQSO> getQualifyingOspreyQSOs(model::QSORange qsos, const membership::MemberDB* db,
                                                    std::string_view band, std::string_view own,
                                                    const OptDate& kestDate);
std::vector<ApplicationQSO> getQualifyingFalconQSOs(model::QSORange qsos, const membership::MemberDB* db,
                                                    std::string_view band, std::string_view own,
                                                    const OptDate& tx8Date);

// Checks the request, selects the QSOs from the list and writes the application into folder.
GenerateKOFApplicationResult GenerateKOFApplication(const GenerateKOFApplicationInput& in,
                                                    model::QSORange qsos,
                                                    const membership::MemberDB* db,
                                                    const std::filesystem::path& folder, Clock::time_point now);

}  // namespace velt::awards
