// The award component: views of the award source log, the statuses and
// applications over them, the progress panel, the VAUNT counts and the
// award log slot.
#include "app/awards/awards.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>

#include <fmt/format.h>

#include "app/clock/clock.h"
#include "app/logbook/log_book.h"
#include "app/logfiles/log_files.h"
#include "app/logfiles/log_files_component.h"
#include "app/roster/roster.h"
#include "app/settings/settings_component.h"
#include "awardengine/full_progress.h"
#include "awards/basis.h"
#include "model/fields.h"
#include "model/text.h"

namespace velt::app {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

namespace {


// Rounds down, so 10:15:30.9 is 10:15:30; the VAUNT and sprint code takes whole seconds.
sprints::Instant ToSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::floor<std::chrono::seconds>(t);
}

}  // namespace

// ---------------------------------------------------------------- station calls

std::vector<CallCount> stationCallCounts(model::QSORange qsos) {
  std::map<std::string, int> counts;
  for (const auto& q : qsos) {
    // Trimmed and upper-cased before counting, so " n0call " and "N0CALL" are one entry. The
    // operator is used only when the station call is blank; a QSO with neither is left out, so the
    // counts can add up to less than the number of QSOs.
    std::string key = model::AsciiUpper(model::Trim(q.StationCallsign));
    if (key.empty()) key = model::AsciiUpper(model::Trim(q.Operator));
    if (key.empty()) continue;
    ++counts[key];
  }
  std::vector<CallCount> out;
  out.reserve(counts.size());
  // With A 3, B 5 and C 3 in the map, the sort below gives B, A, C.
  for (auto& [call, n] : counts) out.push_back({call, n});
  // The map gives ascending calls; a stable sort by count keeps that order for ties.
  std::stable_sort(out.begin(), out.end(), [](const CallCount& a, const CallCount& b) { return a.count > b.count; });
  return out;
}

ojson ToJSON(const std::vector<CallCount>& counts) {
  // Made as an array at once, so an empty list is sent as [] and not as null.
  ojson a = ojson::array();
  for (const auto& c : counts) a.push_back(ojson{{"call", c.call}, {"count", c.count}});
  return a;
}

// ---------------------------------------------------------------- views

Awards::Awards(Clock& clock, Settings& settings, LogBook& logBook, LogFiles& logFiles, Roster& roster,
               OwnMemberNumber ownMemberNumber)
    : clock_(clock),
      settings_(settings),
      logBook_(logBook),
      logFiles_(logFiles),
      roster_(roster),
      ownMemberNumber_(std::move(ownMemberNumber)) {}

std::chrono::system_clock::time_point Awards::Now() const {
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(clock_.now());
}

std::shared_ptr<const model::QSOList> Awards::OpenLogSnapshot() const {
  // Held over the check and the copy, so callers that arrive together after an edit share one
  // copy. snapMu_ comes before the log's lock; calling this from inside a Read callback would turn
  // that order round.
  util::MutexLock snapLk(snapMu_);
  // The copy is of the row pointers: the records are shared, and an edit after this clones the
  // record it changes, so the view keeps reading the log as it was. The body runs inside this
  // call, under snapMu_ taken above (the analysis does not follow a lock into a lambda).
  return logBook_.Read([this](const OpenLogView& v) NO_THREAD_SAFETY_ANALYSIS {
    // While all four marks match, the same pointer is returned. The caches of skipped QSOs,
    // look-up, VAUNT counts and panel depend on this: they take an unchanged address to mean an
    // unchanged log.
    if (snap_.qsos && snap_.gen == v.gen && snap_.edits == v.edits && snap_.size == v.rows().size() &&
        snap_.path == v.path())
      return snap_.qsos;
    // Only the cache's own hold on the old list ends here; views that still carry it keep it
    // alive.
    snap_ = Snapshot{std::make_shared<const model::QSOList>(v.rows()), v.gen, v.edits, v.rows().size(), v.path()};
    return snap_.qsos;
  });
}

AwardView Awards::View() const {
  // The slot's pointer is taken once and held, so replacing the slot during this call cannot pull
  // the log away.
  const auto slot = logFiles_.AwardLog();
  std::string openPath, openStation;
  bool openPresent = false;
  logBook_.Read([&](const OpenLogView& v) {
    openPath = v.path();
    openStation = v.log.StationCallsign;
    // A log with rows but no path yet counts as present, and so does a named log without rows.
    openPresent = !openPath.empty() || !v.rows().empty();
  });
  AwardView v;
  v.openLogPresent = openPresent;
  std::string station;
  // A slot holding the same file as the open log is passed over in favour of the open log, whose
  // unsaved edits then count.
  if (slot && !awards::samePath(slot->FilePath, openPath)) {
    // The pointer made below shares ownership of the whole LogFile but points at its QSO list, so
    // the view keeps the log alive after the slot is cleared.
    v.alternate = true;
    // The slot's log is never changed once it is there: its QSOs are read without a copy.
    v.qsos = std::shared_ptr<const model::QSOList>(slot, &slot->QSOs);
    station = slot->StationCallsign;
  } else {
    v.qsos = OpenLogSnapshot();
    station = openStation;
  }
  v.stationCall = model::Trim(station);
  // The configured call stands in only when the log names none; with both blank stationCall stays
  // empty.
  if (v.stationCall.empty()) v.stationCall = model::Trim(settings_.LoadConfig()->myCallsign);
  return v;
}

// ---------------------------------------------------------------- statuses

void Awards::keepSkipped(const AwardView& v, const std::shared_ptr<const membership::MemberDB>& db,
                         std::string_view velt, std::vector<awards::SkippedAwardQSO> skipped) const {
  // Read before the comparison: if the log book's list has changed since this class last wrote it,
  // the numbers differ and the list is written again.
  const std::uint64_t generation = logBook_.SkippedQSOsGeneration();
  {
    util::MutexLock lk(skippedMu_);
    // The bare addresses tell which list and roster were used, and expired() rules out a new
    // object at a freed address. A null roster has no owner to expire, hence the separate test for
    // it.
    if (skipped_ && skipped_->qsosAt == v.qsos.get() && !skipped_->qsos.expired() && skipped_->dbAt == db.get() &&
        (!db || !skipped_->db.expired()) && skipped_->velt == velt && skipped_->generation == generation)
      return;  // the report already lists what this run skipped
  }
  // The run's skipped list replaces the earlier one in one step. The run lists each QSO (date,
  // time on, call, band) once already; the text keys of the list are built again only when a
  // QSO is added to it later.
  std::vector<LogBook::SkippedQSOEntry> entries(skipped.size());
  // Rounding up covers the last part: 5000 entries make (5000 + 2047) / 2048 = 3 chunks, the third
  // from 4096 to 4999. No entries make no chunks.
  constexpr std::size_t kChunk = 2048;
  // The vector has its full size already and each chunk writes only its own positions, so no lock
  // is needed. The work must be finished when RunAll returns, since entries is moved away next.
  awards::AwardPool().RunAll((entries.size() + kChunk - 1) / kChunk, [&](std::size_t c) {
    const std::size_t end = std::min(entries.size(), (c + 1) * kChunk);
    for (std::size_t i = c * kChunk; i < end; ++i) {
      // pos counts within the list the run was made over, so v has to be the view given to that
      // run.
      const model::QSO& q = (*v.qsos)[skipped[i].pos];
      entries[i] = LogBook::SkippedQSOEntry{awards::awardDateText(q.Date), awards::awardTimeText(q.TimeOn), q.Call,
                                        q.Band, q.Mode, skipped[i].reason};
    }
  });
  // The generation it returns is kept below; the next run with the same list, roster and number
  // then finds its report in place.
  const std::uint64_t replaced = logBook_.ReplaceSkippedQSOs(std::move(entries));
  // Taken anew, because the lock was let go while the entries were built. Two runs may both get
  // here; the later one's record stays.
  util::MutexLock lk(skippedMu_);
  skipped_ = KeptSkipped{v.qsos, db, v.qsos.get(), db.get(), std::string(velt), replaced};
}

std::shared_ptr<const awards::KOFMemberLookup> Awards::KOFLookup(
    const AwardView& v, const std::shared_ptr<const membership::MemberDB>& db) const {
  // Held while the look-up is built, so a second caller waits and gets the same one. The member
  // number is not part of the key: one look-up serves them all.
  util::MutexLock lk(kofMu_);
  const bool same = kof_.lookup && kof_.qsosAt == v.qsos.get() && !kof_.qsos.expired() && kof_.dbAt == db.get() &&
                    (!db || !kof_.db.expired());
  if (!same) {
    kof_.lookup.reset();  // the old look-up goes before the new one is built
    // The look-up is given the list and roster without ownership, and the cache keeps only weak
    // references to them. Callers must hold both for as long as they use it.
    kof_ = KeptKOFLookup{v.qsos, db, v.qsos.get(), db.get(),
                         std::make_shared<const awards::KOFMemberLookup>(v.span(), db.get())};
  }
  return kof_.lookup;
}

Awards::HeldKOFRun Awards::RunKOF(const std::string& velt) const {
  AwardView v = View();
  auto db = roster_.GetMemberDB();
  auto run = awards::RunKOFAwardStatus(KOFLookup(v, db), velt);
  // The skipped list is taken out of the run before the run is moved into the result.
  keepSkipped(v, db, velt, run.TakeSkipped());
  // View, roster and run travel together, because the run reads the other two. Moving the shared
  // pointers does not move the list or roster they point to.
  return HeldKOFRun{std::move(v), std::move(db), std::move(run)};
}

awards::KOFAwardStatusResult Awards::GetKOFAwardStatus(const std::string& velt) const {
  // A named local keeps the list and roster alive until Result has finished.
  HeldKOFRun held = RunKOF(velt);
  return std::move(held.run).Result();
}

void Awards::WriteKOFAwardStatus(util::JSONWriter& out, const std::string& velt) const {
  // The temporary lives to the end of the full expression, so its view and roster are still there
  // while Write runs.
  RunKOF(velt).run.Write(out);
}

// The view is held in a local because v.span() does not own the list. Unlike the KOF status, this
// one and those below keep no look-up and leave the log book's skipped list alone.
awards::WASAwardStatusResult Awards::GetWASAwardStatus(const std::string& velt) const {
  AwardView v = View();
  return awards::GetWASAwardStatus(v.span(), roster_.GetMemberDB().get(), velt);
}
awards::PrefixAwardStatusResult Awards::GetPrefixAwardStatus(const std::string& velt) const {
  AwardView v = View();
  return awards::GetPrefixAwardStatus(v.span(), roster_.GetMemberDB().get(), velt);
}
awards::PalaverAwardStatusResult Awards::GetPalaverAwardStatus(const std::string& velt) const {
  AwardView v = View();
  return awards::GetPalaverAwardStatus(v.span(), roster_.GetMemberDB().get(), velt);
}
awards::QRPAwardStatusResult Awards::GetQRPAwardStatus(const std::string& velt) const {
  AwardView v = View();
  return awards::GetQRPAwardStatus(v.span(), roster_.GetMemberDB().get(), velt);
}
awards::QVRAwardStatusResult Awards::GetQVRAwardStatus(const std::string& velt) const {
  AwardView v = View();
  return awards::GetQVRAwardStatus(v.span(), roster_.GetMemberDB().get(), velt);
}
awards::TamarackAwardStatusResult Awards::GetTamarackAwardStatus(const std::string& velt) const {
  AwardView v = View();
  return awards::GetTamarackAwardStatus(v.span(), roster_.GetMemberDB().get(), velt);
}
// Differs from the other statuses only by dxcc, which is passed on unchanged.
awards::DXAwardStatusResult Awards::GetDXAwardStatus(const std::string& velt, int dxcc) const {
  AwardView v = View();
  return awards::GetDXAwardStatus(v.span(), roster_.GetMemberDB().get(), velt, dxcc);
}

// ---------------------------------------------------------------- applications

std::string Awards::getAwardAppDir() const { return (fs::path(settings_.dataDirectory()) / "AwardApplications").string(); }

// Gives each application the same steps: take a view, then hand over the input, the QSOs, the
// roster, the target folder and the current time. Folder and time are read at each call.
#define VELT_AWARD_APPLICATION(Name)                                                                       \
  awards::Generate##Name##ApplicationResult Awards::Generate##Name##Application(                          \
      const awards::Generate##Name##ApplicationInput& in) const {                                          \
    AwardView v = View();                                                                                  \
    return awards::Generate##Name##Application(in, v.span(), roster_.GetMemberDB().get(), getAwardAppDir(), Now()); \
  }
// The name is pasted into the type and function names, so KOF needs awards::GenerateKOFApplication
// with its Input and Result types, and a matching declaration in the class.
VELT_AWARD_APPLICATION(KOF)
VELT_AWARD_APPLICATION(WAS)
VELT_AWARD_APPLICATION(Prefix)
VELT_AWARD_APPLICATION(Palaver)
VELT_AWARD_APPLICATION(QRP)
VELT_AWARD_APPLICATION(QVR)
VELT_AWARD_APPLICATION(Tamarack)
VELT_AWARD_APPLICATION(DX)
#undef VELT_AWARD_APPLICATION

// ---------------------------------------------------------------- VAUNT

std::vector<awards::MonthlyVauntCount> Awards::vauntMonths(const AwardView& v, sprints::Instant now) const {
  const sprints::YearMonth ym = sprints::yearMonthOf(now);
  const std::string month = awards::vauntMonthKey(ym.year, ym.month);
  util::MutexLock lk(vauntMu_);
  // The counts hold for one list and one calendar month, so an unchanged log is counted again
  // after the month turns. vauntLog_ owns its list, so a new list cannot appear at the same
  // address and pass for it.
  if (vauntLog_ != v.qsos || vauntMonth_ != month) {
    vauntCounts_ = awards::vauntCounts(v.span(), now);
    vauntLog_ = v.qsos;
    vauntMonth_ = month;
  }
  // Returned as a copy, so the caller reads it without vauntMu_.
  return vauntCounts_;
}

int Awards::calculateVauntCountForMonth(int year, int month) const {
  const AwardView v = View();
  const std::string key = awards::vauntMonthKey(year, month);
  // The kept months are tried first; a month outside them is counted from the same view by the
  // line after the loop.
  for (const awards::MonthlyVauntCount& c : vauntMonths(v, ToSeconds(Now())))
    if (c.YearMonth == key) return c.VauntCount;
  return awards::vauntBreakdownForMonth(v.span(), year, month).counts.VauntCount;
}

ojson Awards::GetVauntCounts() const {
  AwardView v = View();
  // With neither an alternate nor an open log the answer is still a success, with an empty list.
  // An open log without rows goes on to be counted.
  if (!v.alternate && !v.openLogPresent) return ojson{{"success", true}, {"counts", ojson::array()}};
  return awards::VauntCountsJSON(vauntMonths(v, ToSeconds(Now())));
}

awards::VauntReportResult Awards::GenerateVauntReport(const awards::VauntReportRequest& req) const {
  AwardView v = View();
  // Without a log the report runs over an empty range, so the answer for that case comes from the
  // report code.
  model::QSORange qsos = (v.alternate || v.openLogPresent) ? v.span() : model::QSORange{};
  return awards::GenerateVauntReport(req, qsos, ToSeconds(Now()));
}

// ---------------------------------------------------------------- progress panel

void Awards::SetRosterSource(RosterSource src) {
  util::MutexLock lk(rosterMu_);
  rosterSource_ = std::move(src);
}

ojson Awards::GetFullAwardProgress() const {
  AwardView v = View();
  // Answered before the roster, the settings or the panel's lock are touched.
  if (v.qsos->empty()) return awardengine::ToJSON(awardengine::noQSOsProgress());
  auto db = roster_.GetMemberDB();
  auto cfg = settings_.LoadConfig();
  std::shared_ptr<const roster::AllRosters> rosters;
  bool stale = true;
  {
    RosterSource src;
    {
      // The source is copied under the lock and called after it is released, so a slow source does
      // not hold up SetRosterSource.
      util::MutexLock lk(rosterMu_);
      src = rosterSource_;
    }
    if (src) std::tie(rosters, stale) = src();
    // Absent rosters count as stale, even if the source said otherwise.
    if (!rosters) stale = true;
  }
  const auto now = Now();
  const model::Date today = model::DateOf(now);
  // The last part numbers the months without a gap: December 2024 is 24300, January 2025 is 24301.
  // Passing time alone therefore rebuilds the panel at the turn of the month, not each day.
  PanelKey key{v.qsos.get(), db.get(), cfg.get(), rosters.get(), stale, v.stationCall, today.year * 12 + today.month};

  // Held through the whole computation, so callers with the same key wait and then get the
  // finished panel. It also guards panelMemo_. vauntMu_ is taken inside it, so it must not be
  // taken the other way round.
  util::MutexLock lk(panelMu_);
  if (panelKey_ && *panelKey_ == key) return panel_;
  awardengine::FullAwardProgressInput in;
  in.qsos = v.span();
  in.log = v.qsos;
  in.memo = &panelMemo_;
  in.db = db;
  in.members = &members_;
  in.rosters = rosters.get();
  in.rosterStale = stale;
  in.stationCall = v.stationCall;
  in.storedGoals = cfg->skimmerGoals;
  in.now = ToSeconds(now);
  // Uses the same moment as the key, so the counts and the key agree on the month.
  const std::vector<awards::MonthlyVauntCount> months = vauntMonths(v, in.now);
  // Reads the first two months, so vauntCounts has to give at least two.
  in.vaunt = awardengine::buildVAUNTData(months[0].VauntCount, months[1].VauntCount, in.now);
  panel_ = awardengine::ToJSON(awardengine::computeFullAwardProgress(in));
  // Set only once the panel is complete: if the computation throws, the earlier key and panel
  // still belong together.
  panelKey_ = key;
  // The key holds bare addresses. Keeping the four objects alive stops a later one from taking an
  // old address and matching a panel it did not make.
  panelHold_[0] = v.qsos;
  panelHold_[1] = db;
  panelHold_[2] = cfg;
  panelHold_[3] = rosters;
  return panel_;
}

// Hands the current roster to members_, the same object the panel passes on as in.members.
void Awards::PrepareMembers() const { members_.prepare(roster_.GetMemberDB()); }

std::pair<int, int> Awards::GetAwardProgress() const {
  // The source of the number may be unset; that and an empty number both give 0, 0 without a view
  // being taken.
  const std::string veltNr = ownMemberNumber_ ? ownMemberNumber_() : std::string();
  if (veltNr.empty()) return {0, 0};
  AwardView v = View();
  auto db = roster_.GetMemberDB();
  // The look-up reads the view's list and the roster: both are held here while it is used.
  return awardengine::awardStatusBarProgress(KOFLookup(v, db), veltNr);
}

// ---------------------------------------------------------------- the award log slot

ojson Awards::LoadAwardLog(const std::string& path) {
  // A failure has the same four keys as a success, with count 0 and an empty path, and leaves the
  // slot as it was.
  auto fail = [](std::string message) {
    return ojson{{"success", false}, {"message", std::move(message)}, {"qsoCount", 0}, {"filePath", ""}};
  };
  if (path.empty()) return fail("No file path provided");
  // Read and parsed outside every lock; the slot's lock is held for the swap only.
  auto log = loadWatchLogFile(path);
  if (!log) return fail("Failed to load file: " + log.error());
  // Counted before the log is moved into the slot.
  const int count = static_cast<int>(log->QSOs.size());
  // The log it replaces is freed here, outside the slot's lock.
  logFiles_.SetAwardLog(std::make_shared<const model::LogFile>(std::move(*log)));
  return ojson{{"success", true}, {"message", "Loaded alternate log for award processing"}, {"qsoCount", count},
               {"filePath", path}};
}

ojson Awards::ValidateAwardLog(const std::string& path) {
  auto fail = [](std::string message) {
    // operators is null on failure and an array on success, which tells a failed check from a file
    // without calls.
    return ojson{{"success", false}, {"message", std::move(message)}, {"qsoCount", 0}, {"operators", nullptr}};
  };
  // A path of blanks is refused as well; otherwise the path is loaded just as it was given.
  if (model::Trim(path).empty()) return fail("No file path provided");
  auto log = loadWatchLogFile(path);
  if (!log) return fail("Failed to load file: " + log.error());
  return ojson{{"success", true},
               {"message", ""},
               {"qsoCount", static_cast<int>(log->QSOs.size())},
               {"operators", ToJSON(stationCallCounts(log->QSOs))}};
}

// The next view falls back to the open log. Work already under way keeps the old log through its
// own pointer.
void Awards::ClearAwardLog() {
  // The old log is freed here, outside the slot's lock.
  logFiles_.SetAwardLog(nullptr);
}

ojson Awards::GetAwardLogInfo() const {
  std::string activePath;
  int activeCount = 0;
  // Path and count come from one read, so they describe the same moment.
  logBook_.Read([&](const OpenLogView& v) {
    activePath = v.path();
    activeCount = static_cast<int>(v.rows().size());
  });
  const auto slot = logFiles_.AwardLog();
  ojson j;
  if (slot) {
    j["usingAlternate"] = true;
    j["filePath"] = slot->FilePath;
    j["qsoCount"] = static_cast<int>(slot->QSOs.size());
    j["operators"] = ToJSON(stationCallCounts(slot->QSOs));
  } else {
    // The counts run on the cached copy, not under the log's lock.
    auto qsos = OpenLogSnapshot();
    // The count and the operators come from one snapshot and so agree with each other.
    j["usingAlternate"] = false;
    j["filePath"] = activePath;
    j["qsoCount"] = static_cast<int>(qsos->size());
    j["operators"] = ToJSON(stationCallCounts(*qsos));
  }
  // Sent in both cases, so the open log can be shown beside an alternate one.
  j["activeLogPath"] = activePath;
  j["activeLogQsoCount"] = activeCount;
  return j;
}

}  // namespace velt::app
