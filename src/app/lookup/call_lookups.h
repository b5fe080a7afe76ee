// The callsign look-ups of the running program: the one shared QRZ client (built lazily from the
// settings and the credential store, dropped when the QRZ settings change), the answer cache in
// front of QRZ and callook, the grid resolver, and the bulk grid fill of the open log.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/clock/clock.h"
#include "app/logbook/log_book.h"
#include "app/settings/settings_component.h"
#include "app/tasks/outbound_limit.h"
#include "app/tasks/task_group.h"
#include "app/tasks/work_pool.h"
#include "app/web/web_frontier.h"
#include "callook/client.h"
#include "httpclient/http_client.h"
#include "lookup/grid_fill.h"
#include "lookup/grid_resolver.h"
#include "qrz/cached_lookup.h"
#include "qrz/client.h"
#include "util/thread_annotations.h"

namespace velt::app {

// Where the services are. The defaults are the public services; VELTLOGGER_QRZ_URL,
// VELTLOGGER_CALLOOK_URL, VELTLOGGER_SKED_URL and VELTLOGGER_CA_FILE override them
// (tests point them at stand-ins on 127.0.0.1 with a private authority).
struct LookupEndpoints {
  std::string qrzBaseURL;
  std::string callookBaseURL;
  std::string skedBaseURL;
  std::string caFile;  // PEM file of the only authorities to trust; empty: the system's
  static LookupEndpoints FromEnvironment();
};

// What the look-ups use of the rest of the program; the composition root fills it.
struct LookupParts {
  Settings& settings;    // the QRZ settings and credential store, the data folder and its relocation
  LogBook& logBook;      // the bulk fill reads and edits the open log
  const Clock& clock;
  WebFrontier& web;      // "spot-grid-resolved" and "qrz-fill-progress" go out through its hub
  TaskGroup& tasks;      // the bulk fill runs here
  std::function<lookup::FillSaveOutcome()> saveLog;  // the fill's save of the open log
  std::function<void()> pokeStats;                   // the statistics recount after the fill's edits
};

class CallLookups {
 public:
  CallLookups(LookupParts parts, LookupEndpoints endpoints);
  ~CallLookups();
  CallLookups(const CallLookups&) = delete;
  CallLookups& operator=(const CallLookups&) = delete;

  // The cached QRZ look-up (no callook fallback).
  qrz::Answer QRZLookupCached(const qrz::Context& ctx, std::string_view call);
  // The grid known now (possibly empty); resolves the rest in the background and announces it.
  std::string ResolveGridAsync(std::string_view call);
  // The grid and its source ("settings", "sked", "qrz", "callook"; both empty when unknown),
  // resolved on the caller's task; external skips the own grid and the cache.
  std::pair<std::string, std::string> ResolveGridSourced(std::string_view call, bool external);
  // Fills the grid cache from one poll of the sked page's feed (call, grid); the entries written.
  int PrimeGrids(std::span<const std::pair<std::string_view, std::string_view>> callAndGrid);
  // Drops the QRZ client and empties the answer and grid caches.
  void invalidateQRZClient();
  // A bulk grid fill is running or stopping.
  bool FillRunning() const;

  // The shared client; none while QRZ is off, has no user name or no readable password.
  std::shared_ptr<qrz::Client> getQRZClient();
  // A client of its own for a credential test; the caller closes it.
  std::unique_ptr<qrz::Client> NewClient(const std::string& username, const std::string& password) const;
  // The log-entry look-up: QRZ, or callook when QRZ is not configured.
  qrz::Answer LogEntryLookupCached(const qrz::Context& ctx, std::string_view call);
  // The answer the cache holds for the call, when a look-up is not needed.
  std::optional<qrz::Answer> CachedAnswer(std::string_view call) const { return cache_.Cached(call); }
  // The windows' requests that wait on QRZ or callook (the log-entry look-up, the login, the
  // credential tests): a few at a time, the others are answered "busy".
  OutboundLimit& LookupLimit() { return lookupLimit_; }
  // The grid and its source, resolved on the caller's task; with other requests already waiting
  // on the services, what is known now.
  lookup::GridResolveResponse ResolveGrid(std::string_view call, bool external);

  // The bulk grid fill: its start (the state, or the refusal), cancel and status reply.
  std::expected<lookup::QRZGridFillState, std::string> StartQRZFill(bool resume);
  void CancelQRZFill();
  nlohmann::ordered_json QRZFillStatus();
  // Waits for the running fill's task to end (tests).
  void WaitFillDone();

  // Moves a QRZ password kept in the legacy plain-text file into the credential store.
  void migrateLegacyQRZPasswordFile();

  // Ends the background resolutions and the fill (shutdown).
  void Stop();

 private:
  // StartQRZFill's body, run while no relocation moves the data folder (the fill's progress
  // file is kept there).
  std::expected<lookup::QRZGridFillState, std::string> startQRZFillNow(bool resume);
  qrz::Answer qrzLookup(const qrz::Context& ctx, const std::string& call);
  bool verifyAndCleanupLegacy(const std::string& legacyPath);
  void runFreshMigration(const std::string& legacyPath);
  void clearLegacyPath();

  const LookupParts parts_;
  const LookupEndpoints endpoints_;
  std::shared_ptr<httpclient::Client> skedHTTP_;
  callook::Client callook_;

  util::Mutex qrzMu_;
  std::shared_ptr<qrz::Client> client_ GUARDED_BY(qrzMu_);

  qrz::CachedLookup cache_;
  lookup::GridResolver grids_;

  mutable util::Mutex fillMu_;                  // qrzFillMu
  std::shared_ptr<lookup::FillRunner> runner_ GUARDED_BY(fillMu_);

  OutboundLimit lookupLimit_{4};
  OutboundLimit gridLimit_{4};  // the windows' grid resolutions
  // The background grid resolutions of spotted and scheduled calls. Last: its threads end
  // before anything they use goes.
  WorkPool gridPool_{"grid-resolve-async", 4, 256};
};

}  // namespace velt::app
