/*
 * Polls the sked page's logins, turns the report lines of each hit into JSON entries and sends
 * them to the skimmer window. The background task loops over refreshSkedEntries, which fetches
 * through GetSkedLogins, compares the result with the cached text and sends either the entries or
 * an "unchanged" mark. Start and stop share two fields: skedStop_ marks a running poller, and
 * skedDone_ stays set until a stop has finished waiting. The warm-up takes the same refresh path
 * without the loop, and GreetWindow replays the cache.
 */
#include "app/spots/sked_poller.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "app/tasks/one_shot.h"
#include "app/log.h"
#include "app/lookup/call_lookups.h"
#include "app/roster/roster.h"
#include "app/settings/settings_component.h"
#include "app/spots/feed_windows.h"
#include "app/spots/jum_live_slots.h"
#include "app/spots/spot_processor_setup.h"
#include "app/tasks/task_group.h"
#include "app/web/ws_hub.h"
#include "grid/locator.h"
#include "jum/areas.h"
#include "membership/member_db.h"
#include "model/text.h"
#include "skimmer/spot.h"

namespace velt::app {

using ojson = nlohmann::ordered_json;

namespace {

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Splits on runs of whitespace, so padding gives no empty fields. The results are views into s and
// are valid only as long as its text is.
std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    size_t j = i;
    while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j]))) ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// "(%5s %-4s %-9s %3s)": number, level suffix (may be blank), name, SPC.
struct MemberInfo {
  std::string number, suffix, name, spc;
};
// Column padding is lost in the split, so the field count tells whether the suffix was blank:
// "(1234 T Bob OH)" gives four fields, "(1234 Bob OH)" three. A first field that is not all digits
// rejects the line, which lets other bracketed report lines pass by.
std::optional<MemberInfo> ParseMemberInfo(std::string_view line) {
  if (line.size() < 2 || line.front() != '(' || line.back() != ')') return std::nullopt;
  auto f = Fields(line.substr(1, line.size() - 2));
  if (f.size() != 3 && f.size() != 4) return std::nullopt;
  if (!std::all_of(f[0].begin(), f[0].end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  if (f.size() == 3) return MemberInfo{std::string(f[0]), "", std::string(f[1]), std::string(f[2])};
  return MemberInfo{std::string(f[0]), std::string(f[1]), std::string(f[2]), std::string(f[3])};
}

// "Last spotted ... on 14050.5": the frequency in kHz.
std::optional<double> LastSpottedKHz(std::string_view line) {
  if (!StartsWith(line, "Last spotted ")) return std::nullopt;
  // Searches from the end for the last " on " that is followed by a number. The bound 13 is the
  // length of "Last spotted ", so a match cannot start inside the prefix.
  for (size_t at = line.rfind(" on "); at != std::string_view::npos && at >= 13;
       at = at == 0 ? std::string_view::npos : line.rfind(" on ", at - 1)) {
    size_t b = at + 4, e = b;
    while (e < line.size() && ((line[e] >= '0' && line[e] <= '9') || line[e] == '.')) ++e;
    if (e == b) continue;
    double v = 0;
    auto r = std::from_chars(line.data() + b, line.data() + e, v);
    if (r.ec != std::errc()) return std::nullopt;
    return v;
  }
  return std::nullopt;
}

// Accepts a base token alone or with "-BONUS", which is the 6 in the length test: "ZAV-BONUS" has
// 3 + 6 characters.
bool IsSprintToken(std::string_view t) {
  for (std::string_view base : {"ZAV", "JOR", "JOR-A", "JOR-E"}) {
    if (t == base) return true;
    if (t.size() == base.size() + 6 && StartsWith(t, base) && t.substr(base.size()) == "-BONUS") return true;
  }
  return false;
}

}  // namespace

// "ZAV" on 20 m becomes "ZAV 20m"; other goals stay as they are.
std::string annotateSprintBand(const std::string& goals, const std::string& freq) {
  if (goals.empty() || freq.empty()) return goals;
  double mhz = 0;
  auto r = std::from_chars(freq.data(), freq.data() + freq.size(), mhz);
  if (r.ec != std::errc() || mhz <= 0) return goals;
  // freq is text in MHz, while the band look-up takes kHz: "14.0500" is looked up as 14050.
  const std::string band = jum::rbnBandOf(mhz * 1000);
  if (band.empty()) return goals;
  std::string out;
  size_t start = 0;
  while (true) {
    size_t comma = goals.find(',', start);
    std::string item = goals.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const std::string t = model::AsciiTrim(item);
    // Only a sprint token is rewritten, and it loses its surrounding spaces: "C, ZAV" on 20 m
    // becomes "C,ZAV 20m". Other items are copied with their spacing.
    if (IsSprintToken(t)) item = t + " " + band;
    out += item;
    if (comma == std::string::npos) break;
    out += ",";
    start = comma + 1;
  }
  return out;
}

// The result of one poll. An empty myStatus is sent to the window as null.
struct SkedPoller::SkedSnapshot {
  ojson entries = ojson::array();
  std::optional<std::string> myStatus;
  int loginCount = 0;
};

void SkedPoller::Close() {
  // Set before the stop, because StopSkedPoller tests it when deciding whether to honour a pending
  // restart.
  closing_.store(true);
  {
    util::MutexLock lk(skedReqMu_);
    skedRefreshRequested_ = false;
  }
  StopSkedPoller();
}

void SkedPoller::primeGridsFromSked(const std::vector<skimmer::SkedLogin>& logins) {
  auto* lookups = deps_.lookups();
  if (!lookups || logins.empty()) return;
  // The pairs are string views, so the logins must stay alive until PrimeGrids returns.
  std::vector<std::pair<std::string_view, std::string_view>> rows;
  rows.reserve(logins.size());
  for (const auto& l : logins) rows.emplace_back(l.Callsign, l.Grid);
  lookups->PrimeGrids(rows);
}

std::string SkedPoller::gridOf(const std::string& call) {
  auto* lookups = deps_.lookups();
  return lookups ? lookups->ResolveGridAsync(call) : std::string();
}

bool SkedPoller::skedEnabled() const { return deps_.settings.LoadConfig()->skimmerConfig.sked.enabled; }

// Brings the setting into range: below 1 counts as unset and gives 60 seconds, 5 is raised to 15,
// and 900 is cut to 600.
std::chrono::seconds SkedPoller::effectiveSkedPollInterval() const {
  const int s = deps_.settings.LoadConfig()->skimmerConfig.sked.checkSeconds;
  if (s < 1) return std::chrono::seconds(60);
  if (s < 15) return std::chrono::seconds(15);
  return std::chrono::seconds(std::min(s, 600));
}

// Turns false as soon as a stop begins, although the task may still be finishing its last refresh.
bool SkedPoller::SkedPollerRunning() const {
  util::MutexLock lk(skedMu_);
  return skedStop_.has_value();
}

// Has three outcomes: an error text, an empty optional when the set-up yields no monitor, or a
// snapshot. The caller logs the first and passes over the second in silence.
std::expected<std::optional<SkedPoller::SkedSnapshot>, std::string> SkedPoller::GetSkedLogins() {
  auto mon = deps_.setup.SkedMonitor();
  if (!mon) return std::unexpected(mon.error());
  if (!*mon) return std::optional<SkedSnapshot>{};
  auto poll = (*mon)->FetchAndProcess();
  if (!poll) return std::unexpected(poll.error());
  SkedSnapshot snap;
  snap.myStatus = (*mon)->MyStatus(poll->logins);
  snap.loginCount = static_cast<int>(poll->logins.size());
  // Done before the entries are built, so that gridOf can find the grids these logins gave.
  primeGridsFromSked(poll->logins);
  deps_.jumSlots.noteJUMSkedActivity(poll->logins);
  const std::string myGrid = model::AsciiNormalize(deps_.settings.LoadConfig()->myGridsquare);
  auto db = deps_.roster.GetMemberDB();
  std::vector<std::pair<std::string, ojson>> rows;
  for (const auto& hit : poll->hits) {
    std::string goals, targets, status, velt, name, spc, freq;
    for (const auto& line : hit.Report) {
      // The numbers 18 and 8 in this chain are the prefix lengths. A line with nothing after its
      // prefix does not match, and the field stays empty.
      if (StartsWith(line, "YOU need them for ") && line.size() > 18) {
        goals = model::AsciiTrim(line.substr(18));
      } else if (StartsWith(line, "THEY need you for ") && line.size() > 18) {
        targets = model::AsciiTrim(line.substr(18));
      } else if (StartsWith(line, "STATUS: ") && line.size() > 8) {
        status = model::AsciiTrim(line.substr(8));
      } else if (auto mi = ParseMemberInfo(line)) {
        velt = model::AsciiTrim(mi->number) + model::AsciiTrim(mi->suffix);
        if (db) {
          if (const auto* m = db->LookupCall(hit.Callsign)) {
            std::string number = m->VELT;
            // The roster's number wins over the reported one, but the multiplier from "x" on is
            // carried over when the level before it agrees. With suffix "Tx3", roster number
            // "1234T" becomes "1234Tx3", while "1234S" stays as it is.
            const auto x = mi->suffix.find('x');
            if (x != std::string::npos && number.size() >= x &&
                number.compare(number.size() - x, x, mi->suffix, 0, x) == 0) {
              number += mi->suffix.substr(x);
            }
            velt = number;
          }
        }
        name = model::AsciiTrim(mi->name);
        spc = model::AsciiTrim(mi->spc);
      } else if (auto khz = LastSpottedKHz(line); khz && *khz > 0) {
        freq = fmt::format("{:.4f}", *khz / 1000.0);
      }
    }
    // The status text is a fallback for the frequency, used when no "Last spotted" line gave one,
    // and its number counts only if it lies in a known band.
    if (freq.empty() && !status.empty()) {
      const double khz = skimmer::ExportedStatusFreqKHz(status);
      if (khz > 0 && !jum::rbnBandOf(khz).empty()) freq = fmt::format("{:.4f}", khz / 1000.0);
    }
    // Has to follow the fallback above, since the band comes from freq.
    goals = annotateSprintBand(goals, freq);
    ojson e;
    e["callsign"] = hit.Callsign;
    e["velt"] = velt;
    e["name"] = name;
    e["spc"] = spc;
    e["goals"] = goals;
    e["targets"] = targets;
    e["status"] = status;
    e["freq"] = freq;
    e["output"] = hit.Output;
    // gridOf runs even when the operator's own grid is empty, so the look-up for this call is
    // still asked for.
    if (const std::string hitGrid = gridOf(hit.Callsign); !myGrid.empty() && !hitGrid.empty()) {
      if (auto mb = grid::DistanceMilesAndBearing(myGrid, hitGrid); mb.ok) {
        e["miles"] = mb.miles;
        e["bearing"] = mb.degrees;
      }
    }
    if ((*mon)->spotProcessor().isSprintSPCNeeded(hit.Callsign)) e["sprintSpcNeeded"] = true;
    rows.emplace_back(hit.Callsign, std::move(e));
  }
  // The cache comparison works on the dumped text, so a fixed order keeps a mere reshuffle of the
  // logins from looking like a change.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& r : rows) snap.entries.push_back(std::move(r.second));
  return std::optional<SkedSnapshot>(std::move(snap));
}

// abort is asked before the lock, after the wait for it and after the fetch. A refresh given up at
// any of these points leaves the cache and the window as they were.
void SkedPoller::refreshSkedEntries(bool force, const std::function<bool()>& abort) {
  if (abort && abort()) return;
  util::MutexLock refresh(skedRefreshMu_);
  if (abort && abort()) return;
  auto got = GetSkedLogins();
  if (!got) {
    Logf("Sked poller: fetch error: {}", got.error());
    return;
  }
  if (!*got) return;
  if (abort && abort()) return;
  const SkedSnapshot& s = **got;
  const std::string encoded = s.entries.dump();
  ojson msg;
  {
    util::MutexLock lk(skedMu_);
    // A different login count alone is not a change; the count goes out with each message anyway.
    const bool changed = !skedCacheEntries_ || *skedCacheEntries_ != encoded || skedCacheMyStatus_ != s.myStatus;
    skedCacheEntries_ = encoded;
    skedCacheMyStatus_ = s.myStatus;
    skedCacheLogins_ = s.loginCount;
    msg["success"] = true;
    msg["myStatus"] = s.myStatus ? ojson(*s.myStatus) : ojson(nullptr);
    msg["loginCount"] = s.loginCount;
    if (changed || force) {
      msg["entries"] = s.entries;
    } else {
      msg["unchanged"] = true;
    }
  }
  deps_.hub.SendToWindow("skimmer", "sked-entries-updated", msg);
}

void SkedPoller::StartSkedPoller() {
  if (closing_.load()) return;
  if (!skedEnabled()) {
    deps_.hub.SendToWindow("skimmer", "sked-entries-updated",
                            ojson{{"success", true}, {"entries", ojson::array()}, {"disabled", true}});
    return;
  }
  util::MutexLock lk(skedMu_);
  if (skedStop_) return;
  // The poller was told to stop but its stop has not finished. The wish is noted here, and
  // StopSkedPoller starts the new poller once the old one is cleared away.
  if (skedDone_) {
    skedRestartPending_ = true;
    return;
  }
  startSkedPollerLocked();
}

void SkedPoller::startSkedPollerLocked() {
  std::stop_source stop;
  auto done = std::make_shared<OneShot>();
  skedStop_ = stop;
  skedDone_ = done;
  {
    util::MutexLock lk(skedReqMu_);
    // Drops a request left from before, which would otherwise make the new poller refresh twice in
    // a row.
    skedRefreshRequested_ = false;
  }
  deps_.tasks.Go(
      "sked-poller",
      [this, done](std::stop_token st) {
        // Closes the one-shot however runSkedPoller ends, which releases the wait in
        // StopSkedPoller.
        struct Done {
          std::shared_ptr<OneShot> d;
          ~Done() { d->Close(); }
        } closeDone{done};
        runSkedPoller(st);
      },
      stop.get_token());
}

void SkedPoller::runSkedPoller(std::stop_token stop) {
  auto abort = [stop] { return stop.stop_requested(); };
  refreshSkedEntries(false, abort);
  // Read once per run, so a changed interval takes effect through a restart.
  const auto interval = effectiveSkedPollInterval();
  auto next = std::chrono::steady_clock::now() + interval;
  while (true) {
    bool forced = false;
    {
      util::MutexLock lk(skedReqMu_);
      // Wakes on a stop, a request or the deadline; the stop is tested first, so a pending request
      // is not served after it.
      skedReqCv_.wait_until(lk, stop, next, [&]() REQUIRES(skedReqMu_) { return skedRefreshRequested_; });
      if (stop.stop_requested()) return;
      forced = std::exchange(skedRefreshRequested_, false);
    }
    // A forced refresh leaves the timetable alone: with 60 seconds and a request at 20, refreshes
    // run at 20 and still at 60.
    if (!forced) next += interval;
    refreshSkedEntries(forced, abort);
  }
}

// Taking skedStop_ out under the lock makes one caller the stopper; a second caller returns at
// once without waiting. The wait runs outside skedMu_, because the refresh being waited for may
// need that lock.
void SkedPoller::StopSkedPoller() {
  std::optional<std::stop_source> stop;
  std::shared_ptr<OneShot> done;
  {
    util::MutexLock lk(skedMu_);
    if (!skedStop_) return;
    stop = std::exchange(skedStop_, std::nullopt);
    done = skedDone_;
  }
  stop->request_stop();
  if (!done->WaitFor(std::chrono::seconds(10))) Logf("Sked poller: stop wait timed out after {}", "10s");
  bool restart = false;
  {
    util::MutexLock lk(skedMu_);
    // Clearing skedDone_ permits a new start, and dropping the cache keeps later windows from
    // being greeted with entries of a poller that has ended.
    skedDone_ = nullptr;
    skedCacheEntries_.reset();
    skedCacheMyStatus_.reset();
    skedCacheLogins_ = 0;
    restart = std::exchange(skedRestartPending_, false);
  }
  if (restart && !closing_.load() && WhoWantsFeed(deps_.hub, deps_.clock.now()).Any()) StartSkedPoller();
}

// Only a poller a feed window keeps needs a restart for a new interval or an off switch.
void SkedPoller::RestartForNewSettings() {
  auto wanted = [this] { return WhoWantsFeed(deps_.hub, deps_.clock.now()).Any(); };
  if (!wanted()) return;
  StopSkedPoller();
  StartSkedPoller();
  // The feed window may have gone while the poller was being restarted, after its own stop check
  // had already run.
  if (!wanted()) StopSkedPoller();
}

void SkedPoller::StopWhenUnwanted() {
  if (WhoWantsFeed(deps_.hub, deps_.clock.now()).Any()) return;
  StopSkedPoller();
}

void SkedPoller::WarmSkedCache() {
  if (closing_.load() || !skedEnabled()) return;
  {
    util::MutexLock lk(skedMu_);
    // A running or stopping poller, or a filled cache, makes the warm-up needless.
    if (skedStop_ || skedDone_ || skedCacheEntries_) return;
  }
  {
    util::MutexLock lk(skedWarmMu_);
    if (skedWarming_) return;
    skedWarming_ = true;
  }
  deps_.tasks.Go("sked-warm", [this](std::stop_token st) {
    // The abort test also watches the setting, so switching the sked off during the fetch keeps
    // the result out of the cache.
    refreshSkedEntries(false, [this, st] { return st.stop_requested() || !skedEnabled(); });
    util::MutexLock lk(skedWarmMu_);
    skedWarming_ = false;
  });
}

// Requests made before the poller wakes merge into one refresh. Without a poller the flag stays
// set until the next start clears it.
void SkedPoller::RequestRefresh() {
  {
    util::MutexLock lk(skedReqMu_);
    skedRefreshRequested_ = true;
  }
  skedReqCv_.notify_all();
}

// The reply only acknowledges the request; the entries reach the window as "sked-entries-updated".
ojson SkedPoller::SkedRefreshRoute() {
  if (skedEnabled()) {
    RequestRefresh();
  } else {
    deps_.hub.SendToWindow("skimmer", "sked-entries-updated",
                            ojson{{"success", true}, {"entries", ojson::array()}, {"disabled", true}});
  }
  return ojson{{"success", true}, {"message", "Refreshing..."}};
}

ojson SkedPoller::SkedWarmRoute() {
  WarmSkedCache();
  return ojson{{"success", true}, {"message", "Warming..."}};
}

void SkedPoller::GreetWindow(WSClient& c) {
  if (!skedEnabled()) return;
  std::optional<ojson> msg;
  {
    util::MutexLock lk(skedMu_);
    if (skedCacheEntries_) {
      msg = ojson{{"success", true},
                  {"entries", ojson::parse(*skedCacheEntries_)},
                  {"myStatus", skedCacheMyStatus_ ? ojson(*skedCacheMyStatus_) : ojson(nullptr)},
                  {"loginCount", skedCacheLogins_}};
    }
  }
  // Sent after skedMu_ is released; with an empty cache the window gets nothing until the next
  // refresh.
  if (msg) deps_.hub.SendToClient(c, "sked-entries-updated", *msg);
}

}  // namespace velt::app
