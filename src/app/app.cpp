/*
 * Builds the program's one App and joins its parts. NewApp constructs the object, gives each part
 * callbacks that reach the others through the App's address, installs the areas' components, and
 * only then loads the settings and tidies the journal's folder. The components are mostly looked
 * up when a callback runs, not when it is wired, so a part can be wired before the component it
 * names exists but must not call it before then. WireLogChanges passes each change of the open log
 * on to the windows, the statistics, the saver and the spot refresh, and StartTasks starts the
 * tasks that do the slower work.
 */
#include "app/app.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <shared_mutex>
#include <fstream>
#include <sstream>

#include "app/areas.h"
#include "app/log.h"
#include "app/logfiles/log_files.h"
#include "app/logfiles/recent_files.h"
#include "app/logbook/qso_hooks.h"
#include "app/lookup/call_lookups.h"
#include "app/radio/radio_component.h"
#include "app/roster/roster_area.h"
#include "app/routes.h"
#include "app/window_messages.h"
#include "app/spots/spots_component.h"
#include "model/fields.h"
#include "util/files.h"
#include "util/json_text.h"
#include "util/sleep.h"

namespace velt::app {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- App

App::App(std::string bootID) : web(std::move(bootID)) {}

// Members are destroyed in reverse order of declaration, and teams is declared before logBook and
// web, so without the reset here it would outlive both. The reset also has to follow StopAndJoin,
// because the teams-coalescer task holds a raw pointer to the component.
App::~App() {
  // The tasks and the file watcher use the state below: they end first.
  tasks.StopAndJoin();
  logFiles.stopFileWatcher();
  // The team session and outbox threads call back into the log and the hub.
  teams.reset();
}

namespace {

// The journal reads the open log, the settings and the program's task group, and changes the
// open log when it restores or recovers a session.
void WireJournal(App& root) {
  // The callbacks keep this pointer after the function returns. App can be neither copied nor
  // moved, so the address stays good until the App is destroyed.
  App* const app = &root;
  app->journal.Wire(Journal::Env{
      .config = [app] { return app->settings.LoadConfig(); },
      .readOpenLog =
          [app](const std::function<void(const Journal::OpenLog&)>& f) {
            // Log, generation and sequence number come from one Read and so belong together;
            // separate calls of LogGen and JournalSeq could fall on either side of a change. f
            // runs inside the Read, so it must not take a lock that stands before the log book's
            // in app.h, such as saveMu.
            app->logBook.Read([&](const OpenLogView& v) { f(Journal::OpenLog{v.log, v.gen, v.seq}); });
          },
      .logGen = [app] { return app->logBook.LogGen(); },
      .journalSeq = [app] { return app->logBook.JournalSeq(); },
      .tasks = &app->tasks,
  });
  app->journal.Wire(Journal::LogEdits{
      .addRestoredQSOs =
          [app](std::vector<model::QSO> qsos, const std::unordered_map<std::string, int>& openCounts) {
            auto r = app->logBook.AddRestoredQSOs(std::move(qsos), openCounts);
            return std::pair{r.added, std::move(r.kept)};
          },
      .installRecoveredLog =
          [app](model::LogFile log) {
            // The file of the log it replaces is no longer watched; the recovered log's own is.
            app->logFiles.stopFileWatcher();
            // Copied before the log is moved away below, after which its FilePath can no longer be
            // relied on.
            const std::string path = log.FilePath;
            const std::uint64_t gen = app->logBook.InstallRecoveredLog(std::move(log));
            if (!path.empty()) {
              // A recovered log without a path skips both calls, so the watcher stays stopped.
              // startFileWatcher is given no path, which is why it runs only once the recovered
              // log is the open one.
              app->logFiles.addRecentFile(path);
              app->logFiles.startFileWatcher();
            }
            return gen;
          },
  });
}

// The statistics read the open log, the award log, the settings and the clock, ask the sprints
// and the awards, and announce through the hub.
void WireStats(App& root) {
  App* const app = &root;
  app->stats.Wire(Stats::Env{
      .config = [app] { return app->settings.LoadConfig(); },
      .today = [app] { return model::DateOf(std::chrono::time_point_cast<std::chrono::system_clock::duration>(app->clock.now())); },
      .readOpenLog = [app](const std::function<void(const OpenLogView&)>& f) { app->logBook.Read(f); },
      .openLogFacts =
          [app](int year, int month) {
            Stats::OpenLogFacts facts = app->logBook.Read([](const OpenLogView& v) {
              return Stats::OpenLogFacts{.sprintAddlBonusPoints = v.log.SprintAddlBonusPoints, .filePath = v.path()};
            });
            // Asked after Read has returned: the awards are built on the log book too, and app.h
            // puts their snapshot lock before the log book's, so this call must not move into the
            // lambda above.
            facts.vauntCount = app->awards->calculateVauntCountForMonth(year, month);
            return facts;
          },
      .activeSprint = [app] { return app->sprints->activeSprintInfo(); },
      .sprintViewActive = [app] { return app->sprints->GetSprintViewActive(); },
      .vauntCounts = [app] { return app->awards->GetVauntCounts(); },
      .awardProgress = [app] { return app->awards->GetFullAwardProgress(); },
      .broadcast = [app](std::string_view type, const nlohmann::ordered_json& payload) { app->web.wsHub.Broadcast(type, payload); },
  });
}

// What a settings write sets off in the other parts, in this order: the look-ups, the journal,
// the recent files, the windows, the statistics, spotting and the watched log.
void WireSettings(App& root) {
  App* const a = &root;
  SettingsHooks& hooks = a->settings.hooks;
  hooks.dropQRZClient = [a] { a->lookups->invalidateQRZClient(); };
  hooks.qrzFillRunning = [a] { return a->lookups->FillRunning(); };
  hooks.swapInstanceLock = [a](std::function<void()> release) {
    return a->desktop.SwapInstanceRelease(std::move(release));
  };
  hooks.OnSettingsChanged("look-ups", [a](const SettingsChange& c) {
    if (c.DropsQRZClient()) a->lookups->invalidateQRZClient();
  });
  hooks.OnSettingsChanged("journal", [a](const SettingsChange& c) {
    if (c.reactions.newJournalSession) (void)a->journal.journalStartSession();
  });
  hooks.OnSettingsChanged("recent files", [a](const SettingsChange& c) {
    if (c.fullSave) a->logFiles.TrimRecentFiles();
  });
  hooks.OnSettingsChanged("windows", [a](const SettingsChange& c) { BroadcastSettingsChange(a->web.wsHub, c); });
  hooks.OnSettingsChanged("statistics", [a](const SettingsChange& c) {
    if (c.PokesStats()) a->stats.statsPoke.Offer();
  });
  hooks.OnSettingsChanged("spotting", [a](const SettingsChange& c) {
    // The component is looked up at each change, because InstallSpotsComponent can put another in
    // its place.
    applySkimmerSettingDelta(*a->spots, a->tasks, a->web.wsHub, c.reactions);
    // The watched log is reconciled only when its setting changed, and a refresh is asked for only
    // if that call returns true.
    if (c.reactions.watchLogChanged && a->logFiles.reconcileSkimmerWatchLog()) a->spotRefresh.Request();
    if (c.reactions.operatorCallChanged) a->spots->onOperatorCallsignChanged();
  });
}

// The windows' messages the other parts answer.
void WireWSMessages(App& root) {
  App* const a = &root;
  WSMessages& m = a->web.wsMessages;
  m.OnRegistered(timeAnchorGreeting(a->web.wsHub, a->clock));
  // NewApp calls this function before the sprints and spots are installed, so these two greetings
  // get functions that find them when a window registers. The hub and the clock are members of App
  // and can be handed over at once.
  m.OnRegistered(sprintGreeting(a->web.wsHub, [a] { return ToJSON(a->sprints->GetActiveSprint()); }));
  m.OnRegistered(spotsGreeting(a->web.wsHub, [a]() -> SpotsComponent& { return *a->spots; }));
  m.On("request-data", requestDataHandler(a->web.wsHub, a->settings, a->roster, a->lastUsed, a->logBook));
  m.On("focus-all-windows", focusAllWindowsHandler(a->desktop, a->tasks));
  m.On("window-closing", [a](WSClient& c, const nlohmann::json&) {
    // A teams window that closes counts as one that lost the focus; other window types need
    // nothing here.
    if (c.windowType == "teams") a->teams->TeamsWindowFocus(false);
  });
  m.On("teams-focus", teamsFocusHandler([a](bool front) { a->teams->TeamsWindowFocus(front); }));
  m.On("teams-dm-seen",
       teamsDMSeenHandler([a](const std::string& call, std::int64_t id) { a->teams->TeamsDMSeen(call, id); }));
  m.On("skimmer-spots-cleared", [a](WSClient&, const nlohmann::json&) { a->spots->ClearJUMLiveSlots(); });
}

}  // namespace

// The save and the statistics poke are handed over as callbacks on the App, so the parts returned
// here must not be used after it is gone.
LookupParts LookupPartsOf(App& app) {
  return LookupParts{
      .settings = app.settings,
      .logBook = app.logBook,
      .clock = app.clock,
      .web = app.web,
      .tasks = app.tasks,
      .saveLog =
          [&app] {
            SaveResult r = app.logFiles.SaveADIFFile(false);
            return lookup::FillSaveOutcome{r.success, r.staleFile, r.message};
          },
      .pokeStats = [&app] { app.stats.statsPoke.Offer(); },
  };
}

// The new component is complete before it replaces the old one, which is destroyed by the
// assignment. References to the old one and the raw pointer copied by RouteContextOf end with it,
// so a replacement belongs before those are taken and before StartTasks.
SpotsComponent& InstallSpotsComponent(App& app, SpotsOptions options) {
  App* const a = &app;
  // The sprints are returned as a reference and must exist by the first call. The look-ups and
  // award rosters are returned as pointers, which are null until NewApp builds them, after this
  // component.
  auto c = std::make_unique<SpotsComponent>(
      SpotsDeps{
          .settings = app.settings,
          .logBook = app.logBook,
          .logFiles = app.logFiles,
          .roster = app.roster,
          .clock = app.clock,
          .hub = app.web.wsHub,
          .tasks = app.tasks,
          .sprints = [a]() -> SprintPort& { return *a->sprints; },
          .lookups = [a] { return a->lookups.get(); },
          .awardRosters = [a] { return a->awardRosters.get(); },
          .requestRefresh = [a] { a->spotRefresh.Request(); },
      },
      std::move(options));
  // Taken before the move, which leaves c empty. The object itself stays where it is, so the
  // reference remains good.
  SpotsComponent& ref = *c;
  app.spots = std::move(c);
  return ref;
}

// The component pointers are copied as they are now and own nothing. Call this once every
// component is installed: one that is set or replaced later is not seen by a context already made.
RouteContext RouteContextOf(App& app, OneShot& shutdown, RouteLimits limits) {
  return RouteContext{
      .logBook = &app.logBook,
      .settings = &app.settings,
      .clock = &app.clock,
      .journal = &app.journal,
      .logFiles = &app.logFiles,
      .stats = &app.stats,
      .roster = &app.roster,
      .web = &app.web,
      .desktop = &app.desktop,
      .tasks = &app.tasks,
      .lastUsed = &app.lastUsed,
      .memberAids = app.memberAids.get(),
      .awardRosters = app.awardRosters.get(),
      .lookups = app.lookups.get(),
      .sprints = app.sprints.get(),
      .teams = app.teams.get(),
      .awards = app.awards.get(),
      .spots = app.spots.get(),
      .radio = app.radio.get(),
      .shutdown = shutdown,
      .limits = std::move(limits),
  };
}

// Needs lookups to be built, so NewApp calls it near its end, when the settings have been loaded
// as well.
void App::migrateLegacyQRZPasswordFile() {
  lookups->migrateLegacyQRZPasswordFile();
}

std::unique_ptr<App> NewApp() {
  // The constructor is private and NewApp is its friend; std::make_unique could not reach it.
  std::unique_ptr<App> app(new App(config::NewID()));
  // Window geometry goes into the settings, except on a first run or after a settings file
  // that did not load (saving then would replace the user's file).
  app->desktop.SetSettingsWriter([app = app.get()](const Desktop::SettingsChange& change) {
    // Both flags are read at each write, because the settings have not been loaded when this
    // writer is installed.
    if (app->settings.isFirstRun.load() || app->settings.configLoadFailed) return;
    (void)app->settings.UpdateConfig(change);
  });
  // The spotting area warms the sked grids before the skimmer window opens and hears when a window ends.
  app->desktop.SetWindowHooks({
      .skimmerOpening = [a = app.get()] { a->spots->WarmSkedCache(); },
      .windowClosed = [a = app.get()](const std::string& id) { a->spots->onConsumerProcessExit(id); },
  });
  // The clock tells the windows and the sprint scheduler when its anchor moves.
  app->clock.SetBroadcaster([hub = &app->web.wsHub](std::string_view type, const nlohmann::ordered_json& payload) {
    hub->Broadcast(type, payload);
  });
  app->clock.OnAnchorMoved([app = app.get()] {
    // An anchor that moves before InstallSprints has run finds no component and is passed over.
    if (app->sprints) app->sprints->AnchorMoved();
  });
  // The sprints and teams are still null here and are looked up at each call. saveNowIfImmediate
  // gives true only if changes are to be saved at once and the save succeeded, so false can mean
  // either "not wanted" or "failed". It reads the log book through savesEveryChange and therefore
  // has to be called outside that lock.
  app->logBook.Wire(LogBookDeps{
      .config = [app = app.get()] { return app->settings.LoadConfig(); },
      .sprints = [app = app.get()]() -> SprintPort& { return *app->sprints; },
      .teams = [app = app.get()]() -> TeamPort& { return *app->teams; },
      .appendJournal = [app = app.get()](const model::QSO& q, const std::string& op, std::uint64_t seq,
                                         std::uint64_t gen) { return app->journal.journalAppend(q, op, seq, gen); },
      .appendJournalAll = [app = app.get()](const std::vector<JournalRecord>& records,
                                            std::uint64_t gen) { return app->journal.journalAppendAll(records, gen); },
      .startJournalSession = [app = app.get()] { return app->journal.journalStartSession(); },
      .saveNowIfImmediate =
          [app = app.get()] { return app->savesEveryChange() && app->logFiles.saveAfterChange().success; },
      .ensureSession = [app = app.get()] { app->journal.journalEnsureSession(); },
      .changesUnrecorded = [app = app.get()] { app->journal.journalChangesUnrecorded(); },
      .creditVELT = [app = app.get()](model::QSORange qsos) { return app->roster.CreditVELT(qsos); },
  });
  WireJournal(*app);
  WireStats(*app);
  WireSettings(*app);
  WireWSMessages(*app);
  {
    App* a = app.get();
    app->logFiles.SetEnv({.config = [a] { return a->settings.LoadConfig(); },
                          .dataDirectory = [a] { return a->settings.dataDirectory(); },
                          .execDir = [a] { return a->settings.execDir; },
                          .broadcast = [a](std::string_view type, const nlohmann::ordered_json& payload) {
                            a->web.wsHub.Broadcast(type, payload);
                          },
                          .tasks = &a->tasks,
                          .endJournalSession = [a] { a->journal.journalSetSessionDir(""); },
                          .warmSkedCache = [a] { a->spots->WarmSkedCache(); },
                          .refreshSpots = [a] { a->spotRefresh.Request(); }});
  }
  // The subsystem areas, each installed by its own folder.
  InstallSprints(*app);
  InstallTeams(*app);
  InstallAwards(*app);
  InstallSpotsComponent(*app, {});
  // Until this is set, the radioStatus callback of team operation answers with a default
  // RadioStatus.
  app->radio = std::make_unique<RadioComponent>(app->settings, app->web);
  // The member roster, the callsign look-ups, the award rosters and the member aids.
  app->roster.initMembership(RosterEnv(app->settings, app->web.wsHub));
  app->lookups = std::make_unique<CallLookups>(LookupPartsOf(*app), LookupEndpoints::FromEnvironment());
  // Until this is set, the roster source given to the awards answers with no rosters, marked as
  // stale.
  app->awardRosters =
      NewAwardRosters(AwardRosters::Endpoint::FromEnvironment(), app->settings, app->web.wsHub, app->stats);
  app->memberAids = NewMemberAids(app->roster, app->logBook, [a = app.get()]() -> SprintPort& { return *a->sprints; });

  app->settings.FindFolders();
  // The settings path: the environment, beside the program, the home folder,
  // the redirect files, else a first run at the home folder's default.
  const std::string configPath = app->settings.FindConfigPath();
  app->settings.PublishStartPaths(configPath);

  if (!app->settings.homeDir.empty()) {
    // A home folder of /home/op gives /home/op/.veltlogger. Without a home folder journalDir is
    // left as it was and start-up goes on.
    app->journal.journalDir = (fs::path(app->settings.homeDir) / ".veltlogger").string();
    std::error_code ec;
    // The error code keeps a failure from throwing. A folder that already exists is no error, so
    // the chmod also narrows an older folder to its owner, whatever the umask was when it was
    // made.
    fs::create_directories(app->journal.journalDir, ec);
    if (!ec) ::chmod(app->journal.journalDir.c_str(), 0700);
  }

  app->settings.LoadAtStart(configPath);

  // Start-up goes on whatever the old sessions hold.
  try {
    // One try covers both calls: if pruning throws, tidying is skipped for this start.
    app->journal.pruneSessions();
    app->journal.tidySessions();
  } catch (const std::exception& e) {
    Logf("journal: pruning old sessions failed: {}", e.what());
  }
  app->migrateLegacyQRZPasswordFile();
  return app;
}

}  // namespace velt::app

// ---------------------------------------------------------------- composition

namespace velt::app {

using ordered_json = nlohmann::ordered_json;

// To be called once, after NewApp: a second call would subscribe everything again and send each
// broadcast twice. The subscribers that lead to slow work only ask a task for it, so the code that
// made the change is not held up by a save or a recomputation.
void App::WireLogChanges() {
  // The windows learn of every change of a single QSO first, in the order the changes were
  // made; the parts that make larger changes tell the windows in their own words.
  logBook.logChanges.Subscribe([this](const LogChange& c) {
    ordered_json j;
    // Only the first row is announced: rows of 4 and 9 give index 4. An empty list gives 0, since
    // front() on it would be undefined.
    const int index = c.rows.empty() ? 0 : c.rows.front();
    switch (c.kind) {
      case LogChange::Kind::kAdded:
        // When the change carries no QSO the key is still sent, with the value null.
        j["qso"] = c.qso ? ToJSON(*c.qso) : ordered_json();
        j["index"] = index;
        break;
      case LogChange::Kind::kUpdated:
        j["index"] = index;
        j["qso"] = c.qso ? ToJSON(*c.qso) : ordered_json();
        break;
      case LogChange::Kind::kDeleted:
        j["index"] = index;
        if (c.rowId != 0) j["rowId"] = c.rowId;  // which row, for a window that shows it
        break;
      case LogChange::Kind::kReverted:
        j["index"] = index;
        break;
      // Changes of these kinds send nothing from here, and the return also keeps them away from
      // the table of names below.
      case LogChange::Kind::kEdited:
      case LogChange::Kind::kSorted:
      case LogChange::Kind::kRewritten:
      case LogChange::Kind::kReplaced:
        return;
    }
    j["logGen"] = c.logGen;
    j["qsoCount"] = c.qsoCount;
    // Indexed by the number of the kind, so the names must stand in the enum's order and the four
    // kinds sent must have the values 0 to 3: kDeleted as 2 picks "qso-deleted". A new kind needs
    // either a name here or a place among the cases that return.
    static constexpr const char* kTypes[] = {"qso-added", "qso-updated", "qso-deleted", "qso-reverted"};
    web.wsHub.Broadcast(kTypes[static_cast<int>(c.kind)], j);
  });
  // A new order changes no count and no spot.
  logBook.logChanges.Subscribe([this](const LogChange& c) {
    // The kept counts are given every kind of change, a new order included. They are brought up to
    // date before the poke, so the task it wakes finds them current.
    stats.keptCounts->Apply(c);
    if (c.kind != LogChange::Kind::kSorted) stats.statsPoke.Offer();
  });
  logBook.logChanges.Subscribe([this](const LogChange& c) {
    // saveWanted is tested first, which spares the reads of log book and settings for changes that
    // ask for no save. The save itself is done by the log-saver task.
    if (c.saveWanted && savesEveryChange()) logFiles.saver.Request();
  });
  logBook.logChanges.Subscribe([this](const LogChange& c) {
    if (c.kind != LogChange::Kind::kSorted) spotRefresh.Request();
  });
  // Of these three calls only the one for the teams subscribes anything; the functions for sprints
  // and awards are empty.
  WireSprintsLogChanges(*this);
  WireAwardsLogChanges(*this);
  WireTeamsLogChanges(*this);
}

// A team log is saved at once even with immediateSaveQso off, so it is tested first. Nothing is
// kept between calls, so opening another log or changing the setting counts from the next change
// on.
bool App::savesEveryChange() const {
  if (logBook.Read([](const OpenLogView& v) { return v.teamLog(); })) return true;
  return settings.LoadConfig()->immediateSaveQso;
}

// This is the work of the spotRefresh coalescer. Other code should ask through
// spotRefresh.Request(), because a direct call passes by the spacing of 2 s between runs.
void App::refreshSpots() { spots->refreshSkimmerFromMemory(); }

// The spots and award rosters are dereferenced here, so NewApp must have finished. A missing team
// component is tolerated: StartTeamsTasks then starts nothing.
void App::StartTasks(OneShot& shutdown, bool e2e) {
  tasks.Go("log-saver", [this](std::stop_token st) { logFiles.saver.Run(st); });
  tasks.Go("skimmer-refresh", [this](std::stop_token st) { spotRefresh.Run(st); });
  tasks.Go("stats-coalescer", [this](std::stop_token st) { stats.RunStatsCoalescer(st); });
  StartSprintsTasks(*this, shutdown, e2e);
  StartAwardsTasks(*this, shutdown, e2e);
  StartSpotsTasks(*spots, shutdown, e2e);
  StartTeamsTasks(*this, shutdown, e2e);
  shutdown.OnClose([this] {
    lookups->Stop();
  });
  StartRosterTasks(*awardRosters, tasks, e2e);
  if (e2e) return;
  // Read once, at the start: switching the setting on later starts no update check in this run.
  if (settings.LoadConfig()->checkForUpdates) {
    tasks.Go(
        "update-check",
        [this](std::stop_token st) {
          // The first check runs at once and the wait follows each check, so one that starts at
          // 10:00:00 and takes 5 s is followed by the next at 10:30:05. A stop request during the
          // wait ends the loop.
          do {
            desktop.checkForAppUpdate(st);
          } while (util::SleepFor(st, std::chrono::minutes(30)));
        },
        shutdown.StopToken());
  }
  // Like the update check, this task is given the stop token of shutdown, while the tasks started
  // at the top of this function are not.
  tasks.Go("membership-refresh", [this](std::stop_token st) { roster.RunMembershipRefresh(st); }, shutdown.StopToken());
}

}  // namespace velt::app
