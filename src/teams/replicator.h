// The application side of QSO replication as one component: it gives team QSOs their ids,
// queues their adds, edits and deletes for the relay, applies teammates' records to the open
// team log on each coalescer tick, saves the team log after such changes and lists the
// operator's own team QSOs when the session sends them again. The application object owns one
// and hands it its log, hub and session through Env; nothing here knows the application.
//
// Locks: Resync takes the component's resync lock before Env::editOpenLog takes the log lock;
// no lock of the component is held while an Env function runs, except that one.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/change_tracker.h"
#include "model/qso.h"
#include "teams/outbox.h"
#include "teams/replication.h"
#include "teams/session.h"

namespace velt::teams {

// The open log as an edit under the log lock sees it.
struct OpenLogEdit {
  model::LogFile& Log;
  model::ChangeTracker& Tracker;
  std::string_view SortField;
  int SortOrder = 1;
};

// What a save of the open log reports.
struct SaveOutcome {
  bool Success = false;
  bool LogChanged = false;  // the open log was replaced while saving
  bool StaleFile = false;   // the file changed on disk or vanished since it was read
  std::string Message;
  std::string FilePath;
};

struct ReplicatorEnv {
  std::function<std::shared_ptr<Session>()> session;  // the current session, or none
  std::function<bool()> teamLogOpen;                  // the open log is the team log (reads the log lock)
  std::function<std::string()> teamLogPath;           // of the relay's event session, "" for none
  // Runs fn under the log lock for writing when the open log is the file at path; false otherwise.
  std::function<bool(const std::string& path, const std::function<void(OpenLogEdit&)>& fn)> editOpenLog;
  std::function<SaveOutcome()> save;  // the open log, not forced
  std::function<void(const std::string& type, const nlohmann::ordered_json& data)> broadcast;  // may be empty
  std::function<std::uint64_t()> logGen;
  std::function<void()> ensureJournal;     // a journal session before the log is changed; may be empty
  std::function<void()> afterMaterialize;  // statistics poke and "skimmer-refresh"; may be empty
  std::function<void()> publishStatus;     // after every send; may be empty
  std::function<TimePoint()> now;
  // Sends one queued change; empty: teamsWriteSend.
  Outbox::Writer writer;
};

class Replicator {
 public:
  explicit Replicator(ReplicatorEnv env);

  // Before the log lock: an id with the session's call for a team QSO.
  void Prepare(model::QSO& q);
  // Under the log lock, with the call read before it.
  void PrepareAs(model::QSO& q, std::string_view call);
  // After the change is in the log and the lock is released: op is "qso-add", "qso-edit" or
  // "qso-delete". Never waits for the network.
  void Replicate(std::string_view op, const model::QSO& q);
  // Waits for the queued sends, at most limit.
  bool Flush(std::chrono::milliseconds limit);

  // One coalescer tick while the team log is the open log; resetApplied on the first one after a
  // tick on which it was not. Whether the log changed.
  bool Materialize(bool resetApplied);
  // The operator's own team QSOs of the window for the session's resend.
  std::vector<OutgoingQSO> Resync(const EventWindow& window);
  // Saves the open log; a failure is reported once until a save succeeds.
  bool Autosave();
  // On a coalescer tick with the team log open: after a failed autosave, saves again once its
  // pause has passed (1 s, doubling to 16 s), so the team log reaches the disk once there is
  // room. Whether it saved.
  bool RetryAutosave();

  // Once the session is connected and caught up: the changes that could not be written go again.
  void ReplayPendingIfSynced();
  // A new team or event: pending changes belong to the old shared log.
  void ClearPending();
  std::size_t PendingCount() const { return outbox_.PendingCount(); }

 private:
  void Broadcast(const std::string& type, const nlohmann::ordered_json& data);
  TimePoint Now() const;

  ReplicatorEnv env_;
  Outbox outbox_;
  Materializer materializer_;  // the coalescer's task only
  std::mutex reportMu_;
  AutosaveReporter reporter_;               // under reportMu_
  TimePoint retryAt_{};                     // under reportMu_: the next try of a failed autosave
  std::chrono::milliseconds retryPause_{};  // under reportMu_: zero while the last autosave succeeded
  std::mutex resyncMu_;  // before the log lock
};

}  // namespace velt::teams
