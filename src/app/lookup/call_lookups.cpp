/*
 * Connects the QRZ and callook clients, the answer cache and the grid resolver through callbacks,
 * and runs the bulk grid fill on top of them. A QRZ look-up enters through the cache, which calls
 * back into qrzLookup, which fetches the shared client for that one request; the grid resolver and
 * the fill use the same cache. Settings are read at the time of use, but a built client keeps its
 * user name and password until invalidateQRZClient drops it. qrzMu_ guards the client, fillMu_ the
 * latest fill runner. The last functions move a plain-text password into the credential store and
 * delete the old file only after reading the password back.
 */
#include "app/lookup/call_lookups.h"

#include <cstdlib>
#include <filesystem>
#include <shared_mutex>

#include "app/log.h"
#include "app/version.h"
#include "skimmer/sked_monitor.h"

namespace velt::app {

namespace fs = std::filesystem;

namespace {

// Sent with every QRZ login of the program.
std::string AgentText() { return std::string("VeltLogger-") + kRunningVersion; }

// A variable set to the empty string counts as unset, so a default URL can't be blanked out this
// way.
std::string FromEnv(const char* name, std::string_view fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : std::string(fallback);
}

// "callook.info" from "https://callook.info/": the host the grid source label names.
std::string HostOf(std::string_view url) {
  if (auto p = url.find("://"); p != std::string_view::npos) url.remove_prefix(p + 3);
  if (auto p = url.find_first_of("/?#"); p != std::string_view::npos) url = url.substr(0, p);
  return std::string(url);
}

std::chrono::system_clock::time_point ClockNow(const Clock& clock) {
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(clock.now());
}

}  // namespace

LookupEndpoints LookupEndpoints::FromEnvironment() {
  LookupEndpoints e;
  e.qrzBaseURL = FromEnv("VELTLOGGER_QRZ_URL", qrz::kDefaultBaseURL);
  e.callookBaseURL = FromEnv("VELTLOGGER_CALLOOK_URL", callook::kDefaultBaseURL);
  e.skedBaseURL = FromEnv("VELTLOGGER_SKED_URL", skimmer::kDefaultSkedBaseURL);
  e.caFile = FromEnv("VELTLOGGER_CA_FILE", "");
  return e;
}

// Members are built in the order of their declaration, so endpoints_ is ready when the two HTTP
// clients read it. The callbacks capture this and one names gridPool_, which is built last: none
// of them may run before the constructor has ended.
CallLookups::CallLookups(LookupParts parts, LookupEndpoints endpoints)
    : parts_(std::move(parts)),
      endpoints_(std::move(endpoints)),
      skedHTTP_(std::make_shared<httpclient::Client>(
          httpclient::Options{.userAgent = kUserAgent, .timeout = std::chrono::seconds(10), .caFile = endpoints_.caFile})),
      callook_(callook::Endpoint{.baseURL = endpoints_.callookBaseURL, .caFile = endpoints_.caFile}),
      cache_(qrz::CachedLookup::Options{
          .qrz = [this](const qrz::Context& ctx, const std::string& call) { return qrzLookup(ctx, call); },
          .callook = [this](const qrz::Context& ctx,
                            const std::string& call) { return qrz::CallookLookup(callook_, ctx, call); },
          .now = [this] { return ClockNow(parts_.clock); },
      }),
      grids_(lookup::GridResolver::Env{
          .now = [this] { return ClockNow(parts_.clock); },
          .ownStation =
              [this] {
                auto cfg = parts_.settings.LoadConfig();
                return lookup::GridResolver::OwnStation{cfg->myGridsquare, cfg->myCallsign, cfg->operatorCall,
                                                        cfg->apMyCallsign};
              },
          .fetchSked =
              [this](const std::string& call) {
                // The sked page the poller reads: the setting when set, else the built-in one.
                auto cfg = parts_.settings.LoadConfig();
                // base refers to a string inside cfg or endpoints_ instead of copying it, so cfg
                // has to stay in scope until the fetch returns.
                const std::string& base = cfg->skedURL.empty() ? endpoints_.skedBaseURL : cfg->skedURL;
                return skimmer::FetchGridsquare(skimmer::SkedSite{base, skedHTTP_}, call);
              },
          .qrzLookup = [this](const qrz::Context& ctx,
                              const std::string& call) { return cache_.QRZLookupCached(ctx, call); },
          .onGridResolved =
              [this](const std::string& call, const std::string& grid) {
                auto msg = lookup::spotGridResolved(parts_.settings.LoadConfig()->myGridsquare, call, grid);
                if (msg) parts_.web.wsHub.SendToWindow("skimmer", "spot-grid-resolved", lookup::ToJSON(*msg));
              },
          .submit =
              [this](std::function<void()> body) {
                // The body takes no stop token, so stopping the pool alone doesn't interrupt a
                // resolution that is already running.
                return gridPool_.TrySubmit([body = std::move(body)](std::stop_token) { body(); });
              },
          .log = [](const std::string& line) { Logf("{}", line); },
      }) {}

// Stop() may already have run at shutdown, so whatever it calls must bear being called twice.
CallLookups::~CallLookups() { Stop(); }

// The fill's task ends through its own stop token when the task group stops. The background
// resolutions end their QRZ look-ups through the resolver's stop and their sked look-ups through
// the client's cancel; the pool's threads are joined when the look-ups go.
void CallLookups::Stop() {
  grids_.Stop();
  gridPool_.Stop();
  skedHTTP_->Cancel();
}

// ---------------------------------------------------------------- QRZ client

std::shared_ptr<qrz::Client> CallLookups::getQRZClient() {
  // The lock covers the whole method, so two callers arriving together build one client and not
  // two. An existing client is returned without comparing its user name or password with the
  // settings, hence the need for invalidateQRZClient after a change. When QRZ is off, the shared
  // pointer is dropped here, while callers that still hold the client keep it alive.
  util::MutexLock lk(qrzMu_);
  auto cfg = parts_.settings.LoadConfig();
  auto store = parts_.settings.qrzStore();
  if (!cfg->qrzEnabled || cfg->qrzUsername.empty() || !store) {
    client_.reset();
    return nullptr;
  }
  if (client_) return client_;
  auto password = store->Load();
  if (!password) return nullptr;
  client_ = std::shared_ptr<qrz::Client>(NewClient(cfg->qrzUsername, *password));
  // The client has been built by now, so the plain-text copy needn't stay in memory any longer.
  qrz::Wipe(*password);
  return client_;
}

// Touches neither client_ nor qrzMu_, so getQRZClient can call it with the lock held and others
// without it.
std::unique_ptr<qrz::Client> CallLookups::NewClient(const std::string& username, const std::string& password) const {
  qrz::Endpoint ep;
  ep.baseURL = endpoints_.qrzBaseURL;
  ep.caFile = endpoints_.caFile;
  return std::make_unique<qrz::Client>(username, password, AgentText(), std::move(ep));
}

// The client goes before the caches: in the other order, a look-up could still take the old client
// and put its answer into a cache just emptied. qrzMu_ is released first because the cache calls
// back into qrzLookup, which takes that lock.
void CallLookups::invalidateQRZClient() {
  {
    util::MutexLock lk(qrzMu_);
    if (client_) client_->Close();
    client_.reset();
  }
  cache_.Invalidate();
  grids_.Invalidate();
}

// The local shared_ptr keeps the client alive for the whole request, even if invalidateQRZClient
// drops the shared one meanwhile. When getQRZClient has none, a null pointer is passed on.
qrz::Answer CallLookups::qrzLookup(const qrz::Context& ctx, const std::string& call) {
  auto client = getQRZClient();
  return qrz::QRZLookup(client.get(), ctx, call);
}

qrz::Answer CallLookups::QRZLookupCached(const qrz::Context& ctx, std::string_view call) {
  return cache_.QRZLookupCached(ctx, call);
}

qrz::Answer CallLookups::LogEntryLookupCached(const qrz::Context& ctx, std::string_view call) {
  return cache_.LogEntryLookupCached(ctx, call);
}

// ---------------------------------------------------------------- grids

std::string CallLookups::ResolveGridAsync(std::string_view call) { return grids_.ResolveGridAsync(call); }

// Never queues: gridLimit_ has 4 slots, so while four callers are resolving, a fifth gets what
// KnownGridSourced holds. The slot lives until the end of the if statement and so covers the whole
// resolution.
std::pair<std::string, std::string> CallLookups::ResolveGridSourced(std::string_view call, bool external) {
  if (auto slot = gridLimit_.TryEnter()) return grids_.ResolveGridSourced(call, external);
  return grids_.KnownGridSourced(call, external);
}

int CallLookups::PrimeGrids(std::span<const std::pair<std::string_view, std::string_view>> callAndGrid) {
  return grids_.primeGrids(callAndGrid);
}

lookup::GridResolveResponse CallLookups::ResolveGrid(std::string_view call, bool external) {
  auto [grid, source] = ResolveGridSourced(call, external);
  // The label has to be made before source is moved into the reply.
  std::string label = lookup::SourceLabel(source, HostOf(endpoints_.callookBaseURL));
  return {std::move(grid), std::move(source), std::move(label)};
}

// ---------------------------------------------------------------- bulk grid fill

bool CallLookups::FillRunning() const {
  // runner_ stays set after its run has ended, so a non-null pointer alone doesn't mean that a
  // fill is running.
  util::MutexLock lk(fillMu_);
  return runner_ && !runner_->Done();
}

std::expected<lookup::QRZGridFillState, std::string> CallLookups::StartQRZFill(bool resume) {
  // A relocation refuses to start while a fill runs, and a fill waits for a relocation.
  return parts_.settings.ExcludingRelocation([&] { return startQRZFillNow(resume); });
}

std::expected<lookup::QRZGridFillState, std::string> CallLookups::startQRZFillNow(bool resume) {
  // An early refusal that saves the work of planning; the check that decides comes later, under
  // fillMu_.
  if (FillRunning()) return std::unexpected(std::string(lookup::kFillAlreadyRunning));
  // Only tests that a client can be had. The run's look-ups go through the cache, which asks for
  // the client again each time.
  if (!getQRZClient()) return std::unexpected(qrz::ErrNotConfigured().message);

  std::string logPath;
  auto built = parts_.logBook.Read([&](const OpenLogView& v) {
    // Path and rows are taken in the same read, so the list and the path stored with it belong to
    // the same log.
    logPath = v.path();
    return lookup::BuildFillList(v.rows(), logPath);
  });
  if (!built) return std::unexpected(built.error());
  lookup::FillList list = std::move(*built);
  const std::string sidecar = lookup::qrzFillSidecarPath(parts_.settings.dataDirectory());
  auto plan = lookup::PlanQRZFillStart(resume, list, logPath, sidecar, ClockNow(parts_.clock));
  if (!plan) return std::unexpected(plan.error());

  // These callbacks run later on the fill's task and capture this. That task must therefore have
  // ended before this object is destroyed; Stop() doesn't wait for it.
  lookup::FillRunner::Env env;
  env.now = [this] { return ClockNow(parts_.clock); };
  env.lookup = [this](const qrz::Context& ctx, const std::string& call) { return cache_.QRZLookupCached(ctx, call); };
  // The run is one change of the log to the journal's rule of most of a large log.
  auto run = std::make_shared<BulkRun>(parts_.logBook.BeginBulkRun(list.entries.size()));
  // apply and ended share the one BulkRun, which lives as long as either callback does.
  env.apply = [this, run](const lookup::FillEntry& entry, const std::string& grid) {
    return parts_.logBook.Edit(
        [&](LogEdit& e) {
          bool modified = false;  // the log book marks the log modified
          // A row is reported as edited only when the grid was really applied to it.
          if (lookup::applyQRZGridFillLocked(e.rows(), modified, e.tracker(), entry, grid)) e.Edited(entry.Index);
        },
        EditOptions{.run = run.get()});
  };
  env.ended = [this, run] { return parts_.logBook.EndBulkRun(*run); };
  env.save = [this] {
    // Calling an empty std::function would throw, so a missing saver is turned into a failed
    // outcome with a message.
    if (!parts_.saveLog) return lookup::FillSaveOutcome{false, false, "lookup: no saver for the open log"};
    return parts_.saveLog();
  };
  env.sidecarPath = sidecar;
  env.broadcast = [this](const lookup::QRZGridFillState& s) { parts_.web.wsHub.Broadcast("qrz-fill-progress", lookup::ToJSON(s)); };
  env.pokeStats = [this] {
    if (parts_.pokeStats) parts_.pokeStats();
  };
  env.log = [](const std::string& line) { Logf("{}", line); };

  auto runner = std::make_shared<lookup::FillRunner>(std::move(env), plan->state, std::move(list.entries),
                                                     plan->startPosition);
  {
    util::MutexLock lk(fillMu_);
    // No lock was held since the first check, so another request may have installed its runner by
    // now. Testing and assigning under one lock lets just one of them through.
    if (runner_ && !runner_->Done()) return std::unexpected(std::string(lookup::kFillAlreadyRunning));
    runner_ = runner;
  }
  // The task holds its own reference, so a later fill that replaces runner_ can't destroy a runner
  // whose Run hasn't returned yet.
  parts_.tasks.Go("qrz-bulk-fill", [runner](std::stop_token st) { runner->Run(st); });
  return runner->snapshot();
}

void CallLookups::CancelQRZFill() {
  std::shared_ptr<lookup::FillRunner> runner;
  {
    util::MutexLock lk(fillMu_);
    runner = runner_;
  }
  if (runner) runner->Cancel();
}

nlohmann::ordered_json CallLookups::QRZFillStatus() {
  std::optional<lookup::QRZGridFillState> live;
  {
    util::MutexLock lk(fillMu_);
    // Once a fill has been started, its last state is reported even after it ended. Before that
    // live is empty, and the reply has only the sidecar to go by.
    if (runner_) live = runner_->snapshot();
  }
  return lookup::QRZFillStatusReply(live, lookup::qrzFillSidecarPath(parts_.settings.dataDirectory()),
                                    [](const std::string& line) { Logf("{}", line); });
}

void CallLookups::WaitFillDone() {
  std::shared_ptr<lookup::FillRunner> runner;
  {
    util::MutexLock lk(fillMu_);
    // The pointer is copied so that the wait happens without fillMu_; otherwise status, cancel and
    // FillRunning would block until the fill ended.
    runner = runner_;
  }
  if (runner) runner->WaitDone();
}

// ---------------------------------------------------------------- legacy password file

void CallLookups::clearLegacyPath() {
  (void)parts_.settings.UpdateConfig([](Config& c) -> std::expected<void, std::string> {
    // migrateLegacyQRZPasswordFile takes an empty path to mean that nothing is left to move.
    c.qrzPasswordFile.clear();
    return {};
  });
}

// Returns true only when the old file is gone and its setting cleared. With QRZ enabled and a user
// name set, the stored password must first pass a login; otherwise it is enough that the store can
// read it.
bool CallLookups::verifyAndCleanupLegacy(const std::string& legacyPath) {
  auto store = parts_.settings.qrzStore();
  if (!store) return false;
  auto password = store->Load();
  if (!password) return false;
  auto cfg = parts_.settings.LoadConfig();
  if (cfg->qrzEnabled && !cfg->qrzUsername.empty()) {
    auto client = NewClient(cfg->qrzUsername, *password);
    auto ok = client->TestAuth(qrz::Context::WithTimeout(std::chrono::seconds(15)));
    client->Close();
    // A timeout counts as a failed login too. File and setting stay, so a later migration call
    // tries again.
    if (!ok) {
      qrz::Wipe(*password);
      return false;
    }
  }
  qrz::Wipe(*password);
  std::error_code ec;
  fs::remove(legacyPath, ec);
  // Removing a file that is already missing gives no error, and after an error the file may still
  // be gone; both count as removed.
  if (!ec || !fs::exists(legacyPath)) {
    parts_.settings.AddStartupNotice("QRZ password migrated to the encrypted credential store. Legacy file at " + legacyPath +
                          " was removed.");
    clearLegacyPath();
    return true;
  }
  parts_.settings.AddStartupNotice("QRZ password was migrated, but the legacy file at " + legacyPath +
                        " could not be removed: " + ec.message() + ". Please delete it manually.");
  return false;
}

void CallLookups::runFreshMigration(const std::string& legacyPath) {
  auto store = parts_.settings.qrzStore();
  auto password = qrz::ReadPasswordFile(legacyPath);
  if (!password || !store) return;
  if (!store->Save(*password)) {
    qrz::Wipe(*password);
    return;
  }
  auto back = store->Load();
  // Compare before wiping, since both texts are needed for it.
  const bool same = back && *back == *password;
  qrz::Wipe(*password);
  if (back) qrz::Wipe(*back);
  if (same) {
    verifyAndCleanupLegacy(legacyPath);
    return;
  }
  (void)store->Forget();
}

void CallLookups::migrateLegacyQRZPasswordFile() {
  auto store = parts_.settings.qrzStore();
  const std::string legacy = parts_.settings.LoadConfig()->qrzPasswordFile;
  if (!store || legacy.empty()) return;
  std::error_code ec;
  // exists() also returns false when the check itself fails. Requiring an empty ec keeps an
  // unreachable folder from being taken for a deleted file, which would forget the path.
  if (!fs::exists(legacy, ec) && !ec) {
    clearLegacyPath();
    return;
  }
  if (fs::exists(store->Path(), ec)) {
    if (verifyAndCleanupLegacy(legacy)) return;
    // The store holds a readable password that couldn't be verified or whose old file couldn't be
    // deleted. It is kept, not overwritten from the file; only an unreadable store is cleared and
    // filled anew.
    if (auto p = store->Load()) {
      qrz::Wipe(*p);
      return;
    }
    (void)store->Forget();
  }
  runFreshMigration(legacy);
}

}  // namespace velt::app
