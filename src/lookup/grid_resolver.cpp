/*
 * Finds the grid square of a callsign and remembers the answer, blanks included, until it expires.
 * Calls are first reduced to one canonical spelling, the key of both the cache and the set of
 * background resolutions under way; one mutex guards both. The bulk feed writes to the cache
 * directly, while single requests normally check the user's own grid, then the cache, and leave
 * the rest to resolveGridBackground, on the caller's task or through Spawn. That method does its
 * network work unlocked, stores the result under the lock and announces a found grid after
 * releasing it.
 */
#include "lookup/grid_resolver.h"

#include <algorithm>

#include <fmt/format.h>

#include "grid/locator.h"
#include "logger/logger.h"
#include "model/text.h"

namespace velt::lookup {
namespace {

// A duration the way the log lines have always written it: "1h0m0s", "5m0s", "45s".
std::string DurationText(std::chrono::seconds d) {
  long long s = d.count();
  // For 3725 seconds h is 1, m is 62 % 60 = 2 and sec is 5, giving "1h2m5s".
  long long h = s / 3600, m = s / 60 % 60, sec = s % 60;
  if (h > 0) return fmt::format("{}h{}m{}s", h, m, sec);
  if (m > 0) return fmt::format("{}m{}s", m, sec);
  return fmt::format("{}s", sec);
}

}  // namespace

std::string CanonicalCall(std::string_view call) {
  std::string c = model::AsciiUpper(model::TrimView(call));
  if (c.size() > kMaxCallLength) return {};
  // Upper-casing came first, so testing A to Z is enough; a space inside the call rejects it as a
  // whole.
  for (char ch : c) {
    bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '/';
    if (!ok) return {};
  }
  return c;
}

std::string ServiceGrid(std::string_view raw) {
  std::string_view t = model::TrimView(raw);
  if (t.size() > kMaxServiceGridLength) return {};
  return grid::NormalizeGrid(t);
}

std::string SourceLabel(std::string_view source, std::string_view callookHost) {
  if (source == kSourceQRZ) return "QRZ";
  if (source == kSourceSked) return "VELT sked page profile";
  if (source == kSourceCallook) return std::string(callookHost);
  if (source == kSourceSettings) return "your Settings";
  return {};
}

nlohmann::ordered_json ToJSON(const GridResolveResponse& r) {
  // ordered_json keeps insertion order, so the order of these assignments is the order of the keys
  // in the reply.
  nlohmann::ordered_json j;
  j["grid"] = r.grid;
  j["source"] = r.source;
  j["sourceLabel"] = r.sourceLabel;
  return j;
}

std::optional<SpotGridResolved> spotGridResolved(std::string_view myGridsquare, std::string_view call,
                                                 std::string_view grid) {
  std::string mine = model::AsciiUpper(model::TrimView(myGridsquare));
  if (mine.empty() || grid.empty() || call.empty()) return std::nullopt;
  auto mb = grid::DistanceMilesAndBearing(mine, grid);
  if (!mb.ok) return std::nullopt;
  return SpotGridResolved{std::string(call), mb.miles, mb.degrees};
}

nlohmann::ordered_json ToJSON(const SpotGridResolved& m) {
  nlohmann::ordered_json j;
  j["callsign"] = m.callsign;
  j["miles"] = m.miles;
  j["bearing"] = m.bearing;
  return j;
}

GridResolver::GridResolver(Env env) : env_(std::move(env)) {}

GridResolver::TimePoint GridResolver::Now() const {
  return env_.now ? env_.now() : std::chrono::system_clock::now();
}

void GridResolver::Log(const std::string& line) const {
  if (env_.log) {
    env_.log(line);
  } else {
    logger::Printf("{}", line);
  }
}

// The comparison is exact, so the call must already be canonical, and "K1ABC/P" does not match a
// configured "K1ABC". Without a usable grid in the settings no call counts as the user's own here.
std::string GridResolver::myConfiguredGrid(const std::string& call) const {
  if (!env_.ownStation || call.empty()) return {};
  OwnStation own = env_.ownStation();
  std::string g = grid::NormalizeGrid(own.myGridsquare);
  if (g.empty()) return {};
  for (const std::string* mine : {&own.myCallsign, &own.operatorCall, &own.apMyCallsign}) {
    std::string m = model::AsciiUpper(model::TrimView(*mine));
    if (!m.empty() && m == call) return g;
  }
  return {};
}

void GridResolver::storeLocked(const std::string& call, Entry e, TimePoint now) {
  // Expired entries are swept once per ttl, or earlier when the cache is full, so that an ordinary
  // store does not scan the whole map.
  if (now >= nextSweep_ || cache_.size() >= env_.maxEntries) {
    std::erase_if(cache_, [&](const auto& kv) { return kv.second.expiresAt <= now; });
    nextSweep_ = now + env_.ttl;
  }
  if (cache_.size() >= env_.maxEntries && !cache_.contains(call)) {
    // Still full of live entries: the oldest quarter goes.
    std::vector<TimePoint> expiries;
    expiries.reserve(cache_.size());
    for (const auto& [k, v] : cache_) expiries.push_back(v.expiresAt);
    // With 20000 live entries the cut is at index 5000, so at least 5001 entries go. Entries that
    // share the limit's expiry go too, which can be many after a bulk prime, since one batch has
    // one expiry.
    auto cut = expiries.begin() + static_cast<std::ptrdiff_t>(expiries.size() / 4);
    std::nth_element(expiries.begin(), cut, expiries.end());
    const TimePoint limit = *cut;
    std::erase_if(cache_, [&](const auto& kv) { return kv.second.expiresAt <= limit; });
  }
  cache_[call] = std::move(e);
}

int GridResolver::primeGrids(std::span<const std::pair<std::string_view, std::string_view>> callAndGrid) {
  if (callAndGrid.empty()) return 0;
  int primed = 0;
  {
    util::MutexLock lock(mu_);
    const TimePoint now = Now();
    const TimePoint expires = now + env_.ttl;
    for (const auto& [rawCall, rawGrid] : callAndGrid) {
      std::string g = ServiceGrid(rawGrid);
      if (g.empty()) continue;
      std::string call = CanonicalCall(rawCall);
      if (call.empty()) continue;
      auto it = cache_.find(call);
      if (it != cache_.end() && now < it->second.expiresAt) {
        Entry& e = it->second;
        // A finer grid is not replaced by a coarser one, and an equal grid that QRZ was already
        // asked about keeps its source and flag; both only get a new expiry and are not counted as
        // primed. Anything else is overwritten as unchecked.
        if ((e.grid.size() == 6 && g.size() == 4) || (e.grid == g && e.qrzChecked)) {
          e.expiresAt = expires;
          continue;
        }
      }
      storeLocked(call, Entry{g, std::string(kSourceSked), expires, false}, now);
      ++primed;
    }
  }
  if (primed > 0)
    Log(fmt::format("grid cache: primed {} grid(s) from the sked bulk feed, valid for {}", primed,
                    DurationText(env_.ttl)));
  return primed;
}

void GridResolver::Spawn(const std::string& call, std::string fallback) {
  // The body holds its own copies of the call and fallback because it may run after the caller has
  // returned.
  auto body = [this, call, fallback = std::move(fallback)] { resolveGridBackground(call, fallback, true); };
  if (!env_.submit) return body();
  if (env_.submit(std::move(body))) return;
  // The queue refused the body, so nothing else would remove the in-flight mark; left in place, it
  // would block later requests for this call.
  util::MutexLock lock(mu_);
  inflight_.erase(call);
}

std::string GridResolver::ResolveGridAsync(std::string_view rawCall) {
  std::string call = CanonicalCall(rawCall);
  if (call.empty()) return {};
  if (std::string own = myConfiguredGrid(call); !own.empty()) return own;
  std::string answer;
  std::optional<std::string> start;  // the fallback of a resolution to start
  {
    util::MutexLock lock(mu_);
    auto it = cache_.find(call);
    if (it != cache_.end() && Now() < it->second.expiresAt) {
      const Entry& e = it->second;
      answer = e.grid;
      // A 4-character grid QRZ was not asked about is returned at once, while a background
      // resolution tries to refine it. A live blank entry starts nothing.
      if (e.grid.size() == 4 && !e.qrzChecked && !inflight_.contains(call)) {
        inflight_.insert(call);
        start = e.grid;
      }
    } else if (!inflight_.contains(call)) {
      inflight_.insert(call);
      start = std::string();
    }
  }
  // Started only after the lock is released: with no submit function the resolution runs right
  // here and takes the same mutex. The answer returned is still the one read before it.
  if (start) Spawn(call, std::move(*start));
  return answer;
}

void GridResolver::resolveGridBackground(const std::string& call, std::string_view fallback, bool clearInflight) {
  bool failed = false;
  bool qrzChecked = false;
  std::string candidate = grid::NormalizeGrid(fallback);
  std::string source = candidate.empty() ? "" : std::string(kSourceSked);

  // A fallback grid already came from the sked page, so that page is not asked again.
  if (candidate.empty() && env_.fetchSked) {
    auto sked = env_.fetchSked(call);
    if (!sked) {
      failed = true;
    } else if (std::string g = ServiceGrid(*sked); !g.empty()) {
      candidate = std::move(g);
      source = kSourceSked;
    }
  }

  if (candidate.size() != 6) {
    qrz::Answer ans = env_.qrzLookup
                          ? env_.qrzLookup(qrz::Context::WithTimeout(env_.qrzTimeout, stop_.get_token()), call)
                          : qrz::Answer(std::unexpected(qrz::ErrNotConfigured()));
    // An unconfigured QRZ counts as checked, so the result can be cached instead of being retried
    // at every request. Other errors leave qrzChecked false.
    if (!ans && !ans.error().Is(qrz::ErrorKind::NotConfigured)) {
      failed = true;
    } else {
      qrzChecked = true;
      if (ans && *ans) {
        std::string g = ServiceGrid((*ans)->Grid);
        // A 6-character grid replaces a 4-character candidate, but a 4-character one only fills a
        // gap: FN31 from the sked page stays when QRZ says FN32.
        if (g.size() == 6 || (g.size() == 4 && candidate.empty())) {
          candidate = std::move(g);
          source = (*ans)->Source == qrz::ResultSource::Callook ? kSourceCallook : kSourceQRZ;
        }
      }
    }
  }

  {
    util::MutexLock lock(mu_);
    // The mark is removed under the same lock that stores the result, so no other request can slip
    // in between and start a second resolution. A synchronous caller set no mark and leaves alone
    // one that a background task may own.
    if (clearInflight) inflight_.erase(call);
    // A blank is cached only when no source failed; if the sked page failed and QRZ has no grid,
    // the next request tries again. A grid found despite a failure is kept.
    if (!(failed && candidate.empty())) {
      const TimePoint now = Now();
      storeLocked(call, Entry{candidate, candidate.empty() ? "" : source, now + env_.ttl, qrzChecked}, now);
    }
  }

  if (!candidate.empty()) {
    Log(fmt::format("grid resolve: {} -> {} (source: {}, cached for {})", call, candidate, source,
                    DurationText(env_.ttl)));
    if (env_.onGridResolved) env_.onGridResolved(call, candidate);
  } else if (failed) {
    Log(fmt::format("grid resolve: {} -> lookup failed, not cached (will retry)", call));
  } else {
    Log(fmt::format("grid resolve: {} -> no grid at any source (blank cached for {})", call, DurationText(env_.ttl)));
  }
}

std::pair<std::string, std::string> GridResolver::ResolveGridSourced(std::string_view rawCall, bool external) {
  std::string call = CanonicalCall(rawCall);
  if (call.empty()) return {};
  std::string fallback;
  if (!external) {
    if (std::string own = myConfiguredGrid(call); !own.empty()) return {own, std::string(kSourceSettings)};
    util::MutexLock lock(mu_);
    auto it = cache_.find(call);
    if (it != cache_.end() && Now() < it->second.expiresAt) {
      const Entry& e = it->second;
      // Only a 4-character grid still unchecked at QRZ goes on to a resolution, with itself as the
      // fallback.
      if (e.qrzChecked || e.grid.size() == 6) return {e.grid, e.source};
      fallback = e.grid;
    }
  }
  resolveGridBackground(call, fallback, false);
  util::MutexLock lock(mu_);
  // A failed resolution stores nothing, so this may find an older entry, even an expired one, or
  // none.
  auto it = cache_.find(call);
  if (it == cache_.end()) return {};
  return {it->second.grid, it->second.source};
}

std::pair<std::string, std::string> GridResolver::KnownGridSourced(std::string_view rawCall, bool external) {
  std::string call = CanonicalCall(rawCall);
  if (call.empty()) return {};
  if (!external) {
    if (std::string own = myConfiguredGrid(call); !own.empty()) return {own, std::string(kSourceSettings)};
  }
  (void)ResolveGridAsync(call);
  util::MutexLock lock(mu_);
  // Expiry is deliberately not tested: an old grid is returned while the queued resolution renews
  // it.
  auto it = cache_.find(call);
  if (it == cache_.end()) return {};
  return {it->second.grid, it->second.source};
}

void GridResolver::Invalidate() {
  util::MutexLock lock(mu_);
  cache_.clear();
  // Clearing the marks too lets a call be resolved anew at once, even if an earlier resolution of
  // it is still running.
  inflight_.clear();
}

// Returns a copy, so the caller needs no lock; expired entries not yet swept are returned as well,
// and Size counts them.
std::optional<GridResolver::Entry> GridResolver::Peek(std::string_view call) const {
  util::MutexLock lock(mu_);
  auto it = cache_.find(CanonicalCall(call));
  if (it == cache_.end()) return std::nullopt;
  return it->second;
}

std::size_t GridResolver::Size() const {
  util::MutexLock lock(mu_);
  return cache_.size();
}

std::size_t GridResolver::InFlight() const {
  util::MutexLock lock(mu_);
  return inflight_.size();
}

}  // namespace velt::lookup
