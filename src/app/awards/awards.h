// The awards of the running program: every award computation reads a stable
// view of the award source log (the loaded award log, else the open log), the
// progress panel is cached while nothing it reads has changed, and the award
// log slot is loaded, cleared and described here.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "awardengine/full_progress.h"
#include "awardengine/progress.h"
#include "awards/dx.h"
#include "awards/kof.h"
#include "awards/palaver.h"
#include "awards/prefix_award.h"
#include "awards/qrp.h"
#include "awards/qvr.h"
#include "awards/tamarack.h"
#include "awards/vaunt.h"
#include "awards/was.h"
#include "model/qso.h"
#include "roster/rosters.h"
#include "util/thread_annotations.h"

namespace velt::app {

class Clock;
class LogBook;
class LogFiles;
class Roster;
class Settings;

// One station call of a log with the number of its QSOs.
struct CallCount {
  std::string call;
  int count = 0;
};
// Per QSO the station callsign, else the operator field (trimmed, upper-cased);
// QSOs with neither are not counted. Highest count first, equal counts by call.
std::vector<CallCount> stationCallCounts(model::QSORange qsos);
nlohmann::ordered_json ToJSON(const std::vector<CallCount>& counts);

// What one award computation reads: the QSO list of the award source log,
// unchanged for as long as the view is held.
struct AwardView {
  std::shared_ptr<const model::QSOList> qsos;  // never null
  std::string stationCall;  // the source log's station call, else the settings' own call
  bool alternate = false;   // the award log slot is the source
  bool openLogPresent = false;  // the open log has a file or QSOs
  model::QSORange span() const { return *qsos; }
};

class Awards {
 public:
  // The operator's member number from the settings and the roster, "" when it is not known
  // (the settings area works it out).
  using OwnMemberNumber = std::function<std::string()>;
  Awards(Clock& clock, Settings& settings, LogBook& logBook, LogFiles& logFiles, Roster& roster,
         OwnMemberNumber ownMemberNumber);

  // The month's VAUNT count of the award log, or of the open log when none is loaded.
  int calculateVauntCountForMonth(int year, int month) const;
  nlohmann::ordered_json GetVauntCounts() const;
  nlohmann::ordered_json GetFullAwardProgress() const;
  // Progress toward the second and the third membership level.
  std::pair<int, int> GetAwardProgress() const;
  // Builds the award engine's members map of the current roster now, off the path of the
  // first panel (the awards' start-up task calls it once the roster is there).
  void PrepareMembers() const;

  // The award source log as it is now. The open log is copied in short
  // slices, each under the log's read lock, so an edit never waits for the
  // whole copy; the copy is reused until the log changes.
  AwardView View() const;

  // ---- statuses ----
  awards::KOFAwardStatusResult GetKOFAwardStatus(const std::string& velt) const;
  // The same status written straight into a reply, its lists never copied out of the log.
  void WriteKOFAwardStatus(util::JSONWriter& out, const std::string& velt) const;
  awards::WASAwardStatusResult GetWASAwardStatus(const std::string& velt) const;
  awards::PrefixAwardStatusResult GetPrefixAwardStatus(const std::string& velt) const;
  awards::PalaverAwardStatusResult GetPalaverAwardStatus(const std::string& velt) const;
  awards::QRPAwardStatusResult GetQRPAwardStatus(const std::string& velt) const;
  awards::QVRAwardStatusResult GetQVRAwardStatus(const std::string& velt) const;
  awards::TamarackAwardStatusResult GetTamarackAwardStatus(const std::string& velt) const;
  awards::DXAwardStatusResult GetDXAwardStatus(const std::string& velt, int dxcc) const;

  // ---- applications (written into getAwardAppDir) ----
  std::string getAwardAppDir() const;
  awards::GenerateKOFApplicationResult GenerateKOFApplication(const awards::GenerateKOFApplicationInput& in) const;
  awards::GenerateWASApplicationResult GenerateWASApplication(const awards::GenerateWASApplicationInput& in) const;
  awards::GeneratePrefixApplicationResult GeneratePrefixApplication(
      const awards::GeneratePrefixApplicationInput& in) const;
  awards::GeneratePalaverApplicationResult GeneratePalaverApplication(
      const awards::GeneratePalaverApplicationInput& in) const;
  awards::GenerateQRPApplicationResult GenerateQRPApplication(const awards::GenerateQRPApplicationInput& in) const;
  awards::GenerateQVRApplicationResult GenerateQVRApplication(const awards::GenerateQVRApplicationInput& in) const;
  awards::GenerateTamarackApplicationResult GenerateTamarackApplication(
      const awards::GenerateTamarackApplicationInput& in) const;
  awards::GenerateDXApplicationResult GenerateDXApplication(const awards::GenerateDXApplicationInput& in) const;

  // ---- VAUNT report ----
  awards::VauntReportResult GenerateVauntReport(const awards::VauntReportRequest& req) const;

  // ---- the award log slot ----
  nlohmann::ordered_json LoadAwardLog(const std::string& path);
  static nlohmann::ordered_json ValidateAwardLog(const std::string& path);
  void ClearAwardLog();
  nlohmann::ordered_json GetAwardLogInfo() const;

  // The award-roster cache and its stale flag; the roster area sets the
  // source once it is wired (none until then: nothing awarded, stale).
  using RosterSource = std::function<std::pair<std::shared_ptr<const roster::AllRosters>, bool>()>;
  void SetRosterSource(RosterSource src);

 private:
  std::shared_ptr<const model::QSOList> OpenLogSnapshot() const;
  // The KOF member look-up of the view's log with the roster db, kept until either changes.
  std::shared_ptr<const awards::KOFMemberLookup> KOFLookup(
      const AwardView& v, const std::shared_ptr<const membership::MemberDB>& db) const;
  // A KOF run with the view and the roster it reads, held together while it is used.
  struct HeldKOFRun {
    AwardView view;
    std::shared_ptr<const membership::MemberDB> db;
    awards::KOFAwardStatusRun run;
  };
  HeldKOFRun RunKOF(const std::string& velt) const;
  std::chrono::system_clock::time_point Now() const;
  // A KOF run's skipped list, as the log book's skipped-QSO report.
  void keepSkipped(const AwardView& v, const std::shared_ptr<const membership::MemberDB>& db, std::string_view velt,
                   std::vector<awards::SkippedAwardQSO> skipped) const EXCLUDES(skippedMu_);

  Clock& clock_;
  Settings& settings_;
  LogBook& logBook_;
  LogFiles& logFiles_;
  Roster& roster_;
  const OwnMemberNumber ownMemberNumber_;
  mutable awardengine::MemberMapCache members_;

  struct Snapshot {
    std::shared_ptr<const model::QSOList> qsos;
    std::uint64_t gen = 0, edits = 0;
    std::size_t size = 0;
    std::string path;
  };
  mutable util::Mutex snapMu_;
  mutable Snapshot snap_ GUARDED_BY(snapMu_);

  struct PanelKey {
    const void* qsos = nullptr;
    const void* db = nullptr;
    const void* cfg = nullptr;
    const void* rosters = nullptr;
    bool stale = false;
    std::string call;
    int month = 0;
    bool operator==(const PanelKey&) const = default;
  };
  mutable util::Mutex panelMu_;  // one panel computation at a time
  mutable std::optional<PanelKey> panelKey_ GUARDED_BY(panelMu_);
  mutable nlohmann::ordered_json panel_ GUARDED_BY(panelMu_);
  // Held so the cached panel's key pointers cannot be reused by new objects.
  mutable std::shared_ptr<const void> panelHold_[4] GUARDED_BY(panelMu_);
  // The member look-ups of the last panel's records, for the next panel.
  mutable awardengine::PanelMemo panelMemo_ GUARDED_BY(panelMu_);

  // The VAUNT counts of the 24 months to now's of v's list, counted once per list and month for
  // the statistics round's three readers (the counts, the month's count and the panel).
  std::vector<awards::MonthlyVauntCount> vauntMonths(const AwardView& v, sprints::Instant now) const;
  mutable util::Mutex vauntMu_;
  mutable std::shared_ptr<const model::QSOList> vauntLog_ GUARDED_BY(vauntMu_);  // held: its address is the key
  mutable std::string vauntMonth_ GUARDED_BY(vauntMu_);  // now's month ("2026-03")
  mutable std::vector<awards::MonthlyVauntCount> vauntCounts_ GUARDED_BY(vauntMu_);

  // The log's QSO list is a new one after each change (View) and the roster a new MemberDB after
  // each refresh, so the look-up is kept for exactly that list and that roster. Weak pointers:
  // the look-up keeps neither alive, and a freed one is never taken for its successor.
  struct KeptKOFLookup {
    std::weak_ptr<const model::QSOList> qsos;
    std::weak_ptr<const membership::MemberDB> db;
    const void* qsosAt = nullptr;
    const void* dbAt = nullptr;
    std::shared_ptr<const awards::KOFMemberLookup> lookup;
  };
  mutable util::Mutex kofMu_;  // held while the look-up is rebuilt, so it is built once
  mutable KeptKOFLookup kof_ GUARDED_BY(kofMu_);

  // What the skipped-QSO report was last built from: a KOF run over the same list, roster and
  // operator skips the same QSOs, so the report is built again only when one of them changed or
  // the report was changed since (its generation).
  struct KeptSkipped {
    std::weak_ptr<const model::QSOList> qsos;
    std::weak_ptr<const membership::MemberDB> db;
    const void* qsosAt = nullptr;
    const void* dbAt = nullptr;
    std::string velt;
    std::uint64_t generation = 0;
  };
  mutable util::Mutex skippedMu_;
  mutable std::optional<KeptSkipped> skipped_ GUARDED_BY(skippedMu_);

  mutable util::Mutex rosterMu_;
  RosterSource rosterSource_ GUARDED_BY(rosterMu_);
};

}  // namespace velt::app
