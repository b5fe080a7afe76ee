// Which grid square a call has, and where it came from. Four sources in a fixed order: the
// user's own settings (for the user's own calls only), the club sked page (its status feed,
// primed in bulk, and its per-call look-up), then the shared cached QRZ look-up (which may hold
// a callook answer). Answers, blanks included, stay for an hour; a 6-character grid wins over
// a 4-character one. The asynchronous form answers from the cache at once and resolves the
// rest in a background task, announcing each grid it finds; the sourced form resolves on the
// caller's task and also tells the source. Background resolutions never hold the caller: they
// are queued on a small fixed pool, and one the pool cannot take is dropped, not waited for.
//
// The program owns one resolver (gridCacheMu is its lock). Settings, the sked page, QRZ, the
// announcement and the task launcher come in through Env, read at the moment of use.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "qrz/cached_lookup.h"
#include "util/thread_annotations.h"

namespace velt::lookup {

// Where a grid came from: "settings", "sked", "qrz", "callook"; empty for none.
inline constexpr std::string_view kSourceSettings = "settings";
inline constexpr std::string_view kSourceSked = "sked";
inline constexpr std::string_view kSourceQRZ = "qrz";
inline constexpr std::string_view kSourceCallook = "callook";

// Calls longer than this are no callsign; they are answered blank without any look-up.
inline constexpr std::size_t kMaxCallLength = 20;

// The call as a cache key: trimmed and upper-cased; empty when it is empty or no callsign
// (longer than kMaxCallLength, or holding anything but letters, digits and "/").
std::string CanonicalCall(std::string_view call);

// Grids longer than this (extended locators stop at 10 characters) are no grid.
inline constexpr std::size_t kMaxServiceGridLength = 10;
// The grid of a service's answer: normalised (4 or 6 characters), or empty when it is none.
std::string ServiceGrid(std::string_view raw);

// The label shown beside a source; callookHost names the callook service.
std::string SourceLabel(std::string_view source, std::string_view callookHost);

// The reply of GET /api/grid/{call}: grid, source, sourceLabel in this order.
struct GridResolveResponse {
  std::string grid;
  std::string source;
  std::string sourceLabel;
};
nlohmann::ordered_json ToJSON(const GridResolveResponse& r);

// The "spot-grid-resolved" message for a newly found grid: whole miles and whole degrees from
// the user's grid; none when either grid is no locator or the call is empty.
struct SpotGridResolved {
  std::string callsign;
  long miles = 0;
  long bearing = 0;
};
std::optional<SpotGridResolved> spotGridResolved(std::string_view myGridsquare, std::string_view call,
                                                 std::string_view grid);
nlohmann::ordered_json ToJSON(const SpotGridResolved& m);

class GridResolver {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  // The settings the resolver reads: the user's grid and own calls as stored.
  struct OwnStation {
    std::string myGridsquare;
    std::string myCallsign, operatorCall, apMyCallsign;
  };

  struct Env {
    // The application clock; empty is the system clock.
    std::function<TimePoint()> now;
    // The current settings; empty means none are set.
    std::function<OwnStation()> ownStation;
    // The sked page's per-call look-up (an empty grid without error when it has none).
    std::function<std::expected<std::string, std::string>(const std::string& call)> fetchSked;
    // The shared cached QRZ look-up.
    std::function<qrz::Answer(const qrz::Context& ctx, const std::string& call)> qrzLookup;
    // Announces a newly found grid (the spot window's distance and bearing).
    std::function<void(const std::string& call, const std::string& grid)> onGridResolved;
    // Queues a background resolution on the program's few look-up threads; false when the
    // queue is full: the call then stays unresolved and a later request for it tries again.
    // Empty runs the body inline.
    std::function<bool(std::function<void()> body)> submit;
    // One log line; empty writes to the program's log.
    std::function<void(const std::string& line)> log;
    std::chrono::seconds ttl{3600};
    std::chrono::seconds qrzTimeout{8};
    // Above this many entries the expired ones go, then the oldest quarter.
    std::size_t maxEntries = 20000;
  };

  struct Entry {
    std::string grid;    // normalised: empty, 4 or 6 characters
    std::string source;  // empty for a blank entry
    TimePoint expiresAt{};
    bool qrzChecked = false;
  };

  explicit GridResolver(Env env);

  // The user's grid when the (canonical) call is one of the user's own calls, else empty.
  std::string myConfiguredGrid(const std::string& call) const;

  // Fills the cache from one poll of the sked page's status feed; gives the entries written.
  template <class Range>
  int primeGridsFromSked(const Range& logins) {
    std::vector<std::pair<std::string_view, std::string_view>> rows;
    for (const auto& l : logins) rows.emplace_back(l.Callsign, l.Grid);
    return primeGrids(rows);
  }
  int primeGrids(std::span<const std::pair<std::string_view, std::string_view>> callAndGrid);

  // What is known now (possibly empty); starts at most one background resolution per call.
  std::string ResolveGridAsync(std::string_view call);
  // Resolves on the caller's task; external skips the own grid and the cache.
  std::pair<std::string, std::string> ResolveGridSourced(std::string_view call, bool external);
  // What is known of the call now, without waiting for a look-up (for a request that may not
  // wait): the own grid unless external, else the cache entry whatever its age; a background
  // resolution is queued as ResolveGridAsync queues one.
  std::pair<std::string, std::string> KnownGridSourced(std::string_view call, bool external);
  // The resolution proper, without any lock held across network work.
  void resolveGridBackground(const std::string& call, std::string_view fallback, bool clearInflight);

  // Drops the cache and the in-flight set (new QRZ credentials).
  void Invalidate();
  // Ends the look-ups of background resolutions still running (shutdown).
  void Stop() { stop_.request_stop(); }

  std::optional<Entry> Peek(std::string_view call) const;
  std::size_t Size() const;
  std::size_t InFlight() const;

 private:
  TimePoint Now() const;
  void Log(const std::string& line) const;
  void Spawn(const std::string& call, std::string fallback);
  void storeLocked(const std::string& call, Entry e, TimePoint now) REQUIRES(mu_);

  Env env_;
  std::stop_source stop_;
  mutable util::Mutex mu_;  // gridCacheMu: never held across network work or the announcement
  std::unordered_map<std::string, Entry> cache_ GUARDED_BY(mu_);
  std::unordered_set<std::string> inflight_ GUARDED_BY(mu_);
  TimePoint nextSweep_ GUARDED_BY(mu_){};
};

}  // namespace velt::lookup
