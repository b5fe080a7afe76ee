// The sprints and operating events of the running program: the banner and its
// scheduler, the joined sprint (join, leave, the stale-key clean-up), the
// start notices, the sprint view flag, and the reads of the open log that the
// sprint routes answer (live score, QSO list, export, backfill, history and
// submission list). The calendar, scoring and formats are the sprints package's;
// this component hands them the settings, the clock, the log and the hub.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "app/logbook/sprint_port.h"
#include "membership/member_db.h"
#include "model/kept.h"
#include "sprints/api.h"
#include "sprints/history.h"
#include "sprints/lifecycle.h"
#include "sprints/notices.h"
#include "sprints/scheduler.h"
#include "sprints/scoring.h"
#include "teams/frames.h"
#include "themes/registry.h"
#include "util/thread_annotations.h"

namespace velt::app {

class Clock;
class LogBook;
class Roster;
class Settings;
class WebFrontier;

class SprintComponent final : public SprintPort {
 public:
  // What the composition root hands the component: the parts it reads and writes (the tags it
  // writes reach the journal, the statistics and the saver through the log book), and the calls
  // into the log files, the spots and the team side.
  struct Deps {
    Settings& settings;
    LogBook& logBook;
    Clock& clock;
    WebFrontier& web;
    Roster& roster;
    // The --sprint-test banner type: set after the component is built, so read at each use.
    const std::string& sprintTest;
    // Saves the open log to its path, not forced; the failure's text otherwise.
    std::function<std::expected<void, std::string>()> saveLog;
    std::function<void()> refreshSpots;  // asks for a spot refresh
    std::function<std::optional<teams::EventWindow>()> teamsLiveWindow;
    std::function<std::expected<void, std::string>()> teamsLeaveEventIfJoined;
    std::function<void()> ensureJUMLiveFeed;  // starts the jum live feed if a jum window wants it and it is not running
  };

  explicit SprintComponent(Deps deps);

  // ---- SprintPort ----
  ActiveSprintResult GetActiveSprint() const override;
  SprintMatch openSprintContaining(SprintInstant t) const override;
  std::expected<std::pair<SprintInstant, SprintInstant>, std::string> sprintWindowFor(const std::string& sprintType,
                                                                                      int month,
                                                                                      int year) const override;
  std::optional<SprintParticipation> activeSprintInfo() const override;
  bool GetSprintViewActive() const override;
  void RunSprintScheduler(std::stop_token stop) override;
  void RunSprintNoticeScheduler(std::stop_token stop) override;
  void AnchorMoved() override;
  // A team event's join: a tag that is in no file is only logged, the event's window says the rest.
  std::expected<void, std::string> JoinSprint(const std::string& sprintType) override;

  // Sets the flag and tells every window ("sprint-view-changed"), also when it did not change.
  bool SetSprintViewActive(bool active);

  // The sprint scoring settings as the settings page shows them (points from the settings,
  // the bonus station from the open log).
  sprints::SprintSettings SprintSettingsForDisplay() const;
  // Saves the points to the settings, then the bonus station to the open log; a refused
  // settings save leaves the log as it was.
  std::expected<void, std::string> SaveSprintSettings(const sprints::SprintSettings& s);
  // Saves the event preferences and the reminder switch (either may be absent), then asks for
  // a spot refresh.
  std::expected<void, std::string> SaveEventPreferences(const std::optional<std::vector<std::string>>& preferences,
                                                        std::optional<bool> remindersEnabled);

  // The application clock to the millisecond, and to the second.
  sprints::Now NowMs() const;
  sprints::Instant NowSec() const;
  const themes::Registry* registry() const { return &registry_; }
  const themes::Registry* themeRegistry() const override { return &registry_; }
  sprints::SprintLifecycle& lifecycle() { return *lifecycle_; }

  // What a score reads besides the QSOs; the roster stays alive while `holder` does.
  struct Scoring {
    std::shared_ptr<const membership::MemberDB> holder;
    sprints::ScoringContext ctx;
  };
  Scoring scoring(const config::Config* cfg) const;

  // The "Sprints" folder beside the open log (or in the data folder).
  std::string sprintDir() const;
  // The club site whose submission pages the submission list links: the setting "clubSiteURL",
  // or this built-in address while the setting is empty.
  std::string clubSiteURL = std::string(sprints::kDefaultClubSiteURL);
  std::string clubSite(const config::Config* cfg) const;

  // The sprint panel at now, with the live score of the joined sprint.
  sprints::SprintStateResponse State() const;
  // The rows of the sprint QSO list; null when no filter applies.
  nlohmann::ordered_json SprintQSOs(const std::string& operatorParam) const;
  // Writes an occurrence's QSOs; the path written and the count, or the refusal.
  std::expected<std::pair<std::string, int>, sprints::Refusal> Export(const std::string& sprintKey,
                                                                     const std::string& path) const;
  // The rescoring with a bonus station; 404 for a key that names no occurrence.
  std::expected<sprints::ScoreboardResult, sprints::Refusal> BonusStation(const std::string& sprintKey,
                                                                          const std::string& call) const;
  // One backfill pass; on changes the log is saved (not forced) and the windows are told.
  // The counts, or the save's failure text with them.
  struct BackfillOutcome {
    sprints::BackfillCounts counts;
    std::string saveError;  // empty when saved or nothing changed
    model::Kept kept;       // what keeps the tags on disk
  };
  BackfillOutcome Backfill(const std::string& mode);
  nlohmann::ordered_json History();
  sprints::SprintSubmitListResponse SubmitList();

  // Runs the change with the open log held for writing; each edit goes to the change tracker
  // and, after the lock, to the crash-recovery journal; what keeps them on disk.
  model::Kept EditLog(const std::function<void(model::LogFile&, const sprints::EditFn&)>& change);

 private:
  Deps deps_;
  themes::Registry registry_;
  std::unique_ptr<sprints::SprintLifecycle> lifecycle_;
  std::unique_ptr<sprints::SprintScheduler> scheduler_;
  std::unique_ptr<sprints::SprintNoticeTask> notices_;
  sprints::SprintHistoryCache historyCache_;
  sprints::SprintSubmitCache submitCache_;

  mutable util::SharedMutex viewMu_;
  bool viewActive_ GUARDED_BY(viewMu_) = false;  // never stored in the settings
};

}  // namespace velt::app
