// Joining, leaving and backfilling sprints: the settings changes behind the participation keys,
// the tags written into the open log, and the component that runs join, leave and the stale-key
// clean-up one at a time with the program's settings, log and hub handed in through Env.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/kept.h"
#include "model/qso.h"
#include "sprints/active.h"
#include "sprints/calendar.h"

namespace velt::config {
struct Config;
}

namespace velt::sprints {

// Returned by a settings change that finds nothing to change: the settings writer then saves
// nothing and the caller counts it as success.
inline constexpr std::string_view kSprintNoOp = "sprint lifecycle no-op";

using ConfigChange = std::function<std::expected<void, std::string>(config::Config&)>;

// Called for each QSO a pass changed, with its index and a copy as it was; the QSO in the log
// already holds the new value. The program records the edit in the change tracker and the
// crash-recovery journal.
using EditFn = std::function<void(size_t index, const model::QSO& before)>;

// The occurrence that joining a type names at now: the type's window of last month, this month
// or next month (in that order) that is open or starts within 15 minutes.
struct JoinTarget {
  std::string type;
  std::string contestID;
  SprintWindow window;
  std::string key;
};
// Errors, in the order they are checked: "unknown sprint type: \"...\"" (the text as passed),
// "sprint \"ZAV\" is disabled in event preferences; enable it in Sprint > Manage Events before
// joining", "sprint \"ZAV\" is not currently open".
std::expected<JoinTarget, std::string> findJoinTarget(std::string_view text, const config::Config* cfg, Instant now);

// Joined(key) with nothing left; the no-op error when that is already so.
std::expected<void, std::string> joinChange(config::Config& cfg, std::string_view key);
// Left(key) when key is still the joined key and not yet left; else the no-op error.
std::expected<void, std::string> leaveChange(config::Config& cfg, std::string_view key);
// The joined or left key whose submission deadline lies strictly before now; none while the key
// is not found among the searched months.
std::optional<std::string> staleSprintKey(const config::Config* cfg, Instant now);
// Not joined, when key is still the current key; else the no-op error.
std::expected<void, std::string> clearStaleChange(config::Config& cfg, std::string_view key);

// Tags every untagged QSO whose instant lies in the window; returns how many.
int tagUntaggedInWindow(std::vector<model::QSO>& qsos, std::string_view contestID, SprintWindow w,
                        const EditFn& edited);
int tagUntaggedInWindow(model::QSOList& qsos, std::string_view contestID, SprintWindow w, const EditFn& edited);

struct BackfillCounts {
  int tagged = 0;
  int removed = 0;
  int migrated = 0;
  int total = 0;
  bool operator==(const BackfillCounts&) const = default;
};
// "sync" exactly, else "add".
std::string_view backfillMode(std::string_view requested);
// One pass over the log. Both modes tag untagged QSOs of 2000 or later by the event-tagging
// rule. "sync" first moves a CONTEST_ID that reads "VELT-..." in any case into the tag, upper-cased
// (only when the QSO has no tag; the CONTEST_ID is cleared when its upper-cased text is now the
// tag), then removes tags of switched-off sprints. Marks each changed QSO modified; the caller
// sets the log's flag when a count is above 0.
BackfillCounts backfillSprintTags(std::vector<model::QSO>& qsos, std::string_view mode, const config::Config* cfg,
                                  const EditFn& edited);
BackfillCounts backfillSprintTags(model::QSOList& qsos, std::string_view mode, const config::Config* cfg,
                                  const EditFn& edited);

// Join, leave and the stale-key clean-up, serialised; and the key of the joined sprint whose
// window opening was last announced.
class SprintLifecycle {
 public:
  struct Env {
    std::function<std::shared_ptr<const config::Config>()> config;  // the current snapshot, may be null
    std::function<std::expected<void, std::string>(const ConfigChange&)> updateConfig;
    std::function<Now()> now;
    // Runs the function with the open log held for writing; the EditFn records one edit. What
    // keeps the edits on disk.
    std::function<model::Kept(const std::function<void(model::LogFile&, const EditFn&)>&)> editLog;
    std::function<void(std::string_view type, const nlohmann::ordered_json& data)> sendToMain;
    std::function<ActiveSprintResult()> activeSprint;
    std::function<void()> skimmerRefresh;
    std::function<bool()> teamsEventOn;                              // read under the team lock
    std::function<std::expected<void, std::string>()> teamsLeaveEvent;
    std::function<void(std::string_view line)> log;
  };

  explicit SprintLifecycle(Env env);

  // A joined sprint: what keeps the QSOs it tagged on disk.
  struct Joined {
    model::Kept kept;
  };
  std::expected<Joined, std::string> JoinSprint(std::string_view sprintType);
  std::expected<void, std::string> LeaveSprint();
  void MaybeClearStaleSprintKey();

  // The notice task's reveal: true (and remembered) when key differs from the last revealed one.
  bool revealOnce(std::string_view key);
  void clearRevealed();

 private:
  void sendState();

  Env env_;
  std::mutex txMu_;  // sprintTxMu: join, leave and the clean-up never interleave
  std::mutex revealMu_;  // sprintMu
  std::string revealedKey_;  // sprintRevealedKey, guarded by revealMu_
};

}  // namespace velt::sprints
