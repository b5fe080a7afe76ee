// App: the composition root of the running program. Built once by NewApp and
// never replaced, it holds the parts (log book, settings, clock, journal, log
// files, statistics, roster, web frontier, desktop) and the areas' components,
// wires them to each other and starts and stops the tasks.
//
// Lock order, the program's one list (take only downwards; "A -> B": B may be taken while A
// is held, never A while B is):
//   the settings' relocation lock (ExcludingRelocation) -> qrzFillMu (released before the
//     next) -> settings.qrzCredMu -> settings.configWriteMu -> desktop.singleInstanceMu
//   the sprint transaction's lock (sprintTxMu) -> settings.configWriteMu
//   before the log book's lock: logFiles.saveMu, the journal's journalMu, the team
//     replicator's resync lock, sprintTxMu, the statistics' recount lock, the awards' log
//     snapshot lock
//   the log book's lock -> its own locks (the tracker's, the skipped-QSO report's), taken
//     only inside it: a caller takes the locks above, then calls a door, whose body takes
//     none of them
//   the log book's lock (read) -> the statistics' counts' lock
//   the log book's lock -> the team parts' locks; the team session's lock -> the inbox's
//   the spot feed's lock and the sked poller's refresh lock -> the spot set-up's lock; the
//     sked poller's refresh lock -> its entries' lock
// The log files' award-log lock (AwardLog, SetAwardLog), the desktop's child-window lock and the
// awards' kept KOF look-up lock (kofMu_) are each taken alone. The hub's lock, the coalescers'
// locks and the logging facade's lock may be taken under any other and take none.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/stats/stats_component.h"
#include "app/awards/awards.h"
#include "app/logbook/last_used.h"
#include "app/logbook/log_book.h"
#include "app/journal/journal_component.h"
#include "app/clock/clock.h"
#include "app/logbook/log_change.h"
#include "app/logfiles/log_files_component.h"
#include "app/logbook/qso_input.h"
#include "app/logbook/qso_rows.h"
#include "app/lookup/call_lookups.h"
#include "app/roster/award_rosters.h"
#include "app/roster/member_aids.h"
#include "app/roster/roster.h"
#include "app/settings/settings_component.h"
#include "adif/import_notes.h"
#include "app/desktop/desktop_shell.h"
#include "app/radio/radio_component.h"
#include "app/spots/spots_component.h"
#include "app/sprints/sprint_component.h"
#include "app/tasks/coalescer.h"
#include "app/tasks/one_shot.h"
#include "app/tasks/poke.h"
#include "app/teams/team_control.h"
#include "app/tasks/task_group.h"
#include "app/desktop/desktop.h"
#include "app/web/web_frontier.h"
#include "config/config.h"
#include "credstore/credstore.h"
#include "model/change_tracker.h"
#include "model/qso.h"
#include "util/thread_annotations.h"

namespace velt::app {


class App {
 public:
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App();

  // Moves a legacy plain-text QRZ password into the credential store.
  void migrateLegacyQRZPasswordFile();

  // ---- the areas with a component of their own (sprints/, teams/, awards/, spots/); each
  // folder's Install step builds it ----
  std::unique_ptr<SprintComponent> sprints;
  std::unique_ptr<TeamControl> teams;
  std::unique_ptr<Awards> awards;
  std::unique_ptr<SpotsComponent> spots;

  // ---- the log book: the open log, its order, the change tracker and its lock, read and
  // changed only through its doors and QSO operations (logbook/log_book.h) ----
  LogBook logBook;

  // The frequency and band of the last QSO added (logbook/last_used.h).
  LastUsed lastUsed;

  // The application clock (clock/) and the settings with their paths (settings/).
  Clock clock;
  Settings settings;

  // The spot refresh: one task, asked by the changes and coalesced.
  // Refresh runs start at least 2 s apart: a burst of QSO adds costs two full recomputations.
  Coalescer spotRefresh{"skimmer-refresh", [this] { refreshSpots(); }, std::chrono::seconds(2)};

  // ---- composition: wiring and tasks (app.cpp) ----
  // Subscribes the consequences of a log change: the windows' broadcast, the
  // statistics poke, the immediate save, the spot refresh.
  void WireLogChanges();
  // Starts the background tasks; e2e leaves out those that reach outside.
  void StartTasks(OneShot& shutdown, bool e2e);
  // Stops the tasks and joins them in the order they were started.
  void StopTasks() { tasks.StopAndJoin(); }
  void refreshSpots();
  // Every change of the open log is saved at once: a team log, or the setting immediateSaveQso.
  bool savesEveryChange() const;

  // ---- crash-recovery journal (journal/); journalMu before the log book's lock ----
  Journal journal;

  // ---- log files (logfiles/): the saver, the file watcher (stopped in ~App), recent files,
  // the import notes and the award log beside the open log ----
  LogFiles logFiles{logBook};

  // ---- statistics (stats/) ----
  Stats stats;

  // ---- member roster (roster/): the roster holder, its refresh and downloads ----
  Roster roster;

  // ---- callsign look-ups, award rosters and the member aids (lookup/, roster/) ----
  std::unique_ptr<CallLookups> lookups;
  std::unique_ptr<AwardRosters> awardRosters;
  std::unique_ptr<MemberAids> memberAids;


  // ---- the web frontier (server port, hub, access token, window pages, offered paths; web/)
  // and the desktop (child windows, browser, instance lock, window geometry, update check;
  // desktop/) ----
  WebFrontier web;
  Desktop desktop{web};

  // ---- start-up options kept for the neighbouring subsystems ----
  std::string sprintTest;
  std::string teamsRelayURL;

  // The one radio connection (radio/).
  std::unique_ptr<RadioComponent> radio;

 private:
  friend std::unique_ptr<App> NewApp();
  explicit App(std::string bootID);

 public:
  // Last, so the tasks end before any state they use goes.
  TaskGroup tasks;
};

// Builds the App: hub, empty log, radio manager, the settings path search,
// the settings. Ends the process with status 2 when VELTLOGGER_DATA_DIR is
// unusable.
std::unique_ptr<App> NewApp();

// What the callsign look-ups are built on (lookup/call_lookups.h).
struct LookupParts;
LookupParts LookupPartsOf(App& app);

// Installs a spots component with these options in place of the one there.
SpotsComponent& InstallSpotsComponent(App& app, SpotsOptions options);

}  // namespace velt::app
