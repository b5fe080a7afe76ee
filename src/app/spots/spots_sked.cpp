// The sked poller (one "sked-poller" task while a window needs the sked pane,
// a warm-up, a cached last result) and the special-event live slots fed by
// RBN spots and sked logins.
#include <algorithm>
#include <charconv>
#include <thread>

#include <fmt/format.h>

#include "app/app.h"  // OneShot, and the parts the spots are wired to
#include "app/log.h"
#include "app/spots/spots_component.h"
#include "app/spots/spots_state.h"
#include "dxcc/entities.h"
#include "grid/locator.h"
#include "jum/areas.h"
#include "jum/season.h"
#include "membership/member_db.h"
#include "model/fields.h"
#include "model/text.h"
#include "skimmer/spot.h"

namespace velt::app {

using ojson = nlohmann::ordered_json;

namespace {

// substr clamps the length, so an s shorter than p compares unequal instead of being read past its
// end.
bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Splits on runs of whitespace and yields no empty fields. The views point into s, so the text
// behind s must outlive the result.
std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    size_t j = i;
    while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j]))) ++j;
    // After trailing whitespace i has reached the end and j equals i, so nothing is added.
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// "(%5s %-4s %-9s %3s)": number, level suffix (may be blank), name, SPC.
struct MemberInfo {
  std::string number, suffix, name, spc;
};
// A blank suffix vanishes in the split, so the field count tells the two layouts apart: "( 1234
// BOB OH )" has three fields and gets an empty suffix, "( 1234 T BOB OH )" has four. The first
// field must be all digits, which keeps other bracketed lines out.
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
  // Searches from the right, because the frequency follows the last " on ". The prefix is 13
  // characters long, so a match before position 13 would lie inside it. A match with no number
  // behind it is passed over and the search moves left.
  for (size_t at = line.rfind(" on "); at != std::string_view::npos && at >= 13;
       at = at == 0 ? std::string_view::npos : line.rfind(" on ", at - 1)) {
    size_t b = at + 4, e = b;
    while (e < line.size() && ((line[e] >= '0' && line[e] <= '9') || line[e] == '.')) ++e;
    if (e == b) continue;
    double v = 0;
    auto r = std::from_chars(line.data() + b, line.data() + e, v);
    // Characters that look numeric but do not parse, such as a lone ".", end the search with no
    // result.
    if (r.ec != std::errc()) return std::nullopt;
    return v;
  }
  return std::nullopt;
}

// Accepts a base name alone or with "-BONUS" behind it, which is the 6 in the length test.
// "JOR-A-BONUS" passes at 5 + 6 characters, while "ZAVX" matches nothing.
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
  // freq is text in MHz, the form GetSkedLogins writes. Text that does not parse, a value that is
  // not positive and a frequency outside the known bands all return the goals untouched.
  if (goals.empty() || freq.empty()) return goals;
  double mhz = 0;
  auto r = std::from_chars(freq.data(), freq.data() + freq.size(), mhz);
  if (r.ec != std::errc() || mhz <= 0) return goals;
  // rbnBandOf takes kHz, so "14.0505" is looked up as 14050.5.
  const std::string band = jum::rbnBandOf(mhz * 1000);
  if (band.empty()) return goals;
  std::string out;
  size_t start = 0;
  while (true) {
    size_t comma = goals.find(',', start);
    std::string item = goals.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const std::string t = model::AsciiTrim(item);
    // Only a matching item is trimmed and extended; the others keep their spacing, so "ZAV, OH"
    // becomes "ZAV 20m, OH". A second pass changes nothing, since "ZAV 20m" is no longer a sprint
    // token.
    if (IsSprintToken(t)) item = t + " " + band;
    out += item;
    if (comma == std::string::npos) break;
    out += ",";
    start = comma + 1;
  }
  return out;
}

// The result of one poll. An absent myStatus is kept apart from an empty one and reaches the
// window as null.
struct SpotsComponent::SkedSnapshot {
  ojson entries = ojson::array();
  std::optional<std::string> myStatus;
  int loginCount = 0;
};

bool SpotsComponent::skedEnabled() const { return deps_.settings.LoadConfig()->skimmerConfig.sked.enabled; }

// Bounds the configured seconds: 0 gives 60, 5 gives 15, 900 gives 600. The test for values below
// 1 has to come first, or an unset interval would become 15 rather than 60.
std::chrono::seconds SpotsComponent::effectiveSkedPollInterval() const {
  const int s = deps_.settings.LoadConfig()->skimmerConfig.sked.checkSeconds;
  if (s < 1) return std::chrono::seconds(60);
  if (s < 15) return std::chrono::seconds(15);
  return std::chrono::seconds(std::min(s, 600));
}

// Turns false as soon as StopSkedPoller takes the stop source, even though the task may still be
// finishing its last fetch.
bool SpotsComponent::SkedPollerRunning() const {
  util::MutexLock lk(skedMu_);
  return skedStop_.has_value();
}

// Polls through the feed's sked monitor, building and publishing one first if the feed has none,
// and turns the hits into JSON rows. There are three outcomes: an error text, an empty optional
// when no monitor could be used, or a snapshot.
std::expected<std::optional<SpotsComponent::SkedSnapshot>, std::string> SpotsComponent::GetSkedLogins() {
  skimmer::ExportedSkedMonitor mon;
  std::uint64_t gen = 0;
  {
    util::MutexLock lk(feedMu_);
    mon = feed_->skedMon;
    // Read under the same lock as the monitor, so a later comparison shows whether a connect or
    // disconnect happened while the processor was being built.
    gen = feed_->gen;
  }
  if (!mon) {
    const std::string call = operatorCallsign();
    if (call.empty()) return std::unexpected(std::string("no callsign configured"));
    // The build runs without feedMu_, so another thread may publish or change the feed meanwhile.
    // The state is therefore checked again under the lock before anything is published.
    auto built = buildSpotProcessorResult(call, gen);
    if (!built) return std::unexpected(built.error());
    skimmer::ExportedSpotProcessor discard, old;
    {
      util::MutexLock lk(feedMu_);
      // Another thread published first. Its monitor is used and the processor built here is
      // dropped, so the feed keeps a single one.
      if (feed_->skedMon) {
        mon = feed_->skedMon;
        discard = built->setup.sp;
      } else if (feed_->gen != gen) {
        // The feed moved on during the build, so this processor belongs to an earlier generation.
        // mon stays empty and the poll ends without a result or an error.
        discard = built->setup.sp;
      } else {
        mon = built->setup.skedMon;
        if (auto o = publishLocked(std::move(built->setup))) old = *o;
      }
    }
    // Both processors are closed after feedMu_ is released, so closing does not hold up other
    // users of the feed.
    if (discard) discard->Close();
    if (old) old->Close();
  }
  if (!mon) return std::optional<SkedSnapshot>{};
  auto poll = mon->FetchAndProcess();
  if (!poll) return std::unexpected(poll.error());
  SkedSnapshot snap;
  snap.myStatus = mon->MyStatus(poll->logins);
  snap.loginCount = static_cast<int>(poll->logins.size());
  primeGridsFromSked(poll->logins);
  // The live slots are fed from the same poll, so they move on even when the sked rows turn out
  // unchanged.
  noteJUMSkedActivity(poll->logins);
  const std::string myGrid = model::AsciiNormalize(deps_.settings.LoadConfig()->myGridsquare);
  auto db = deps_.roster.GetMemberDB();
  std::vector<std::pair<std::string, ojson>> rows;
  for (const auto& hit : poll->hits) {
    std::string goals, targets, status, velt, name, spc, freq;
    for (const auto& line : hit.Report) {
      // The prefix has 18 characters, and the length test demands some text behind it. If a report
      // repeats a kind of line, the later one wins; lines that fit no branch are ignored.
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
            // The roster's own number replaces the one in the report, but the part from 'x' on is
            // carried over when the letters before it agree. With roster "1234T" and suffix "Tx2",
            // x is 1, the "T" matches and the result is "1234Tx2". With roster "1234S" it stays
            // "1234S".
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
    // The status text is a fallback for a report without a spotted frequency. Its number counts
    // only when it falls in a known band.
    if (freq.empty() && !status.empty()) {
      const double khz = skimmer::ExportedStatusFreqKHz(status);
      if (khz > 0 && !jum::rbnBandOf(khz).empty()) freq = fmt::format("{:.4f}", khz / 1000.0);
    }
    // Has to follow both ways of finding freq, since the band label comes from it.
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
    // miles and bearing are left out, not set to zero, unless both grids are known and the
    // calculation succeeds.
    if (const std::string hitGrid = gridOf(hit.Callsign); !myGrid.empty() && !hitGrid.empty()) {
      if (auto mb = grid::DistanceMilesAndBearing(myGrid, hitGrid); mb.ok) {
        e["miles"] = mb.miles;
        e["bearing"] = mb.degrees;
      }
    }
    if (mon->spotProcessor().isSprintSPCNeeded(hit.Callsign)) e["sprintSpcNeeded"] = true;
    rows.emplace_back(hit.Callsign, std::move(e));
  }
  // A fixed order by callsign lets refreshSkedEntries compare dumps as text, so callsigns arriving
  // in another order do not count as a change. The stable sort keeps several hits for one call in
  // report order.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& r : rows) snap.entries.push_back(std::move(r.second));
  return std::optional<SkedSnapshot>(std::move(snap));
}

// Fetches once, updates the cache and tells the skimmer window. skedRefreshMu_ is held throughout,
// so the poller and a warm-up cannot fetch together or send results out of order. abort is asked
// again after the lock, because waiting for it can take as long as another fetch.
void SpotsComponent::refreshSkedEntries(bool force, const std::function<bool()>& abort) {
  if (abort && abort()) return;
  util::MutexLock refresh(skedRefreshMu_);
  if (abort && abort()) return;
  auto got = GetSkedLogins();
  if (!got) {
    // A failed fetch leaves the cache as it was and sends nothing, so the window keeps its last
    // rows.
    Logf("Sked poller: fetch error: {}", got.error());
    return;
  }
  if (!*got) return;
  // A stop that came during the fetch must not refill the cache that StopSkedPoller resets.
  if (abort && abort()) return;
  const SkedSnapshot& s = **got;
  const std::string encoded = s.entries.dump();
  ojson msg;
  {
    util::MutexLock lk(skedMu_);
    // The login count is not compared, because it goes out in both forms of the message. An
    // unchanged poll sends a short note in place of the rows, unless the refresh was forced.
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

void SpotsComponent::StartSkedPoller() {
  if (closing_.load()) return;
  if (!skedEnabled()) {
    deps_.hub.SendToWindow("skimmer", "sked-entries-updated",
                            ojson{{"success", true}, {"entries", ojson::array()}, {"disabled", true}});
    return;
  }
  util::MutexLock lk(skedMu_);
  if (skedStop_) return;
  // The stop source is gone but the old task has not been written off: a StopSkedPoller call is
  // still waiting for it. The request is noted for that call to act on, since starting now could
  // leave two pollers running.
  if (skedDone_) {
    skedRestartPending_ = true;
    return;
  }
  startSkedPollerLocked();
}

// The caller holds skedMu_. The stop source and the done signal are stored before the task starts,
// so a stop can reach it from its first moment.
void SpotsComponent::startSkedPollerLocked() {
  std::stop_source stop;
  auto done = std::make_shared<OneShot>();
  skedStop_ = stop;
  skedDone_ = done;
  {
    util::MutexLock lk(skedReqMu_);
    // A request left from an earlier run is dropped, as the new task fetches at once anyway.
    skedRefreshRequested_ = false;
  }
  deps_.tasks.Go(
      "sked-poller",
      [this, done](std::stop_token st) {
        // The destructor signals the end however the task leaves, so StopSkedPoller does not wait
        // out its full limit after an early return.
        struct Done {
          std::shared_ptr<OneShot> d;
          ~Done() { d->Close(); }
        } closeDone{done};
        runSkedPoller(st);
      },
      stop.get_token());
}

void SpotsComponent::runSkedPoller(std::stop_token stop) {
  auto abort = [stop] { return stop.stop_requested(); };
  refreshSkedEntries(false, abort);
  // Read once per run, so a new interval takes effect only when the poller is restarted.
  const auto interval = effectiveSkedPollInterval();
  auto next = std::chrono::steady_clock::now() + interval;
  while (true) {
    bool forced = false;
    {
      util::MutexLock lk(skedReqMu_);
      // Wakes for a stop, the deadline or a refresh request. The request is a flag, so several
      // made during one fetch lead to a single forced refresh.
      skedReqCv_.wait_until(lk, stop, next, [&]() REQUIRES(skedReqMu_) { return skedRefreshRequested_; });
      if (stop.stop_requested()) return;
      forced = std::exchange(skedRefreshRequested_, false);
    }
    // A forced refresh leaves the deadline alone: with a 60 second interval and polls due at 60
    // and 120, a request at 75 still leaves the next one at 120.
    if (!forced) next += interval;
    refreshSkedEntries(forced, abort);
  }
}

void SpotsComponent::StopSkedPoller() {
  std::optional<std::stop_source> stop;
  std::shared_ptr<OneShot> done;
  {
    util::MutexLock lk(skedMu_);
    if (!skedStop_) return;
    // Taking the stop source makes this caller the one that stops the task; a second caller finds
    // it empty and returns. skedDone_ stays set, which is how StartSkedPoller recognises a stop in
    // progress.
    stop = std::exchange(skedStop_, std::nullopt);
    done = skedDone_;
  }
  stop->request_stop();
  // skedMu_ is free during the wait, because the task needs it to finish a refresh. After 10
  // seconds the stop goes on regardless, with a log line.
  if (!done->WaitFor(std::chrono::seconds(10))) Logf("Sked poller: stop wait timed out after {}", "10s");
  bool restart = false;
  {
    util::MutexLock lk(skedMu_);
    skedDone_ = nullptr;
    skedCacheEntries_.reset();
    skedCacheMyStatus_.reset();
    skedCacheLogins_ = 0;
    restart = std::exchange(skedRestartPending_, false);
  }
  // A start asked for during the stop is honoured now if the feed is still wanted. It runs outside
  // the lock, since StartSkedPoller takes skedMu_ itself.
  if (restart && !closing_.load() && feedWanted()) StartSkedPoller();
}

void SpotsComponent::WarmSkedCache() {
  if (closing_.load() || !skedEnabled()) return;
  {
    util::MutexLock lk(skedMu_);
    // A running or stopping poller, or a filled cache, makes a warm-up pointless.
    if (skedStop_ || skedDone_ || skedCacheEntries_) return;
  }
  {
    util::MutexLock lk(skedWarmMu_);
    if (skedWarming_) return;
    skedWarming_ = true;
  }
  deps_.tasks.Go("sked-warm", [this](std::stop_token st) {
    // Switching the sked off during the fetch also aborts it. The flag below is cleared after a
    // failed fetch too, so a later call can try again.
    refreshSkedEntries(false, [this, st] { return st.stop_requested() || !skedEnabled(); });
    util::MutexLock lk(skedWarmMu_);
    skedWarming_ = false;
  });
}

ojson SpotsComponent::SkedRefreshRoute() {
  if (skedEnabled()) {
    {
      util::MutexLock lk(skedReqMu_);
      // The flag is set under the mutex the poller waits with, so the wake-up cannot slip between
      // its check and its wait. The reply does not wait for the fetch; rows arrive as a hub
      // message.
      skedRefreshRequested_ = true;
    }
    skedReqCv_.notify_all();
  } else {
    deps_.hub.SendToWindow("skimmer", "sked-entries-updated",
                            ojson{{"success", true}, {"entries", ojson::array()}, {"disabled", true}});
  }
  return ojson{{"success", true}, {"message", "Refreshing..."}};
}

ojson SpotsComponent::SkedWarmRoute() {
  WarmSkedCache();
  return ojson{{"success", true}, {"message", "Warming..."}};
}

void SpotsComponent::OnWindowRegistered(WSClient& c, const std::string& windowType) {
  if (windowType == "skimmer") {
    if (IsRBNConnected()) deps_.hub.SendToClient(c, "rbn-nearby-spotters", nearbySpottersPayload());
    // The cached sked entries.
    if (skedEnabled()) {
      // The message is built under skedMu_ and sent after its release, so a slow client does not
      // hold up the cache.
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
      if (msg) deps_.hub.SendToClient(c, "sked-entries-updated", *msg);
    }
    // The sprint seed: only the joined sprint's type.
    auto joined = deps_.sprints().activeSprintInfo();
    // While a sprint is joined spcs is null rather than an empty list, because the seed carries no
    // worked areas; with none joined it is a real empty list.
    ojson seed{{"active", joined.has_value()},
               {"spcs", joined ? ojson(nullptr) : ojson::array()},
               {"sprintType", joined ? joined->SprintType : std::string()},
               {"seed", true}};
    deps_.hub.SendToClient(c, "sprint-workedspcs-changed", seed);
  } else if (windowType == "jum") {
    ensureJUMLiveFeed();
  }
}

void SpotsComponent::ensureJUMLiveFeed() {
  if (closing_.load() || !jum::jumSeasonActive(now())) return;
  // Connecting happens in a task, so registering the window does not wait for it. The sked poller
  // starts even if RBN fails, since logins fill slots on their own.
  deps_.tasks.Go("jum-live-feed", [this](std::stop_token st) {
    if (!IsRBNConnected()) {
      if (auto r = ConnectRBN(st); !r && r.error() != kRBNAlreadyConnecting) {
        Logf("JUM live: RBN auto-connect failed: {}", r.error());
      }
    }
    if (!st.stop_requested()) StartSkedPoller();
  });
}

// ---- special-event live slots ----

namespace {

// The age beyond which a slot or claim no longer counts. jumLiveSnapshot sends the same 900 to the
// window as ttlSec, so the two must change together.
constexpr auto kSlotTTL = std::chrono::seconds(900);
constexpr auto kResend = std::chrono::seconds(15);

ojson SlotJSON(const std::string& event, const std::string& area, const std::string& band, double kHz,
               const std::string& call, bool realCall, const std::string& source, long long ageSec) {
  ojson j{{"event", event}, {"area", area}, {"band", band}};
  if (kHz != 0) j["freqKHz"] = kHz;
  j["call"] = call;
  j["realCall"] = realCall;
  j["source"] = source;
  j["ageSec"] = ageSec;
  return j;
}

struct SlotOf {
  std::string event, area;
};

// The slot a member fills now: a DX member's continent in the Q7X season, a
// CJUM section in September.
std::optional<SlotOf> MemberSlot(const membership::Member& m, const std::string& call, Instant t) {
  if (jum::Q7XSeasonYear(t).ok) {
    int code = 0;
    const std::string dx = model::AsciiTrim(m.DXCode);
    auto r = std::from_chars(dx.data(), dx.data() + dx.size(), code);
    // The r.ptr test demands that the whole text be a number, so "29A" is refused. The four listed
    // codes fill no continent slot but can still reach the CJUM check below.
    if (r.ec == std::errc() && r.ptr == dx.data() + dx.size() && code != 291 && code != 6 && code != 110 &&
        code != 202) {
      if (const auto* e = dxcc::GetEntity(code)) {
        for (auto c : jum::kDXContinents) {
          if (e->Continent == c) return SlotOf{"q7x", std::string(c)};
        }
      }
    }
  }
  if (jum::CJUMSeasonYear(t).ok) {
    std::string section = jum::CJUMSection(call, m.SPC);
    if (!section.empty()) return SlotOf{"cjum", section};
  }
  return std::nullopt;
}

}  // namespace

void SpotsComponent::updateJUMLiveSlot(const std::string& event, const std::string& area, const std::string& band,
                                       const std::string& call, bool realCall, const std::string& source,
                                       double kHz) {
  const Instant t = now();
  std::optional<ojson> send;
  {
    util::MutexLock lk(jumLiveMu_);
    auto& e = jumLiveSlots_[{event, area, band}];
    // A new or expired slot starts blank, so a real call from an old sighting does not shut out
    // today's.
    if (e.lastSeen == Instant{} || t - e.lastSeen > kSlotTTL) e = JumSlot{};
    bool changed = false;
    // A real call may replace anything, but a placeholder such as "Q7X/" plus the area does not
    // displace a real call in a live slot. Such a spot still updates frequency and time.
    if (realCall || !e.realCall) {
      changed = e.call != call || e.realCall != realCall;
      e.call = call;
      e.realCall = realCall;
    }
    if (e.source != source) {
      e.source = source;
      changed = true;
    }
    if (kHz > 0) {
      // Moves of up to 0.5 kHz are stored without counting as a change. They go out with the next
      // resend, at most one per 15 seconds while nothing else changes.
      if (std::abs(kHz - e.freqKHz) > 0.5) changed = true;
      e.freqKHz = kHz;
    }
    e.lastSeen = t;
    if (changed || t - e.lastSent >= kResend) {
      e.lastSent = t;
      send = SlotJSON(event, area, band, e.freqKHz, e.call, e.realCall, e.source, 0);
    }
  }
  if (send) deps_.hub.SendToWindow("jum", "jum-live", *send);
}

void SpotsComponent::noteJUMSpot(const skimmer::Spot& spot) {
  const Instant t = now();
  if (!jum::jumSeasonActive(t)) return;
  const std::string band = model::NormalizeBand(jum::rbnBandOf(spot.FrequencyKHz));
  if (band.empty()) return;
  if (jum::Q7XSeasonYear(t).ok && model::AsciiUpper(spot.CallSign) == "Q7X") {
    auto m = jum::FindArea("Q7X/" + spot.CallSignSuffix);
    if (!m) return;
    std::string call = "Q7X/" + m->area;
    bool real = false;
    {
      util::MutexLock lk(jumLiveMu_);
      // A sked login may have claimed this area. Within the time limit its callsign stands in for
      // the shared one and counts as real.
      if (auto c = jumLiveClaims_.find(m->area); c != jumLiveClaims_.end() && t - c->second.lastSeen <= kSlotTTL) {
        call = c->second.call;
        real = true;
      }
    }
    updateJUMLiveSlot("q7x", m->area, band, call, real, "rbn", spot.FrequencyKHz);
    return;
  }
  auto db = deps_.roster.GetMemberDB();
  if (!db) return;
  const std::string full = spot.CallSignSuffix.empty() ? spot.CallSign : spot.CallSign + "/" + spot.CallSignSuffix;
  const membership::Member* m = nullptr;
  // Tries the full call first, then each side of the slash, because the roster may know the member
  // by either part. The slot still shows the full call.
  for (const std::string& c : {full, spot.CallSign, spot.CallSignSuffix}) {
    if (c.empty()) continue;
    if ((m = db->LookupCall(c))) break;
  }
  if (!m) return;
  auto slot = MemberSlot(*m, full, t);
  if (!slot) return;
  updateJUMLiveSlot(slot->event, slot->area, band, full, true, "rbn", spot.FrequencyKHz);
}

void SpotsComponent::noteJUMSkedActivity(const std::vector<skimmer::SkedLogin>& logins) {
  const Instant t = now();
  if (!jum::jumSeasonActive(t)) return;
  const bool q7x = jum::Q7XSeasonYear(t).ok;
  auto db = deps_.roster.GetMemberDB();
  for (const auto& l : logins) {
    // A login under an area's own name does not tell who is operating, so it is passed over.
    if (jum::FindArea(l.Callsign)) continue;
    const std::string call = model::AsciiNormalize(l.Callsign);
    if (call.empty()) continue;
    const double kHz = skimmer::ExportedStatusFreqKHz(l.Status);
    const std::string band = kHz > 0 ? model::NormalizeBand(jum::rbnBandOf(kHz)) : std::string();
    if (auto area = q7x ? jum::FindArea(l.Status) : std::nullopt) {
      std::vector<ojson> relabelled;
      {
        util::MutexLock lk(jumLiveMu_);
        // The claim is kept even when the status has no frequency, so later RBN spots of the area
        // can show this call.
        jumLiveClaims_[area->area] = JumClaim{call, t};
        // Live slots of the area take the new call on every band. lastSeen is left alone, because
        // a login is no sighting on those bands and must not prolong them.
        for (auto& [key, e] : jumLiveSlots_) {
          if (std::get<0>(key) != "q7x" || std::get<1>(key) != area->area) continue;
          if (e.call == call || t - e.lastSeen > kSlotTTL) continue;
          e.call = call;
          e.realCall = true;
          e.lastSent = t;
          relabelled.push_back(SlotJSON("q7x", area->area, std::get<2>(key), e.freqKHz, e.call, true, e.source, 0));
        }
      }
      for (const auto& s : relabelled) deps_.hub.SendToWindow("jum", "jum-live", s);
      if (!band.empty()) updateJUMLiveSlot("q7x", area->area, band, call, true, "sked", kHz);
      continue;
    }
    if (band.empty() || !db) continue;
    const auto* m = db->LookupCall(call);
    if (!m) continue;
    auto slot = MemberSlot(*m, call, t);
    if (!slot) continue;
    updateJUMLiveSlot(slot->event, slot->area, band, call, true, "sked", kHz);
    // The member moved: the slots of other bands go.
    std::vector<ojson> retired;
    {
      util::MutexLock lk(jumLiveMu_);
      for (auto it = jumLiveSlots_.begin(); it != jumLiveSlots_.end();) {
        const auto& [ev, ar, bd] = it->first;
        // Only slots of the same event are retired. Calls are normalized for the comparison, as
        // RBN spots store theirs as received.
        if (ev == slot->event && bd != band && model::AsciiNormalize(it->second.call) == call) {
          retired.push_back(SlotJSON(ev, ar, bd, it->second.freqKHz, it->second.call, it->second.realCall,
                                     it->second.source, 0));
          // The message above is built first, because ev, ar and bd refer into the entry being
          // erased.
          it = jumLiveSlots_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (const auto& s : retired) deps_.hub.SendToWindow("jum", "jum-live-retired", s);
  }
}

void SpotsComponent::ClearJUMLiveSlots() {
  {
    util::MutexLock lk(jumLiveMu_);
    // The claims survive, so the next spot of a claimed area still gets its operator's call.
    jumLiveSlots_.clear();
  }
  deps_.hub.SendToWindow("jum", "jum-live-cleared", ojson());
}

std::optional<ojson> SpotsComponent::jumLiveSnapshot() {
  const Instant t = now();
  const auto q7x = jum::Q7XSeasonYear(t);
  const auto cjum = jum::CJUMSeasonYear(t);
  if (!q7x.ok && !cjum.ok) return std::nullopt;
  ojson j;
  j["connected"] = IsRBNConnected();
  j["ttlSec"] = 900;
  if (q7x.ok) j["q7xYear"] = q7x.year;
  if (cjum.ok) j["cjumYear"] = cjum.year;
  ojson slots = ojson::array();
  {
    util::MutexLock lk(jumLiveMu_);
    for (auto it = jumLiveSlots_.begin(); it != jumLiveSlots_.end();) {
      // Expired slots are removed while the list is built, so reading the snapshot also cleans up.
      // Outside both seasons nothing is touched.
      if (t - it->second.lastSeen > kSlotTTL) {
        it = jumLiveSlots_.erase(it);
        continue;
      }
      const auto& [ev, ar, bd] = it->first;
      const auto age = std::chrono::duration_cast<std::chrono::seconds>(t - it->second.lastSeen).count();
      slots.push_back(SlotJSON(ev, ar, bd, it->second.freqKHz, it->second.call, it->second.realCall,
                               it->second.source, age));
      ++it;
    }
    std::erase_if(jumLiveClaims_, [&](const auto& c) { return t - c.second.lastSeen > kSlotTTL; });
  }
  j["slots"] = std::move(slots);
  return j;
}

}  // namespace velt::app
