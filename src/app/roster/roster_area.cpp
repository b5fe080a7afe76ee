// What the composition root builds the member roster, the award rosters and the member aids
// from: the settings, the hub, the statistics and the open log.
#include "app/roster/roster_area.h"

#include <mutex>
#include <shared_mutex>

#include "app/logbook/log_book.h"
#include "app/settings/settings_component.h"
#include "app/logbook/sprint_port.h"
#include "app/stats/stats_component.h"
#include "app/tasks/task_group.h"
#include "app/web/ws_hub.h"

namespace velt::app {

// The callbacks hold references, so settings and hub must outlive the Roster that keeps this Env.
// LoadConfig runs on each call, so a settings change is seen without building a new Env.
Roster::Env RosterEnv(Settings& settings, WSHub& hub) {
  return Roster::Env{
      .cachePath = [&settings] { return settings.membershipDBPath(); },
      .cachePathForLoad = [&settings] { return settings.membershipDBPathForLoad(); },
      .membershipURL = [&settings] { return settings.LoadConfig()->membershipURL; },
      .lastDownloaded = [&settings] { return settings.LoadConfig()->membershipLastDownloaded; },
      .setLastDownloaded =
          [&settings](const std::string& value, bool onlyIfEmpty) {
            // A refused or failed settings write leaves the roster as installed.
            (void)settings.UpdateConfig([&](Config& c) -> std::expected<void, std::string> {
              // Tested inside the update, on the same config the next line writes. With a value
              // stored, onlyIfEmpty true returns an error and keeps it, while false replaces it.
              if (onlyIfEmpty && !c.membershipLastDownloaded.empty()) return std::unexpected("already set");
              c.membershipLastDownloaded = value;
              return {};
            });
          },
      .broadcast = [&hub](std::string_view type, const nlohmann::ordered_json& data) { hub.Broadcast(type, data); },
  };
}

// Captures settings, hub and stats by reference, so they must outlive the AwardRosters returned.
std::unique_ptr<AwardRosters> NewAwardRosters(AwardRosters::Endpoint endpoint, Settings& settings, WSHub& hub,
                                              Stats& stats) {
  return std::make_unique<AwardRosters>(
      std::move(endpoint),
      AwardRosters::Env{
          .dataDirectory = [&settings] { return settings.dataDirectory(); },
          .broadcast = [&hub](const nlohmann::ordered_json& data) { hub.Broadcast("roster-loaded", data); },
          .pokeStats = [&stats] { stats.statsPoke.Offer(); },
      });
}

namespace {

// Adapts LogBook to the two functions MemberAids works through, so that their bodies see rows and
// not the LogBook types. The marking callback given to an edit body refers to that call's LogEdit
// and must not be kept after the body returns.
MemberAids::OpenLog MemberAidsLog(LogBook& logBook) {
  return MemberAids::OpenLog{
      .read =
          [&logBook](const auto& body) {
            logBook.Read([&](const OpenLogView& v) { body(v.rows(), v.gen, v.edits); });
          },
      .edit =
          [&logBook](const auto& body) {
            // A log saved as it changes is saved before the reply, not later by the saver.
            return logBook.Edit(
                [&](LogEdit& e) { body(e.rows(), [&e](int row, const model::QSO& before) { e.MarkEdited(row, before); }); },
                EditOptions{.save = EditOptions::Save::kNow});
          },
  };
}

}  // namespace

std::unique_ptr<MemberAids> NewMemberAids(const Roster& roster, LogBook& logBook,
                                          std::function<SprintPort&()> sprints) {
  // Calls sprints each time the window is asked for, so the answer follows the sprint active at
  // that moment; without one it is nullopt.
  auto running = [sprints = std::move(sprints)]() -> std::optional<membership::SprintWindow> {
    auto p = sprints().activeSprintInfo();
    if (!p) return std::nullopt;
    // The time since the epoch is carried over to system_clock with no zone shift: 3600 s stays
    // 3600 s.
    return membership::SprintWindow{p->SprintType, p->ContestID,
                                    std::chrono::system_clock::time_point(p->StartUTC.time_since_epoch()),
                                    std::chrono::system_clock::time_point(p->EndUTC.time_since_epoch())};
  };
  return std::make_unique<MemberAids>(roster, std::move(running), MemberAidsLog(logBook));
}

// The task holds awardRosters by reference, so it must live until the task has ended; the stop
// token is how the loop is told to end.
void StartRosterTasks(AwardRosters& awardRosters, TaskGroup& tasks, bool e2e) {
  if (e2e) return;
  tasks.Go("roster-refresh", [&awardRosters](std::stop_token st) { awardRosters.RunRosterRefresh(st); });
}

}  // namespace velt::app
