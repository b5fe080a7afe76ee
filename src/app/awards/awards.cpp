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

#include "app/app.h"
#include "app/logfiles/log_files.h"
#include "app/settings/settings_hooks.h"
#include "awards/basis.h"
#include "model/fields.h"
#include "model/text.h"
#include "skimmer/full_progress.h"

namespace velt::app {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

namespace {


sprints::Instant ToSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::floor<std::chrono::seconds>(t);
}

}  // namespace

// ---------------------------------------------------------------- station calls

std::vector<CallCount> stationCallCounts(model::QSORange qsos) {
  std::map<std::string, int> counts;
  for (const auto& q : qsos) {
    std::string key = model::AsciiUpper(model::Trim(q.StationCallsign));
    if (key.empty()) key = model::AsciiUpper(model::Trim(q.Operator));
    if (key.empty()) continue;
    ++counts[key];
  }
  std::vector<CallCount> out;
  out.reserve(counts.size());
  for (auto& [call, n] : counts) out.push_back({call, n});
  // The map gives ascending calls; a stable sort by count keeps that order for ties.
  std::stable_sort(out.begin(), out.end(), [](const CallCount& a, const CallCount& b) { return a.count > b.count; });
  return out;
}

ojson ToJSON(const std::vector<CallCount>& counts) {
  ojson a = ojson::array();
  for (const auto& c : counts) a.push_back(ojson{{"call", c.call}, {"count", c.count}});
  return a;
}

// ---------------------------------------------------------------- views

Awards::Awards(App& app) : app_(app) {}

std::chrono::system_clock::time_point Awards::Now() const {
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(app_.clock.now());
}

std::shared_ptr<const model::QSOList> Awards::OpenLogSnapshot() const {
  std::lock_guard snapLk(snapMu_);
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::uint64_t gen, edits;
    std::size_t size;
    std::string path;
    {
      util::ReaderLock lk(app_.logBook.logMu);
      gen = app_.logBook.logGen.load();
      edits = app_.logBook.logEdits;
      size = app_.logBook.logFile.QSOs.size();
      path = app_.logBook.logFile.FilePath;
    }
    if (snap_.qsos && snap_.gen == gen && snap_.edits == edits && snap_.size == size && snap_.path == path)
      return snap_.qsos;
    // A copy of the row pointers: the records are shared, and an edit after this clones the
    // record it changes, so the view keeps reading the log as it was.
    util::ReaderLock lk(app_.logBook.logMu);
    if (app_.logBook.logGen.load() != gen || app_.logBook.logEdits != edits || app_.logBook.logFile.QSOs.size() != size) continue;
    auto copy = std::make_shared<const model::QSOList>(app_.logBook.logFile.QSOs);
    snap_ = Snapshot{std::move(copy), gen, edits, size, path};
    return snap_.qsos;
  }
  // The log kept changing: take it as it is now.
  util::ReaderLock lk(app_.logBook.logMu);
  auto copy = std::make_shared<const model::QSOList>(app_.logBook.logFile.QSOs);
  snap_ = Snapshot{copy, app_.logBook.logGen.load(), app_.logBook.logEdits, app_.logBook.logFile.QSOs.size(), app_.logBook.logFile.FilePath};
  return copy;
}

AwardView Awards::View() const {
  std::shared_ptr<const model::LogFile> slot;
  {
    util::ReaderLock lk(app_.logFiles.awardLogMu);
    slot = app_.logFiles.awardLogFile;
  }
  std::string openPath, openStation;
  bool openPresent;
  {
    util::ReaderLock lk(app_.logBook.logMu);
    openPath = app_.logBook.logFile.FilePath;
    openStation = app_.logBook.logFile.StationCallsign;
    openPresent = !openPath.empty() || !app_.logBook.logFile.QSOs.empty();
  }
  AwardView v;
  v.openLogPresent = openPresent;
  std::string station;
  if (slot && !awards::samePath(slot->FilePath, openPath)) {
    v.alternate = true;
    // The slot's log is never changed once it is there: its QSOs are read without a copy.
    v.qsos = std::shared_ptr<const model::QSOList>(slot, &slot->QSOs);
    station = slot->StationCallsign;
  } else {
    v.qsos = OpenLogSnapshot();
    station = openStation;
  }
  v.stationCall = model::Trim(station);
  if (v.stationCall.empty()) v.stationCall = model::Trim(app_.settings.LoadConfig()->myCallsign);
  return v;
}

// ---------------------------------------------------------------- statuses

awards::KOFAwardStatusResult Awards::GetKOFAwardStatus(const std::string& velt) const {
  AwardView v = View();
  auto db = app_.roster.GetMemberDB();
  auto r = awards::GetKOFAwardStatus(v.span(), db.get(), velt);
  // The run's skipped list replaces the earlier one in one step. The run lists each QSO (date,
  // time on, call, band) once already; the text keys of the list are built again only when a
  // QSO is added to it later.
  std::vector<LogBook::SkippedQSOEntry> entries(r.Skipped.size());
  constexpr std::size_t kChunk = 2048;
  awards::AwardPool().RunAll((entries.size() + kChunk - 1) / kChunk, [&](std::size_t c) {
    const std::size_t end = std::min(entries.size(), (c + 1) * kChunk);
    for (std::size_t i = c * kChunk; i < end; ++i) {
      const model::QSO& q = (*v.qsos)[r.Skipped[i].pos];
      entries[i] = LogBook::SkippedQSOEntry{awards::awardDateText(q.Date), awards::awardTimeText(q.TimeOn), q.Call,
                                        q.Band, q.Mode, std::string(r.Skipped[i].reason)};
    }
  });
  {
    util::MutexLock lk(app_.logBook.skippedMu);
    app_.logBook.skippedQSOs = std::move(entries);
    app_.logBook.skippedSet.clear();
  }
  r.Skipped.clear();
  return r;
}

awards::WASAwardStatusResult Awards::GetWASAwardStatus(const std::string& velt) const {
  AwardView v = View();
  return awards::GetWASAwardStatus(v.span(), app_.roster.GetMemberDB().get(), velt);
}
awards::PrefixAwardStatusResult Awards::GetPrefixAwardStatus(const std::string& velt) const {
  AwardView v = View();
  return awards::GetPrefixAwardStatus(v.span(), app_.roster.GetMemberDB().get(), velt);
}
awards::PalaverAwardStatusResult Awards::GetPalaverAwardStatus(const std::string& velt) const {
  AwardView v = View();
  return awards::GetPalaverAwardStatus(v.span(), app_.roster.GetMemberDB().get(), velt);
}
awards::QRPAwardStatusResult Awards::GetQRPAwardStatus(const std::string& velt) const {
  AwardView v = View();
  return awards::GetQRPAwardStatus(v.span(), app_.roster.GetMemberDB().get(), velt);
}
awards::QVRAwardStatusResult Awards::GetQVRAwardStatus(const std::string& velt) const {
  AwardView v = View();
  return awards::GetQVRAwardStatus(v.span(), app_.roster.GetMemberDB().get(), velt);
}
awards::TamarackAwardStatusResult Awards::GetTamarackAwardStatus(const std::string& velt) const {
  AwardView v = View();
  return awards::GetTamarackAwardStatus(v.span(), app_.roster.GetMemberDB().get(), velt);
}
awards::DXAwardStatusResult Awards::GetDXAwardStatus(const std::string& velt, int dxcc) const {
  AwardView v = View();
  return awards::GetDXAwardStatus(v.span(), app_.roster.GetMemberDB().get(), velt, dxcc);
}

// ---------------------------------------------------------------- applications

std::string Awards::getAwardAppDir() const { return (fs::path(app_.settings.dataDirectory()) / "AwardApplications").string(); }

#define VELT_AWARD_APPLICATION(Name)                                                                       \
  awards::Generate##Name##ApplicationResult Awards::Generate##Name##Application(                          \
      const awards::Generate##Name##ApplicationInput& in) const {                                          \
    AwardView v = View();                                                                                  \
    return awards::Generate##Name##Application(in, v.span(), app_.roster.GetMemberDB().get(), getAwardAppDir(), Now()); \
  }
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

int Awards::calculateVauntCountForMonthLocked(int year, int month) const
    REQUIRES_SHARED(app_.logFiles.awardLogMu, app_.logBook.logMu) {
  // The caller holds awardLogMu and logMu for reading.
  const model::LogFile& src = awards::awardSourceLog(app_.logFiles.awardLogFile.get(), app_.logBook.logFile);
  return awards::vauntBreakdownForMonth(src.QSOs, year, month).counts.VauntCount;
}

ojson Awards::GetVauntCounts() const {
  AwardView v = View();
  if (!v.alternate && !v.openLogPresent) return ojson{{"success", true}, {"counts", ojson::array()}};
  return awards::VauntCountsJSON(awards::vauntCounts(v.span(), ToSeconds(Now())));
}

awards::VauntReportResult Awards::GenerateVauntReport(const awards::VauntReportRequest& req) const {
  AwardView v = View();
  model::QSORange qsos = (v.alternate || v.openLogPresent) ? v.span() : model::QSORange{};
  return awards::GenerateVauntReport(req, qsos, ToSeconds(Now()));
}

// ---------------------------------------------------------------- progress panel

void Awards::SetRosterSource(RosterSource src) {
  std::lock_guard lk(rosterMu_);
  rosterSource_ = std::move(src);
}

ojson Awards::GetFullAwardProgress() const {
  AwardView v = View();
  if (v.qsos->empty()) return skimmer::ToJSON(skimmer::noQSOsProgress());
  auto db = app_.roster.GetMemberDB();
  auto cfg = app_.settings.LoadConfig();
  std::shared_ptr<const roster::AllRosters> rosters;
  bool stale = true;
  {
    RosterSource src;
    {
      std::lock_guard lk(rosterMu_);
      src = rosterSource_;
    }
    if (src) std::tie(rosters, stale) = src();
    if (!rosters) stale = true;
  }
  const auto now = Now();
  const model::Date today = model::DateOf(now);
  PanelKey key{v.qsos.get(), db.get(), cfg.get(), rosters.get(), stale, v.stationCall, today.year * 12 + today.month};

  std::lock_guard lk(panelMu_);
  if (panelKey_ && *panelKey_ == key) return panel_;
  skimmer::FullAwardProgressInput in;
  in.qsos = v.span();
  in.db = db;
  in.members = &members_;
  in.rosters = rosters.get();
  in.rosterStale = stale;
  in.stationCall = v.stationCall;
  in.storedGoals = cfg->skimmerGoals;
  in.now = ToSeconds(now);
  panel_ = skimmer::ToJSON(skimmer::computeFullAwardProgress(in));
  panelKey_ = key;
  panelHold_[0] = v.qsos;
  panelHold_[1] = db;
  panelHold_[2] = cfg;
  panelHold_[3] = rosters;
  return panel_;
}

void Awards::PrepareMembers() const { members_.prepare(app_.roster.GetMemberDB()); }

std::pair<int, int> Awards::GetAwardProgress() const {
  OperatorInfoResult info = GetOperatorInfo(app_);
  if (!info.success || info.veltNr.empty()) return {0, 0};
  AwardView v = View();
  return skimmer::awardStatusBarProgress(v.span(), app_.roster.GetMemberDB().get(), info.veltNr);
}

// ---------------------------------------------------------------- the award log slot

ojson Awards::LoadAwardLog(const std::string& path) {
  auto fail = [](std::string message) {
    return ojson{{"success", false}, {"message", std::move(message)}, {"qsoCount", 0}, {"filePath", ""}};
  };
  if (path.empty()) return fail("No file path provided");
  // Read and parsed outside every lock; the slot's lock is held for the swap only.
  auto log = loadWatchLogFile(path);
  if (!log) return fail("Failed to load file: " + log.error());
  const int count = static_cast<int>(log->QSOs.size());
  auto fresh = std::make_shared<const model::LogFile>(std::move(*log));
  {
    util::WriterLock lk(app_.logFiles.awardLogMu);
    app_.logFiles.awardLogFile = std::move(fresh);
  }
  return ojson{{"success", true}, {"message", "Loaded alternate log for award processing"}, {"qsoCount", count},
               {"filePath", path}};
}

ojson Awards::ValidateAwardLog(const std::string& path) {
  auto fail = [](std::string message) {
    return ojson{{"success", false}, {"message", std::move(message)}, {"qsoCount", 0}, {"operators", nullptr}};
  };
  if (model::Trim(path).empty()) return fail("No file path provided");
  auto log = loadWatchLogFile(path);
  if (!log) return fail("Failed to load file: " + log.error());
  return ojson{{"success", true},
               {"message", ""},
               {"qsoCount", static_cast<int>(log->QSOs.size())},
               {"operators", ToJSON(stationCallCounts(log->QSOs))}};
}

void Awards::ClearAwardLog() {
  std::shared_ptr<const model::LogFile> old;
  {
    util::WriterLock lk(app_.logFiles.awardLogMu);
    old = std::move(app_.logFiles.awardLogFile);
    app_.logFiles.awardLogFile.reset();
  }
  // The old log is freed here, outside the lock.
}

ojson Awards::GetAwardLogInfo() const {
  std::string activePath;
  int activeCount;
  {
    util::ReaderLock lk(app_.logBook.logMu);
    activePath = app_.logBook.logFile.FilePath;
    activeCount = static_cast<int>(app_.logBook.logFile.QSOs.size());
  }
  std::shared_ptr<const model::LogFile> slot;
  {
    util::ReaderLock lk(app_.logFiles.awardLogMu);
    slot = app_.logFiles.awardLogFile;
  }
  ojson j;
  if (slot) {
    j["usingAlternate"] = true;
    j["filePath"] = slot->FilePath;
    j["qsoCount"] = static_cast<int>(slot->QSOs.size());
    j["operators"] = ToJSON(stationCallCounts(slot->QSOs));
  } else {
    // The counts run on the cached copy, not under the log's lock.
    auto qsos = OpenLogSnapshot();
    j["usingAlternate"] = false;
    j["filePath"] = activePath;
    j["qsoCount"] = static_cast<int>(qsos->size());
    j["operators"] = ToJSON(stationCallCounts(*qsos));
  }
  j["activeLogPath"] = activePath;
  j["activeLogQsoCount"] = activeCount;
  return j;
}

}  // namespace velt::app
