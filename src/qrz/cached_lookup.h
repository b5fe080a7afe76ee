// The shared callsign look-up in front of QRZ and callook: answers (the answer that a call is
// unknown included) stay for an hour per upper-cased call, callers of one call share one
// request, and an invalidation (new credentials) discards the answers still on their way. The
// log-entry look-up asks callook only when QRZ is not configured. The program owns one of
// these; where the answers come from is handed in, so the cache knows nothing of settings.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "callook/client.h"
#include "qrz/client.h"
#include "util/thread_annotations.h"

namespace velt::qrz {

// A found station, the empty answer for an unknown call, or the failure.
using Answer = std::expected<std::optional<LookupResult>, Error>;
// One uncached look-up of the (trimmed, upper-cased) call.
using Fetch = std::function<Answer(const Context& ctx, const std::string& call)>;

// The uncached QRZ look-up: no client gives "qrz: not configured", an unknown call the empty
// answer, every other failure is passed on.
Answer QRZLookup(Client* client, const Context& ctx, std::string_view call);

// callook's answer in the common form: a United States station ("United States", DXCC 291),
// the town title-cased when callook sends it in capitals.
LookupResult FromCallook(const callook::LookupResult& r);
// callook's look-up with an unknown call as the empty answer.
Answer CallookLookup(const callook::Client& client, const Context& ctx, std::string_view call);

class CachedLookup {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  struct Options {
    Fetch qrz;      // the uncached QRZ look-up; "not configured" while QRZ is off
    Fetch callook;  // the uncached callook look-up
    // The application clock; empty is the system clock.
    std::function<TimePoint()> now;
    std::chrono::seconds ttl{3600};
    // Above this many answers the expired ones go, then the oldest.
    std::size_t maxEntries = 20000;
  };

  explicit CachedLookup(Options options);

  // The cached QRZ look-up; an empty call is the empty answer.
  Answer QRZLookupCached(const Context& ctx, std::string_view call);
  // The look-up of the log-entry form: QRZ, or callook when QRZ is not configured. A callook
  // answer is cached under the call like a QRZ answer.
  Answer LogEntryLookupCached(const Context& ctx, std::string_view call);
  // The cache procedure behind both: one fetch per flight key at a time, its answer shared by
  // every caller that waits for it and stored unless it failed or an invalidation overlapped.
  Answer cachedLookup(const Context& ctx, const std::string& cacheKey, const std::string& flightKey,
                      const Fetch& fetch);

  // The answer cached for the call while it is fresh; none when a look-up would be needed.
  std::optional<Answer> Cached(std::string_view call) const;

  // Drops every answer and starts a new epoch: fetches still running are neither stored nor
  // returned, their callers ask again.
  void Invalidate();
  std::uint64_t Epoch() const;
  std::size_t Size() const;
  // Callers waiting for another caller's fetch.
  std::size_t Waiting() const;

 private:
  struct Entry {
    std::optional<LookupResult> result;
    TimePoint expiresAt;
  };
  struct Flight {
    bool done = false;
    Answer answer{std::nullopt};
    bool retry = false;  // waiters start over instead of taking the answer
  };

  TimePoint Now() const { return options_.now ? options_.now() : std::chrono::system_clock::now(); }
  void storeLocked(const std::string& key, const std::optional<LookupResult>& result, TimePoint now) REQUIRES(mu_);

  Options options_;
  mutable util::Mutex mu_;  // qrzLookupMu: never held across a fetch
  std::condition_variable_any flightDone_;
  std::unordered_map<std::string, Entry> cache_ GUARDED_BY(mu_);
  std::unordered_map<std::string, std::shared_ptr<Flight>> inflight_ GUARDED_BY(mu_);
  std::uint64_t epoch_ GUARDED_BY(mu_) = 0;
  std::size_t waiting_ GUARDED_BY(mu_) = 0;
  TimePoint nextSweep_ GUARDED_BY(mu_){};
};

}  // namespace velt::qrz
