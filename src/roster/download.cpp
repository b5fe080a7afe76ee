/*
 * Fetches the roster pages with four worker threads per download and merges them into a copy of
 * the previous set, so a page that fails or is unchanged keeps its old roster. The workers draw
 * rows from a shared counter, take a process-wide slot for each request and record outcomes under
 * one mutex. Once they are joined, the set is handed out as const. The two public entry points
 * differ only in whether requests carry the previous Last-Modified time.
 */
#include "roster/download.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "httpclient/http_client.h"
#include "logger/logger.h"

namespace velt::roster {
namespace {

std::mutex agentMu;
// Returns a reference to the shared text, so the caller must hold agentMu for as long as it uses
// it.
std::string& AgentText() {
  static std::string agent = "VeltLogger";
  return agent;
}

// The four download slots shared by every download of the process.
class SlotPool {
 public:
  // False when stop was requested before a slot came free.
  bool Acquire(std::stop_token stop) {
    std::unique_lock lock(mu_);
    // The wait returns the predicate's value, so a free slot is granted even after stop was
    // requested; the request itself carries the stop token too.
    if (!cv_.wait(lock, stop, [&] { return free_ > 0; })) return false;
    --free_;
    return true;
  }
  void Release() {
    {
      std::lock_guard lock(mu_);
      ++free_;
    }
    cv_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  int free_ = kDownloadSlots;
};

SlotPool& Slots() {
  static SlotPool pool;
  return pool;
}

struct OneResult {
  std::optional<Roster> roster;  // a fresh roster from a 200 reply
  std::optional<TimePoint> lastModified;
  bool notModified = false;
  std::optional<std::string> error;
};

std::string JoinURL(const std::string& base, std::string_view path) {
  if (base.empty() || base.back() == '/') return base + std::string(path);
  return base + "/" + std::string(path);
}

OneResult downloadOneRoster(httpclient::Client& client, const std::string& baseURL, const RosterDef& def,
                            std::optional<TimePoint> previousLastModified, std::stop_token stop) {
  OneResult out;
  httpclient::Request req;
  req.url = JoinURL(baseURL, def.URL);
  req.headers = {{"User-Agent", UserAgent()}};
  req.ifModifiedSince = previousLastModified;
  req.stop = stop;
  auto resp = client.Do(req);
  if (!resp) {
    const auto& e = resp.error();
    switch (e.kind) {
      case httpclient::ErrorKind::Invalid:
        out.error = "build request: " + e.message;
        break;
      // The body could not be read whole.
      case httpclient::ErrorKind::TooLarge:
      case httpclient::ErrorKind::Truncated:
        out.error = "scan error: " + e.message;
        break;
      default:
        out.error = "HTTP request failed: " + e.message;
    }
    return out;
  }
  // A time is sent only when the previous set has an entry for the award, so an accepted 304
  // leaves the entry already copied into the new set.
  if (resp->status == 304) {
    if (previousLastModified)
      out.notModified = true;
    else
      out.error = "unexpected HTTP 304 to an unconditional request";
    return out;
  }
  if (resp->status != 200) {
    out.error = fmt::format("HTTP {}", resp->status);
    return out;
  }
  out.lastModified = resp->LastModified();
  auto page = ParsePage(resp->body, def.UseVELTKey);
  if (page.longLines > 0)
    logger::Printf("roster: {}: skipped {} line(s) longer than {} KiB", def.Award, page.longLines, kMaxLineBytes / 1024);
  out.roster = std::move(page.roster);
  return out;
}

DownloadResult downloadWithClient(const Source& source, std::shared_ptr<const AllRosters> previous, bool conditional) {
  auto set = std::make_shared<AllRosters>();
  set->UpdatedAt = source.now ? source.now() : std::chrono::system_clock::now();
  if (previous) {
    // Rosters of awards outside the list come along too; the tables themselves are shared.
    set->Rosters = previous->Rosters;
    set->LastModified = previous->LastModified;
  }

  httpclient::Options opts;
  opts.timeout = source.timeout;
  // Connecting gets at most 15 seconds of the request's time: a timeout of 30 s gives 15 s, one of
  // 10 s gives 10 s.
  opts.connectTimeout = std::min<std::chrono::milliseconds>(source.timeout, std::chrono::seconds(15));
  opts.maxBodyBytes = kMaxPageBytes;
  opts.caFile = source.caFile;
  httpclient::Client client(opts);

  DownloadResult result;
  std::mutex mergeMu;  // guards set, result
  std::atomic<size_t> next{0};

  auto fetchRow = [&](const RosterDef& def) {
    const AwardType award(def.Award);
    std::optional<TimePoint> previousLastModified;
    // The roster must be there as well as its time: a 304 for a page without a roster would leave
    // nothing to keep.
    if (conditional && previous && previous->Rosters.contains(award))
      if (auto it = previous->LastModified.find(award); it != previous->LastModified.end())
        previousLastModified = it->second;

    if (!Slots().Acquire(source.stop)) {
      std::lock_guard lock(mergeMu);
      result.errors.push_back({award, "HTTP request failed: httpclient: cancelled"});
      return;
    }
    OneResult r = downloadOneRoster(client, source.baseURL, def, previousLastModified, source.stop);
    // A 200 reply without entries must not wipe out a filled roster. It becomes an error, and the
    // set keeps the copied roster with its old Last-Modified time. Without earlier entries the
    // empty roster is stored as it is.
    if (r.roster && r.roster->empty() && previous) {
      if (auto it = previous->Rosters.find(award); it != previous->Rosters.end() && it->second && !it->second->empty()) {
        r.error = fmt::format("empty roster body; keeping previous copy ({} entries)", it->second->size());
        r.roster.reset();
      }
    }
    {
      std::lock_guard lock(mergeMu);
      if (r.error) {
        result.errors.push_back({award, *r.error});
      } else {
        ++result.succeeded;
        if (!r.notModified) {
          set->Rosters[award] = std::make_shared<const Roster>(std::move(*r.roster));
          // A new roster without a time must lose the old one, or the next conditional request
          // would send a time that belongs to replaced content.
          if (r.lastModified)
            set->LastModified[award] = *r.lastModified;
          else
            set->LastModified.erase(award);
          result.changed.push_back(award);
        }
      }
    }
    Slots().Release();
  };

  {
    // The vector's destructor joins the threads, so after this block set and result can be used
    // without mergeMu. The block must end before either is read or moved.
    std::vector<std::jthread> workers;
    for (int i = 0; i < kDownloadSlots; ++i)
      workers.emplace_back([&] {
        // The atomic increment gives each row to one worker. A worker stops at its first number
        // past the table, so with 18 rows and four workers the counter ends at 22.
        for (size_t row; (row = next++) < kRosterDefs.size();) fetchRow(kRosterDefs[row]);
      });
  }

  // When nothing was fetched or confirmed, the old time stays, so a failed download does not make
  // the set look fresh.
  if (result.succeeded == 0 && previous) set->UpdatedAt = previous->UpdatedAt;
  result.set = std::move(set);
  return result;
}

}  // namespace

void SetUserAgent(std::string agent) {
  std::lock_guard lock(agentMu);
  AgentText() = std::move(agent);
}

std::string UserAgent() {
  std::lock_guard lock(agentMu);
  return AgentText();
}

DownloadResult DownloadAll(const Source& source, std::shared_ptr<const AllRosters> previous) {
  return downloadWithClient(source, std::move(previous), false);
}

DownloadResult DownloadIfNewer(const Source& source, std::shared_ptr<const AllRosters> previous) {
  return downloadWithClient(source, std::move(previous), true);
}

}  // namespace velt::roster
