/*
 * Links the open team log with the session's shared log in both directions. Outgoing, a QSO gets
 * its id in PrepareAs before it is logged, and Replicate queues the finished change in the outbox.
 * Incoming, Materialize turns new shared entries into a plan, applies it under the log lock and
 * then saves. Autosave and RetryAutosave share a pause and a due time, so a failing save is tried
 * again at growing intervals. Resync lists the operator's own QSOs and gives out freshly minted
 * ids only after a save has succeeded.
 */
#include "teams/replicator.h"

#include "adif/parse.h"
#include "logger/logger.h"
#include "util/files.h"

namespace velt::teams {

// env_ is declared before outbox_ and so is already filled when its writer is read here; the
// parameter itself has been moved from by then.
Replicator::Replicator(ReplicatorEnv env)
    : env_(std::move(env)), outbox_(env_.writer, [this] {
        if (env_.publishStatus) env_.publishStatus();
      }) {}

void Replicator::Broadcast(const std::string& type, const nlohmann::ordered_json& data) {
  if (env_.broadcast) env_.broadcast(type, data);
}

void Replicator::Prepare(model::QSO& q) {
  auto s = env_.session ? env_.session() : nullptr;
  if (!s) return;
  PrepareAs(q, s->Identity().Call);
}

void Replicator::PrepareAs(model::QSO& q, std::string_view call) {
  if (call.empty()) return;
  auto s = env_.session ? env_.session() : nullptr;
  if (!s) return;
  teamsPrepareQSOAs(q, call, TeamTargetOf(s->Snapshot()));
}

void Replicator::Replicate(std::string_view op, const model::QSO& q) {
  std::string id = TeamQSOID(q);
  if (id.empty()) return;
  auto s = env_.session ? env_.session() : nullptr;
  if (!s) return;
  // An add must match the station and window of the current event. An edit or delete needs just
  // the open team log, so a QSO whose time was edited out of the window still reaches the relay.
  if (op == kOpAdd) {
    auto target = TeamTargetOf(s->Snapshot());
    if (!target || !IsTeamQSO(q, *target)) return;
  } else if (!env_.teamLogOpen || !env_.teamLogOpen()) {
    return;
  }
  outbox_.Enqueue({std::string(op), std::move(s), std::move(id), q});
}

bool Replicator::Flush(std::chrono::milliseconds limit) { return outbox_.Flush(limit); }

bool Replicator::Materialize(bool resetApplied) {
  if (resetApplied) materializer_.Reset();
  auto s = env_.session ? env_.session() : nullptr;
  if (!s || !env_.teamLogOpen || !env_.teamLogOpen()) return false;
  auto snap = s->Snapshot();
  // The version is read before the walk starts. A record arriving in between moves the version
  // again, so the next tick walks once more instead of missing it.
  auto plan = materializer_.Collect(
      s->ReplicatedVersion(), [&](const auto& f) { s->ForEachReplicated(f); }, s->Identity().Call, snap.Station,
      [this](const std::string& id) { return outbox_.HasPendingDelete(id); });
  if (plan.Empty()) return false;
  std::string path = env_.teamLogPath ? env_.teamLogPath() : std::string();
  if (path.empty()) return false;
  if (env_.ensureJournal) env_.ensureJournal();
  ApplyResult applied;
  std::size_t count = 0;
  bool edited = env_.editOpenLog(path, [&](OpenLogEdit& e) {
    applied = teamsApplyPlanLocked(plan, e.Log, e.Tracker, e.SortField, e.SortOrder);
    count = e.Log.QSOs.size();
  });
  if (!edited || !applied.Changed()) return false;
  Broadcast("team-log-updated", {{"logGen", env_.logGen ? env_.logGen() : 0}, {"qsoCount", count}});
  if (env_.afterMaterialize) env_.afterMaterialize();
  Autosave();
  return true;
}

namespace {
constexpr std::chrono::milliseconds kFirstRetry{1000};
constexpr std::chrono::milliseconds kLongestRetry{16000};
}  // namespace

TimePoint Replicator::Now() const {
  return env_.now ? env_.now() : TimePoint(std::chrono::system_clock::now().time_since_epoch());
}

bool Replicator::Autosave() {
  SaveOutcome out = env_.save();
  AutosaveReporter::Report report;
  {
    std::lock_guard lock(reportMu_);
    report = reporter_.After(out.Success, out.LogChanged, out.StaleFile);
    if (out.Success) {
      retryPause_ = {};
    } else if (!out.LogChanged) {
      // The pause runs 1, 2, 4, 8 and 16 seconds and then stays at 16. Zero means that no retry is
      // due. A save that found the log replaced leaves the pause as it was.
      retryPause_ = retryPause_.count() == 0 ? kFirstRetry : std::min(retryPause_ * 2, kLongestRetry);
      retryAt_ = Now() + retryPause_;
    }
  }
  if (out.Success) return true;
  if (out.LogChanged) return false;
  logger::Printf("teams: team log autosave: {}", out.Message);
  if (report == AutosaveReporter::Report::Notice) {
    Broadcast("teams-notice", {{"message", AutosaveReporter::NoticeText(out.Message)}, {"level", "warning"}});
  } else if (report == AutosaveReporter::Report::FileChanged) {
    Broadcast("file-changed-on-disk",
              {{"filePath", out.FilePath}, {"modTime", FormatRFC3339(std::chrono::floor<std::chrono::seconds>(Now()))}});
  }
  return false;
}

bool Replicator::RetryAutosave() {
  {
    // The lock must end before Autosave, which takes the same non-recursive mutex.
    std::lock_guard lock(reportMu_);
    if (retryPause_.count() == 0 || Now() < retryAt_) return false;
  }
  return Autosave();
}

std::vector<OutgoingQSO> Replicator::Resync(const EventWindow& window) {
  auto s = env_.session ? env_.session() : nullptr;
  if (!s) return {};
  auto target = TeamTargetOf(s->Snapshot());
  if (!target) return {};
  const std::string call = s->Identity().Call;
  std::string path = env_.teamLogPath ? env_.teamLogPath() : std::string();
  // With the team log not open, its file is read and nothing is minted, because a new id would not
  // be written back. A file that does not exist yet is no error and is not logged.
  if (!env_.teamLogOpen || !env_.teamLogOpen()) {
    if (path.empty()) return {};
    auto text = util::ReadRegularFile(path, util::kMaxLogFileBytes);
    if (!text) {
      if (text.error().kind != util::FileError::Kind::Missing)
        logger::Printf("teams: resync: team log unreadable: {}", text.error().message);
      return {};
    }
    auto parsed = adif::parseReaderInternal(*text, false);
    return teamsResyncPickLocked(parsed.Log, *target, window, call, false).List;
  }
  std::lock_guard resync(resyncMu_);
  if (path.empty()) return {};
  ResyncPick pick;
  bool edited = env_.editOpenLog(path, [&](OpenLogEdit& e) { pick = teamsResyncPickLocked(e.Log, *target, window, call, true); });
  if (!edited) return {};
  // Fresh ids have to be in the file before the relay sees them. Otherwise a restart could mint
  // other ids for the same QSOs and the team would hold them twice.
  if (!pick.Minted.empty() && !Autosave()) {
    env_.editOpenLog(path, [&](OpenLogEdit& e) { teamsWithholdMintedLocked(e.Log, pick); });
    // The log may have been replaced meanwhile: the fresh ids never leave the program then.
    std::set<std::string> minted(pick.Minted.begin(), pick.Minted.end());
    std::erase_if(pick.List, [&](const OutgoingQSO& o) { return minted.contains(o.ID); });
  }
  return pick.List;
}

void Replicator::ReplayPendingIfSynced() {
  if (outbox_.PendingCount() == 0) return;
  auto s = env_.session ? env_.session() : nullptr;
  if (!s) return;
  auto snap = s->Snapshot();
  if (snap.Connected && snap.Synced) outbox_.ReplayPending(s);
}

void Replicator::ClearPending() { outbox_.ClearPending(); }

}  // namespace velt::teams
