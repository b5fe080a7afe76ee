/*
 * Puts a cache and request sharing in front of the look-up functions handed in. A call is
 * normalized into its key, then cachedLookup answers from cache_, waits for a matching flight in
 * inflight_, or runs the fetch itself and publishes the result to the waiters. mu_ guards these
 * maps and the epoch and is released during the fetch. Invalidate raises the epoch, by which a
 * returning fetch sees that its answer is out of date.
 */
#include "qrz/cached_lookup.h"

#include <algorithm>
#include <vector>

#include "model/text.h"

namespace velt::qrz {

Answer QRZLookup(Client* client, const Context& ctx, std::string_view call) {
  if (!client) return std::unexpected(ErrNotConfigured());
  auto r = client->LookupCall(ctx, call);
  if (r) return std::optional<LookupResult>(std::move(*r));
  // An unknown call becomes a successful empty answer, because only successes are cached; as an
  // error it would be fetched again each time.
  if (r.error().Is(ErrorKind::NotFound)) return std::optional<LookupResult>();
  return std::unexpected(r.error());
}

LookupResult FromCallook(const callook::LookupResult& r) {
  LookupResult out;
  out.Call = r.Call;
  out.Name = r.Name;
  out.QTH = model::TitleCaseIfUpper(r.City);
  out.SPC = r.State;
  out.Country = "United States";
  out.DXCC = "291";
  out.Grid = r.Grid;
  out.Source = ResultSource::Callook;
  return out;
}

Answer CallookLookup(const callook::Client& client, const Context& ctx, std::string_view call) {
  auto r = client.Lookup(ctx, call);
  if (r) return std::optional<LookupResult>(FromCallook(*r));
  if (r.error().Is(callook::ErrorKind::NotFound)) return std::optional<LookupResult>();
  return std::unexpected(Error{ErrorKind::Other, r.error().message, r.error().transport});
}

CachedLookup::CachedLookup(Options options) : options_(std::move(options)) {}

Answer CachedLookup::QRZLookupCached(const Context& ctx, std::string_view call) {
  auto key = model::Normalize(call);
  // An empty call is neither fetched nor cached.
  if (key.empty()) return std::optional<LookupResult>();
  return cachedLookup(ctx, key, key, options_.qrz);
}

Answer CachedLookup::LogEntryLookupCached(const Context& ctx, std::string_view call) {
  auto r = QRZLookupCached(ctx, call);
  // A cached callook answer already comes back from the first look-up, since both share the cache
  // key. Only NotConfigured goes on to callook; other QRZ failures are returned.
  if (r || !r.error().Is(ErrorKind::NotConfigured)) return r;
  auto key = model::Normalize(call);
  // The flight key differs ("callook:W1AW" against "W1AW"), so a caller wanting QRZ alone does not
  // join a callook fetch for the same call.
  return cachedLookup(ctx, key, "callook:" + key, options_.callook);
}

std::optional<Answer> CachedLookup::Cached(std::string_view call) const {
  auto key = model::Normalize(call);
  if (key.empty()) return Answer(std::optional<LookupResult>());
  util::MutexLock lock(mu_);
  if (auto it = cache_.find(key); it != cache_.end() && Now() < it->second.expiresAt) return Answer(it->second.result);
  return std::nullopt;
}

Answer CachedLookup::cachedLookup(const Context& ctx, const std::string& cacheKey, const std::string& flightKey,
                                  const Fetch& fetch) {
  // Each round starts from the cache again, as another caller may have stored an answer or begun a
  // new flight meanwhile.
  for (;;) {
    util::MutexLock lock(mu_);
    const auto now = Now();
    if (auto it = cache_.find(cacheKey); it != cache_.end() && now < it->second.expiresAt) return it->second.result;

    if (auto it = inflight_.find(flightKey); it != inflight_.end()) {
      // The shared pointer keeps the flight alive after its owner has taken it out of inflight_.
      std::shared_ptr<Flight> flight = it->second;
      auto done = [&] { return flight->done; };
      ++waiting_;
      // The wait gives up mu_ and holds it again on return. It yields the value of done, so a
      // flight that finished just as the deadline passed still counts.
      bool finished = ctx.deadline ? flightDone_.wait_until(lock, ctx.stop, *ctx.deadline, done)
                                   : flightDone_.wait(lock, ctx.stop, done);
      --waiting_;
      if (!finished) return std::unexpected(Error{ErrorKind::Context, ctx.Err(), std::nullopt});
      if (!flight->retry) return flight->answer;
      continue;
    }

    auto flight = std::make_shared<Flight>();
    // Registered before the lock is released, so a second caller finds this flight and does not
    // start its own.
    inflight_[flightKey] = flight;
    // Remembered before the fetch and compared in finish, which shows whether Invalidate ran in
    // between.
    const auto epoch = epoch_;
    lock.unlock();

    // A fetch that throws still ends its flight, so no waiter is left behind.
    auto finish = [&](const Answer& answer, bool failedHere) {
      util::MutexLock relock(mu_);
      if (auto it = inflight_.find(flightKey); it != inflight_.end() && it->second == flight) inflight_.erase(it);
      const bool sameEpoch = epoch_ == epoch;
      // Failures are not stored: the present waiters may share one, but the next caller fetches
      // again.
      if (answer && sameEpoch) storeLocked(cacheKey, *answer, Now());
      flight->answer = answer;
      // If this caller's own context ended the fetch, the waiters try for themselves, as their
      // contexts may still be live.
      flight->retry = failedHere || !sameEpoch || (!answer && ctx.Done());
      flight->done = true;
      return sameEpoch;
    };
    // This is the answer when no fetch function was handed in.
    Answer answer = std::unexpected(ErrNotConfigured());
    try {
      if (fetch) answer = fetch(ctx, cacheKey);
    } catch (...) {
      finish(std::unexpected(Error{ErrorKind::Other, "lookup failed", std::nullopt}), true);
      flightDone_.notify_all();
      throw;
    }
    const bool sameEpoch = finish(answer, false);
    flightDone_.notify_all();

    if (sameEpoch) return answer;
    // The answer overlapped an invalidation: it belongs to the old credentials.
    if (ctx.Done()) return std::unexpected(Error{ErrorKind::Context, ctx.Err(), std::nullopt});
  }
}

void CachedLookup::storeLocked(const std::string& key, const std::optional<LookupResult>& result, TimePoint now) {
  // The sweep for expired entries runs at most once per ttl while there is room, which spares most
  // stores a walk over the whole map.
  if (now >= nextSweep_ || cache_.size() >= options_.maxEntries) {
    std::erase_if(cache_, [&](const auto& kv) { return kv.second.expiresAt <= now; });
    nextSweep_ = now + options_.ttl;
  }
  // Replacing a key that is already present adds no entry, so nothing needs to be evicted for it.
  if (cache_.size() >= options_.maxEntries && !cache_.contains(key)) {
    // Still full of live answers: the oldest quarter goes.
    std::vector<TimePoint> expiries;
    expiries.reserve(cache_.size());
    for (const auto& [k, e] : cache_) expiries.push_back(e.expiresAt);
    // With 20000 entries the cut is index 5000. Entries expiring at or before that time go, 5001
    // if the times differ and more if several share the limit.
    auto cut = expiries.begin() + static_cast<std::ptrdiff_t>(expiries.size() / 4);
    std::nth_element(expiries.begin(), cut, expiries.end());
    const TimePoint limit = *cut;
    std::erase_if(cache_, [&](const auto& kv) { return kv.second.expiresAt <= limit; });
  }
  cache_[key] = Entry{result, now + options_.ttl};
}

void CachedLookup::Invalidate() {
  util::MutexLock lock(mu_);
  // inflight_ is left alone: running flights end by themselves, and the new epoch makes their
  // waiters retry.
  cache_.clear();
  ++epoch_;
}

std::uint64_t CachedLookup::Epoch() const {
  util::MutexLock lock(mu_);
  return epoch_;
}

std::size_t CachedLookup::Size() const {
  util::MutexLock lock(mu_);
  // Expired entries count until a sweep removes them.
  return cache_.size();
}

std::size_t CachedLookup::Waiting() const {
  util::MutexLock lock(mu_);
  return waiting_;
}

}  // namespace velt::qrz
