// The RBN feed: one connection at a time with a generation that every connect
// and disconnect moves on, the raw-line buffer and spot counter sent in
// batches, the spot processor's results as "rbn-spot", and the exit backstop.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <thread>

#include <fmt/format.h>

#include "app/app.h"  // OneShot, and the parts the spots are wired to
#include "app/log.h"
#include "app/spots/spots_component.h"
#include "app/spots/spots_state.h"
#include "jum/areas.h"
#include "jum/season.h"
#include "model/text.h"
#include "util/sleep.h"

namespace velt::app {

using ojson = nlohmann::ordered_json;

namespace {

// Most raw lines held between two flushes. Past this the oldest are dropped, so memory stays
// bounded even when nothing drains the buffer.
constexpr std::size_t kRawMax = 5000;

}  // namespace

// One HTTP client is built here and shared by the sked requests, so a single Cancel in the
// destructor reaches them. The timeout and the body limit bound what a slow or oversized reply can
// cost.
SpotsComponent::SpotsComponent(SpotsDeps deps, SpotsOptions options)
    : deps_(std::move(deps)), opt_(std::move(options)), feed_(std::make_unique<FeedState>()) {
  httpclient::Options o;
  o.userAgent = "VeltLogger";
  o.timeout = std::chrono::seconds(10);
  o.maxBodyBytes = skimmer::kSkedFeedMaxBytes;
  o.caFile = opt_.caFile;
  skedClient_ = std::make_shared<httpclient::Client>(o);
}

// Work is shut off from the outside in: the pending sked request and the poller first, then the
// connection, and the spot processor last, once the connection has had up to ten seconds to stop
// delivering lines to it.
SpotsComponent::~SpotsComponent() {
  closing_.store(true);
  {
    util::MutexLock lk(skedReqMu_);
    skedRefreshRequested_ = false;
  }
  StopSkedPoller();
  std::shared_ptr<rbn::Connection> conn;
  skimmer::ExportedSpotProcessor sp;
  {
    util::MutexLock lk(feedMu_);
    // Moving the generation on makes callbacks still in flight from the connection return without
    // doing anything.
    ++feed_->gen;
    conn = std::move(feed_->conn);
    sp = std::move(feed_->sp);
  }
  // From here on feedMu_ is free. The connection's callbacks take that lock in rbnGenCurrent, so
  // waiting for them while holding it could deadlock.
  skedClient_->Cancel();
  if (conn) {
    conn->Disconnect();
    conn->WaitStopped(std::chrono::seconds(10));
  }
  if (sp) sp->Close();
}

Instant SpotsComponent::now() const { return deps_.clock.now(); }

// Turns the configured address into connection options. An empty setting keeps the component's own
// options. Otherwise "host:7000" gives that host and port 7000, while "host" or "host:" gives the
// default port, not the one in opt_. Anything malformed is an error, so a typing mistake never
// falls back silently to another server.
std::expected<rbn::Options, std::string> SpotsComponent::rbnOptions() const {
  rbn::Options o = opt_.rbn;
  const std::string addr(model::AsciiTrimView(deps_.settings.LoadConfig()->rbnHost));
  if (addr.empty()) return o;
  std::string host = addr, port;
  if (addr.front() == '[') {
    const auto close = addr.find(']');
    if (close == std::string::npos) return std::unexpected("invalid RBN address " + GoQuote(addr));
    // For "[ab]:7000" the bracket closes at index 3, so the host is the two characters from index
    // 1 and the port text starts at index 5. Brackets let a host contain colons; without them the
    // first colon ends the host.
    host = addr.substr(1, close - 1);
    if (close + 1 < addr.size()) {
      if (addr[close + 1] != ':') return std::unexpected("invalid RBN address " + GoQuote(addr));
      port = addr.substr(close + 2);
    }
  } else if (auto colon = addr.find(':'); colon != std::string::npos) {
    host = addr.substr(0, colon);
    port = addr.substr(colon + 1);
  }
  if (!port.empty()) {
    unsigned p = 0;
    auto r = std::from_chars(port.data(), port.data() + port.size(), p);
    // The end-pointer check rejects trailing text such as "7000x", which from_chars would
    // otherwise accept as 7000. The range check must come before the narrowing to 16 bits, where
    // 65536 would become 0.
    if (r.ec != std::errc() || r.ptr != port.data() + port.size() || p == 0 || p > 65535) {
      return std::unexpected("invalid RBN address " + GoQuote(addr));
    }
    o.port = static_cast<std::uint16_t>(p);
  } else {
    o.port = rbn::kDefaultPort;
  }
  if (host.empty()) return std::unexpected("invalid RBN address " + GoQuote(addr));
  o.host = host;
  return o;
}

// Parses a list such as "redial=50,idle=200", in milliseconds. Changes go to a copy that replaces
// opt_ only when every item is valid, so an error leaves all the limits as they were. The batching
// tasks read opt_ without a lock, so call this before they start.
std::expected<void, std::string> SpotsComponent::OverrideLimits(std::string_view spec) {
  SpotsOptions o = opt_;
  std::string_view rest = spec;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const auto eq = item.find('=');
    const std::string_view key = item.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
    unsigned ms = 0;
    auto r = std::from_chars(value.data(), value.data() + value.size(), ms);
    // An item without "=" has an empty value and fails here, as does an empty item between two
    // commas. Zero is refused too. One trailing comma passes, because nothing is left to parse
    // after it.
    if (value.empty() || r.ec != std::errc() || r.ptr != value.data() + value.size() || ms == 0) {
      return std::unexpected("spots: invalid limit " + GoQuote(std::string(item)));
    }
    const std::chrono::milliseconds d(ms);
    if (key == "redial") o.rbn.limits.reconnectDelay = d;
    else if (key == "idle") o.rbn.limits.idle = d;
    else if (key == "login") o.rbn.limits.login = d;
    else if (key == "backstop") o.exitBackstopDelay = d;
    else return std::unexpected("spots: invalid limit " + GoQuote(std::string(item)));
  }
  opt_ = std::move(o);
  return {};
}

// A spotter-list address in the settings takes precedence over the one in the options; the other
// client options are kept.
rbn::SpotterListSource SpotsComponent::spotterSource() const {
  rbn::SpotterListSource s = opt_.spotterList;
  if (const auto& url = deps_.settings.LoadConfig()->rbnSpotterListURL; !url.empty()) s.url = url;
  return s;
}

skimmer::SkedSite SpotsComponent::skedSite() const {
  const auto& url = deps_.settings.LoadConfig()->skedURL;
  return skimmer::SkedSite{url.empty() ? opt_.skedURL : url, skedClient_};
}

// True only after a completed login: a connection still logging in is held in pending, not in
// conn.
bool SpotsComponent::IsRBNConnected() const {
  util::MutexLock lk(feedMu_);
  return feed_->conn != nullptr;
}

// The answer can be out of date once the lock is released. That is enough for dropping late
// callbacks, but code that goes on to change the feed must compare the generation under the same
// lock, as ConnectRBN does.
bool SpotsComponent::rbnGenCurrent(std::uint64_t gen) const {
  util::MutexLock lk(feedMu_);
  return feed_->gen == gen;
}

std::uint64_t SpotsComponent::FeedGeneration() const {
  util::MutexLock lk(feedMu_);
  return feed_->gen;
}

// Can be false while the feed is connected, since a failed processor build does not stop the
// connection.
bool SpotsComponent::HasSpotProcessor() const {
  util::MutexLock lk(feedMu_);
  return feed_->sp != nullptr;
}

bool SpotsComponent::jumSeasonActive(Instant t) const { return jum::jumSeasonActive(t); }

void SpotsComponent::sendSkimmerAndJum(const std::string& type, const ojson& data) {
  deps_.hub.SendToWindow("skimmer", type, data);
  deps_.hub.SendToWindow("jum", type, data);
}

// A skimmer window, or a jum window during a special-event season, wants the feed.
bool SpotsComponent::feedWanted() const {
  if (deps_.hub.HasWindowType("skimmer")) return true;
  return deps_.hub.HasWindowType("jum") && jum::jumSeasonActive(now());
}

// Blocks through the login, so callers run it in a task. An empty result does not prove a
// connection: it is also returned when one already exists, when a stop was requested, or when a
// disconnect overtook the login. Errors mean that another connect is running, no callsign is set,
// the address is bad or the login failed.
std::expected<void, std::string> SpotsComponent::ConnectRBN(std::stop_token stop) {
  if (stop.stop_requested()) return {};
  std::uint64_t gen = 0;
  {
    util::MutexLock lk(feedMu_);
    if (feed_->conn) return {};
    if (feed_->connecting) return std::unexpected(std::string(kRBNAlreadyConnecting));
    // Claims the feed for this attempt. If the generation was 4, this connect owns 5; a disconnect
    // during the login makes it 6, and each later comparison with 5 then tells this attempt to
    // give up.
    gen = ++feed_->gen;
    feed_->connecting = true;
    feed_->connectStart = std::chrono::system_clock::now();
  }
  // Every way out clears the flag, but only while this connect's generation holds.
  struct ClearConnecting {
    SpotsComponent* self;
    std::uint64_t gen;
    ~ClearConnecting() {
      util::MutexLock lk(self->feedMu_);
      // A disconnect lets a new connect start while this one is still unwinding. Without the
      // comparison, this guard would clear the flag of the newer attempt and let a third one in
      // beside it.
      if (self->feed_->gen == gen) self->feed_->connecting = false;
    }
  } clear{this, gen};

  const std::string call = operatorCallsign();
  if (call.empty()) return std::unexpected(std::string("no callsign configured"));
  nearbyCommitted_.store(false);

  std::optional<BuildOutcome> built;
  // A failed build is only logged: the feed still connects, and raw lines still reach the skimmer
  // window. Until the processor is published below, this function owns it, so each early return
  // has to close it.
  if (auto b = buildSpotProcessorResult(call, gen)) {
    built = std::move(*b);
  } else {
    Logf("RBN: spot processor init failed: {}", b.error());
  }

  rbn::StatusFunc onStatus = [this, gen](bool connected, const std::string& message) {
    if (!rbnGenCurrent(gen)) return;
    sendSkimmerAndJum("rbn-status", ojson{{"connected", connected}, {"message", message}});
    Logf("RBN: {}", message);
  };
  rbn::SpotFunc onLine = [this, gen](const std::string& line) {
    if (!rbnGenCurrent(gen)) return;
    handleRBNLine(line);
  };
  auto rbnOpts = rbnOptions();
  if (!rbnOpts) {
    if (built && built->setup.sp) built->setup.sp->Close();
    return std::unexpected(rbnOpts.error());
  }
  auto conn = rbn::Connection::NewConnection(call, std::move(onStatus), std::move(onLine), *rbnOpts);
  {
    // A disconnect during the login stops this connection at once.
    util::MutexLock lk(feedMu_);
    // A disconnect may have come while the processor was being built. Checking and setting pending
    // under one lock leaves no gap: a disconnect either is seen here or finds the pending
    // connection and stops it.
    if (feed_->gen != gen) {
      if (built && built->setup.sp) built->setup.sp->Close();
      return {};
    }
    feed_->pending = conn;
  }
  // The stop callback lives only as long as this lambda, so a stop request after the login no
  // longer reaches the connection through it. If the stop came earlier, the callback runs as soon
  // as it is constructed.
  auto c = [&] {
    // A stop request (shutdown) ends the login as a disconnect would.
    std::stop_callback cancel(stop, [&conn] { conn->Disconnect(); });
    return conn->Connect();
  }();
  if (!c) {
    {
      util::MutexLock lk(feedMu_);
      if (feed_->pending == conn) feed_->pending = nullptr;
    }
    // A cancelled login was asked for, so it is not reported as a failure.
    if (c.error().kind == rbn::ErrorKind::Cancelled) {
      if (built && built->setup.sp) built->setup.sp->Close();
      return {};
    }
    Logf("RBN: connection failed: {}", c.error().message);
    if (built && built->setup.sp) built->setup.sp->Close();
    return std::unexpected(c.error().message);
  }

  std::optional<skimmer::ExportedSpotProcessor> old;
  bool current = false;
  {
    util::MutexLock lk(feedMu_);
    if (feed_->pending == conn) feed_->pending = nullptr;
    // The processor and the connection are installed in one locked step, and only if no disconnect
    // came between the end of the login and here. The replaced processor is handed out so that it
    // can be closed after the lock is released.
    if (feed_->gen == gen) {
      current = true;
      if (built) old = publishLocked(std::move(built->setup));
      feed_->conn = conn;
    }
  }
  if (!current) {
    conn->Disconnect();
    if (built && built->setup.sp) built->setup.sp->Close();
    return {};
  }
  if (old && *old) (*old)->Close();

  if (built && built->discoveryFailed) {
    deps_.hub.SendToWindow("skimmer", "rbn-nearby-spotters-error",
                            ojson{{"message", "Spotter discovery failed; retrying..."}});
    // The retry carries the generation so that it can tell when the connection it belongs to has
    // been replaced.
    deps_.tasks.Go("rbn-spotter-discovery-retry", [this, gen](std::stop_token st) { retryNearbySpotterDiscovery(gen, st); });
  }
  if (feedWanted()) {
    deps_.tasks.Go("sked-post-connect-refresh", [this](std::stop_token st) {
      refreshSkedEntries(true, [st] { return st.stop_requested(); });
    });
  }
  return {};
}

// Ends an open connection or a login in progress; with neither, it still moves the generation on,
// which defeats a connect that has not yet set pending. The state is emptied under the lock, while
// the calls that may take time run after it on the moved-out pointers.
void SpotsComponent::DisconnectRBN() {
  std::shared_ptr<rbn::Connection> conn;
  skimmer::ExportedSpotProcessor sp;
  {
    util::MutexLock lk(feedMu_);
    ++feed_->gen;
    // Cleared here because the overtaken connect will no longer do so: its generation has passed.
    // A new connect can therefore start at once.
    feed_->connecting = false;
    conn = std::move(feed_->conn);
    if (!conn) conn = std::move(feed_->pending);
    feed_->pending = nullptr;
    sp = std::move(feed_->sp);
    feed_->conn = nullptr;
    feed_->sp = nullptr;
    feed_->skedMon = nullptr;
    feed_->members = nullptr;
    feed_->rosters = nullptr;
    feed_->award = {};
    feed_->clearNearby();
  }
  if (conn) {
    conn->Disconnect();
    Logf("RBN: disconnected");
  }
  if (sp) sp->Close();
}

// Called for lines of the current connection. The raw line is buffered first, so the window also
// shows lines that do not parse or that arrive without a processor.
void SpotsComponent::handleRBNLine(const std::string& line) {
  {
    util::MutexLock lk(rawMu_);
    while (raw_.size() >= kRawMax) raw_.pop_front();
    raw_.push_back(line);
  }
  skimmer::ExportedSpotProcessor sp;
  {
    util::MutexLock lk(feedMu_);
    // Takes its own reference under the lock and works without it, so a slow spot does not hold up
    // connects, disconnects or status queries.
    sp = feed_->sp;
  }
  if (!sp) return;
  auto spot = skimmer::ParseSpot(line);
  if (!spot) return;
  // Counts only lines that parsed as spots while a processor was present, so the total can be
  // lower than the number of raw lines.
  tick_.fetch_add(1);
  if (sp->RelevantToOperator(*spot)) noteJUMSpot(*spot);
  sp->HandleSpot(spot);
}

namespace {

std::string FourDecimals(double v) { return fmt::format("{:.4f}", v); }

}  // namespace

// Builds the window's message from its arguments alone, without locks or component state. Optional
// keys are left out rather than sent as null or false, so the receiver must read a missing key as
// unknown or not set.
ojson skimmerSpotFromResult(const skimmer::SpotResult& r, const std::unordered_map<std::string, int>& miles,
                            const std::unordered_map<std::string, int>& bearing, std::int64_t nowMillis) {
  const double kHz = r.Spot.FrequencyKHz;
  ojson j;
  j["timestamp"] = nowMillis;
  j["source"] = "LIVE";
  // Sent as text in MHz with fixed decimals: 14025.5 kHz becomes "14.0255".
  j["freq"] = FourDecimals(kHz / 1000.0);
  j["band"] = jum::rbnBandOf(kHz);
  j["callsign"] = r.IsQ7X ? "Q7X/" + r.Q7XSuffix : r.Callsign;
  j["name"] = r.MemberName;
  j["velt"] = r.MemberNumber + r.MemberSuffix;
  j["spc"] = r.MemberSPC;
  int db = r.Spot.DB;
  std::string goals, targets;
  for (const auto& g : r.GoalList) goals += (goals.empty() ? "" : ",") + g;
  for (const auto& t : r.TargetList) targets += (targets.empty() ? "" : ",") + t;

  // The spotter shown: the nearest one with a known distance, else the first.
  std::string spotter;
  ojson spotters = ojson::array();
  std::optional<int> chosenMiles, chosenBearing;
  if (!r.Spotters.empty()) {
    std::size_t chosen = 0;
    std::optional<int> best;
    for (std::size_t i = 0; i < r.Spotters.size(); ++i) {
      auto m = miles.find(r.Spotters[i].Callsign);
      // With distances of 900, unknown and 300 miles the third spotter is chosen. The strict
      // comparison keeps the earlier one on a tie, and if no distance is known the index stays 0.
      if (m != miles.end() && (!best || m->second < *best)) {
        best = m->second;
        chosen = i;
      }
    }
    // Three spotters give the label "MULTIPLE(3)" and a list with each one's details; a single
    // spotter gives just its callsign and no list.
    if (r.Spotters.size() >= 2) {
      spotter = fmt::format("MULTIPLE({})", r.Spotters.size());
      for (const auto& s : r.Spotters) {
        ojson e{{"call", s.Callsign}, {"db", s.DB}};
        if (auto m = miles.find(s.Callsign); m != miles.end()) e["miles"] = m->second;
        if (auto b = bearing.find(s.Callsign); b != bearing.end()) e["bearing"] = b->second;
        spotters.push_back(std::move(e));
      }
    } else {
      spotter = r.Spotters[0].Callsign;
    }
    const auto& c = r.Spotters[chosen];
    if (auto m = miles.find(c.Callsign); m != miles.end()) chosenMiles = m->second;
    if (auto b = bearing.find(c.Callsign); b != bearing.end()) chosenBearing = b->second;
    // The signal strength comes from the same spotter as the distance and bearing, replacing the
    // spot's own value, so the three figures belong together.
    db = c.DB;
  }
  j["db"] = db;
  j["wpm"] = r.Spot.WPM;
  j["goals"] = goals;
  j["targets"] = targets;
  if (r.SprintSPCNeeded) j["sprintSpcNeeded"] = true;
  j["spotter"] = spotter;
  if (!spotters.empty()) j["spotters"] = std::move(spotters);
  if (chosenMiles) j["miles"] = *chosenMiles;
  if (chosenBearing) j["bearing"] = *chosenBearing;
  j["output"] = r.Output;
  if (r.OffFrequencyWarn) j["offFrequencyWarn"] = true;
  if (r.WPMOverThreshold) j["wpmWarn"] = true;
  if (!r.NotificationFlag.empty()) j["notificationFlag"] = r.NotificationFlag;
  return j;
}

// Copies the few distances it needs under the feed lock and then builds and sends the message
// without it. A spotter missing from the tables simply has no distance or bearing in the result.
void SpotsComponent::onFlush(const skimmer::SpotResult& r) {
  std::unordered_map<std::string, int> miles, bearing;
  {
    util::MutexLock lk(feedMu_);
    // Copies only the entries of this result's spotters.
    for (const auto& s : r.Spotters) {
      if (auto m = feed_->spotterMiles.find(s.Callsign); m != feed_->spotterMiles.end()) miles.insert(*m);
      if (auto b = feed_->spotterBearing.find(s.Callsign); b != feed_->spotterBearing.end()) bearing.insert(*b);
    }
  }
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto spot = skimmerSpotFromResult(r, miles, bearing, ms);
  // Starts a background look-up when no fresh grid is cached; the window learns the station's
  // distance from "spot-grid-resolved" when it is found.
  if (auto* lookups = deps_.lookups()) lookups->ResolveGridAsync(r.Callsign);
  deps_.hub.SendToWindow("skimmer", "rbn-spot", spot);
}

// The rows only refer to the text in logins, so the vector must stay alive and unchanged until
// PrimeGrids returns.
void SpotsComponent::primeGridsFromSked(const std::vector<skimmer::SkedLogin>& logins) {
  auto* lookups = deps_.lookups();
  if (!lookups || logins.empty()) return;
  std::vector<std::pair<std::string_view, std::string_view>> rows;
  rows.reserve(logins.size());
  for (const auto& l : logins) rows.emplace_back(l.Callsign, l.Grid);
  lookups->PrimeGrids(rows);
}

// Empty when there are no look-ups; otherwise whatever the look-up can answer immediately.
std::string SpotsComponent::gridOf(const std::string& call) {
  auto* lookups = deps_.lookups();
  return lookups ? lookups->ResolveGridAsync(call) : std::string();
}

void SpotsComponent::RunRBNTickCoalescer(std::stop_token stop) {
  while (util::SleepFor(stop, opt_.tickEvery)) {
    // Reading and resetting in one atomic step means a spot counted at that moment falls into this
    // batch or the next, and is neither lost nor counted twice.
    const std::uint64_t n = tick_.exchange(0);
    if (n > 0) deps_.hub.SendToWindow("skimmer", "rbn-tick", ojson{{"count", n}});
  }
}

void SpotsComponent::RunRBNRawCoalescer(std::stop_token stop) {
  while (util::SleepFor(stop, opt_.rawFlushEvery)) {
    std::deque<std::string> lines;
    {
      util::MutexLock lk(rawMu_);
      // The swap empties the shared buffer while holding the lock only briefly; building and
      // sending the batch then does not hold up incoming lines. Their order is kept.
      lines.swap(raw_);
    }
    if (lines.empty()) continue;
    ojson arr = ojson::array();
    for (auto& l : lines) arr.push_back(std::move(l));
    deps_.hub.SendToWindow("skimmer", "rbn-raw", arr);
  }
}

// Replies before the outcome is known: "success" means only that the request was accepted. A
// failure arrives later as an "rbn-status" message. An attempt already under way is not reported
// as a failure, since that attempt sends its own status.
ojson SpotsComponent::ConnectRoute() {
  if (IsRBNConnected()) return ojson{{"success", true}, {"message", "Already connected"}};
  deps_.tasks.Go("rbn-connect", [this](std::stop_token st) {
    auto r = ConnectRBN(st);
    if (!r && r.error() != kRBNAlreadyConnecting) {
      deps_.hub.SendToWindow("skimmer", "rbn-status",
                              ojson{{"connected", false}, {"message", "Connection failed: " + r.error()}});
    }
  });
  return ojson{{"success", true}, {"message", "Connecting..."}};
}

// A closing window releases the feed only if the other kind does not need it: a skimmer window
// keeps it at any time, a jum window only in season. Any other reason disconnects unconditionally.
ojson SpotsComponent::DisconnectRoute(const std::string& reason) {
  if (reason == "window-close" && deps_.hub.HasWindowType("jum") && jum::jumSeasonActive(now())) {
    return ojson{{"success", true}, {"message", "Feed kept alive for Jumbrel Month window"}};
  }
  if (reason == "jum-window-close" && deps_.hub.HasWindowType("skimmer")) {
    return ojson{{"success", true}, {"message", "Feed kept alive for Skimmer window"}};
  }
  DisconnectRBN();
  // Sent by hand because DisconnectRBN has moved the generation on, which silences the
  // connection's own status callback.
  sendSkimmerAndJum("rbn-status", ojson{{"connected", false}, {"message", "Disconnected from RBN"}});
  return ojson{{"success", true}, {"message", "Disconnected"}};
}

// Gives a window that has lost its browser a grace period before the feed is dropped. The exit
// time and generation are taken now, not after the wait, so that a reconnect in between is
// recognised and left alone.
void SpotsComponent::onConsumerProcessExit(const std::string& windowType) {
  if (windowType != "skimmer" && windowType != "jum") return;
  const auto exitAt = std::chrono::system_clock::now();
  const std::uint64_t gen = FeedGeneration();
  deps_.tasks.Go("rbn-exit-backstop-" + windowType, [this, windowType, exitAt, gen](std::stop_token st) {
    if (!util::SleepFor(st, opt_.exitBackstopDelay)) return;
    const bool skimmer = deps_.hub.HasWindowType("skimmer");
    const bool season = deps_.hub.HasWindowType("jum") && jum::jumSeasonActive(now());
    bool due = false;
    {
      util::MutexLock fl(feedMu_);
      // Window presence is checked after the wait, so a reopened window keeps the feed. The start
      // time also protects a recent connect: with a delay of 3 seconds and an exit at second 10, a
      // feed begun at second 8 stays, while one begun at second 6 is dropped.
      due = !skimmer && !season && feed_->conn && !feed_->connecting && feed_->gen == gen &&
            feed_->connectStart <= exitAt - opt_.exitBackstopDelay;
    }
    if (!due) return;
    Logf("RBN: {} window's browser exited without releasing the feed; disconnecting", windowType);
    DisconnectRBN();
  });
}

}  // namespace velt::app
