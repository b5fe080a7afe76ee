/*
 * Runs the life of the RBN connection and passes its lines on. ConnectRBN builds a set-up, logs in
 * without holding feedMu_, and then publishes set-up and connection together if its generation
 * still holds. DisconnectRBN and Close move the generation, so callbacks and unfinished connects
 * of the old one give up. Each current line joins the raw queue and, once a processor is
 * published, is parsed and handled; two tasks drain the queue and the spot counter into batches
 * for the skimmer window.
 */
#include "app/spots/rbn_feed.h"

#include <charconv>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "app/tasks/one_shot.h"
#include "app/log.h"
#include "app/settings/settings_component.h"
#include "app/spots/feed_generation.h"
#include "app/spots/feed_windows.h"
#include "app/spots/jum_live_slots.h"
#include "app/spots/sked_poller.h"
#include "app/spots/spot_processor_setup.h"
#include "app/tasks/task_group.h"
#include "app/web/ws_hub.h"
#include "model/text.h"
#include "skimmer/spot.h"
#include "util/sleep.h"

namespace velt::app {

using ojson = nlohmann::ordered_json;

namespace {

// When the queue is full the oldest lines are dropped, which bounds memory if flushing falls
// behind.
constexpr std::size_t kRawMax = 5000;

// The statuses of one connect, in order. "Connected to RBN" of its first login comes while the
// connection is still the connect's own; it waits here, with any status after it, until the feed
// holds the connection, so a window that hears it and asks for the feed's state reads connected.
struct StatusGate {
  util::Mutex mu;
  bool holding GUARDED_BY(mu) = true;
  std::vector<std::pair<bool, std::string>> held GUARDED_BY(mu);
};

}  // namespace

RBNFeed::RBNFeed(Deps deps, Options options) : deps_(std::move(deps)), opt_(std::move(options)) {}

void RBNFeed::Close() {
  std::shared_ptr<rbn::Connection> conn;
  std::shared_ptr<skimmer::SpotProcessor> sp;
  {
    util::MutexLock lk(feedMu_);
    // A connect still logging in finds its generation gone and drops its result instead of
    // publishing it after shutdown.
    deps_.generation.Next();
    conn = std::move(conn_);
    sp = deps_.setup.Clear();
  }
  // Outside feedMu_, since the wait may last ten seconds and would block IsRBNConnected. The
  // processor closes last, after the connection that feeds it.
  if (conn) {
    conn->Disconnect();
    conn->WaitStopped(std::chrono::seconds(10));
  }
  if (sp) sp->Close();
}

void RBNFeed::StartTasks(OneShot& shutdown, bool e2e) {
  // Has to precede the tasks, which read opt_ without a lock. A bad value is only logged, and the
  // limits stay as they were.
  if (const char* limits = std::getenv("VELTLOGGER_E2E_RBN_LIMITS"); e2e && limits && *limits) {
    if (auto r = OverrideLimits(limits); !r) Logf("Warning: {}", r.error());
  }
  deps_.tasks.Go("rbn-tick-coalescer", [this](std::stop_token st) { RunRBNTickCoalescer(st); }, shutdown.StopToken());
  deps_.tasks.Go("rbn-raw-coalescer", [this](std::stop_token st) { RunRBNRawCoalescer(st); }, shutdown.StopToken());
}

Instant RBNFeed::now() const { return deps_.clock.now(); }

std::expected<rbn::Options, std::string> RBNFeed::rbnOptions() const {
  rbn::Options o = opt_.rbn;
  const std::string addr(model::AsciiTrimView(deps_.settings.LoadConfig()->rbnHost));
  // With no address in the settings, host and port both come from the options.
  if (addr.empty()) return o;
  std::string host = addr, port;
  // Brackets keep the colons of an IPv6 address apart from the port: "[::1]:7000" gives host "::1"
  // and port "7000".
  if (addr.front() == '[') {
    const auto close = addr.find(']');
    if (close == std::string::npos) return std::unexpected("invalid RBN address " + GoQuote(addr));
    host = addr.substr(1, close - 1);
    if (close + 1 < addr.size()) {
      if (addr[close + 1] != ':') return std::unexpected("invalid RBN address " + GoQuote(addr));
      port = addr.substr(close + 2);
    }
  } else if (auto colon = addr.find(':'); colon != std::string::npos) {
    // Splits at the first colon, so an IPv6 address needs its brackets: a plain "::1" leaves the
    // port ":1", which is refused below.
    host = addr.substr(0, colon);
    port = addr.substr(colon + 1);
  }
  if (!port.empty()) {
    unsigned p = 0;
    auto r = std::from_chars(port.data(), port.data() + port.size(), p);
    // The whole text must be a number from 1 to 65535; "0", "65536" and "70x" all fail.
    if (r.ec != std::errc() || r.ptr != port.data() + port.size() || p == 0 || p > 65535) {
      return std::unexpected("invalid RBN address " + GoQuote(addr));
    }
    o.port = static_cast<std::uint16_t>(p);
  } else {
    // An address without a port takes the library's default, not the port in the options.
    o.port = rbn::kDefaultPort;
  }
  if (host.empty()) return std::unexpected("invalid RBN address " + GoQuote(addr));
  o.host = host;
  return o;
}

std::expected<void, std::string> RBNFeed::OverrideLimits(std::string_view spec) {
  // Items are applied to a copy, so one bad item leaves all the limits unchanged.
  Options o = opt_;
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
    // "idle=500" passes; "idle", "idle=0" and "idle=5s" do not. A trailing comma is accepted, an
    // empty item between commas is not.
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

bool RBNFeed::IsRBNConnected() const {
  util::MutexLock lk(feedMu_);
  // A connection still logging in sits in pending_ and does not count.
  return conn_ != nullptr;
}

std::expected<void, std::string> RBNFeed::ConnectRBN(std::stop_token stop) {
  if (stop.stop_requested()) return {};
  std::uint64_t gen = 0;
  {
    util::MutexLock lk(feedMu_);
    if (conn_) return {};
    if (connecting_) return std::unexpected(std::string(kRBNAlreadyConnecting));
    // Generation and flag change under the same lock as the checks above, so two callers cannot
    // both start a connect.
    gen = deps_.generation.Next();
    connecting_ = true;
    connectStart_ = std::chrono::system_clock::now();
  }
  // Every way out clears the flag, but only while this connect's generation holds.
  struct ClearConnecting {
    RBNFeed* self;
    std::uint64_t gen;
    ~ClearConnecting() {
      util::MutexLock lk(self->feedMu_);
      // After a disconnect the flag may already belong to a newer connect; clearing it then would
      // let a third start beside that one.
      if (self->deps_.generation.IsCurrent(gen)) self->connecting_ = false;
    }
  } clear{this, gen};

  const std::string call = deps_.setup.operatorCallsign();
  if (call.empty()) return std::unexpected(std::string("no callsign configured"));
  deps_.setup.ForgetNearbyCommit();

  std::optional<SpotProcessorSetup::BuildOutcome> built;
  if (auto b = deps_.setup.buildSpotProcessorResult(call, gen)) {
    // A failed build does not stop the connect: built stays empty, nothing is published, and raw
    // lines still reach the skimmer window.
    built = std::move(*b);
  } else {
    Logf("RBN: spot processor init failed: {}", b.error());
  }

  auto sendStatus = [this, gen](bool connected, const std::string& message) {
    if (!deps_.generation.IsCurrent(gen)) return;
    SendToFeedWindows(deps_.hub, "rbn-status", ojson{{"connected", connected}, {"message", message}});
    Logf("RBN: {}", message);
  };
  auto gate = std::make_shared<StatusGate>();
  rbn::StatusFunc onStatus = [gate, sendStatus](bool connected, const std::string& message) {
    util::MutexLock lk(gate->mu);
    // Statuses before the first connected one pass straight through. Once one is held, later ones
    // must queue behind it to keep their order.
    if (gate->holding && (connected || !gate->held.empty())) {
      gate->held.emplace_back(connected, message);
      return;
    }
    sendStatus(connected, message);
  };
  rbn::SpotFunc onLine = [this, gen](const std::string& line) {
    if (!deps_.generation.IsCurrent(gen)) return;
    handleRBNLine(line);
  };
  auto rbnOpts = rbnOptions();
  if (!rbnOpts) {
    // Until Publish takes it, the built processor belongs to this call, and each early return from
    // here on has to close it.
    if (built && built->setup.sp) built->setup.sp->Close();
    return std::unexpected(rbnOpts.error());
  }
  auto conn = rbn::Connection::NewConnection(call, std::move(onStatus), std::move(onLine), *rbnOpts);
  {
    // A disconnect during the login stops this connection at once.
    util::MutexLock lk(feedMu_);
    // Checked under the lock that stores pending_, so a disconnect either shows up here or finds
    // the connection there to stop.
    if (!deps_.generation.IsCurrent(gen)) {
      if (built && built->setup.sp) built->setup.sp->Close();
      return {};
    }
    pending_ = conn;
  }
  auto c = [&] {
    // A stop request (shutdown) ends the login as a disconnect would.
    std::stop_callback cancel(stop, [&conn] { conn->Disconnect(); });
    // Blocks for the login with feedMu_ free, so that DisconnectRBN can reach the connection.
    return conn->Connect();
  }();
  if (!c) {
    {
      util::MutexLock lk(feedMu_);
      // A disconnect may have emptied pending_ and a newer connect filled it again, so only this
      // call's own entry is cleared.
      if (pending_ == conn) pending_ = nullptr;
    }
    // Cancelling was asked for, so the caller gets success and reports no failure.
    if (c.error().kind == rbn::ErrorKind::Cancelled) {
      if (built && built->setup.sp) built->setup.sp->Close();
      return {};
    }
    Logf("RBN: connection failed: {}", c.error().message);
    if (built && built->setup.sp) built->setup.sp->Close();
    return std::unexpected(c.error().message);
  }

  std::optional<std::shared_ptr<skimmer::SpotProcessor>> old;
  bool current = false;
  {
    util::MutexLock lk(feedMu_);
    if (pending_ == conn) pending_ = nullptr;
    if (deps_.generation.IsCurrent(gen)) {
      current = true;
      // The generation check, Publish and conn_ share one hold of feedMu_, so a disconnect comes
      // wholly before or after them. The replaced processor is kept to be closed outside the lock.
      if (built) old = deps_.setup.Publish(std::move(built->setup));
      conn_ = conn;
    }
  }
  if (!current) {
    conn->Disconnect();
    if (built && built->setup.sp) built->setup.sp->Close();
    return {};
  }
  {
    util::MutexLock lk(gate->mu);
    // conn_ is already set. The gate stays locked during the flush, so a status arriving meanwhile
    // goes out after the held ones.
    gate->holding = false;
    for (const auto& [connected, message] : gate->held) sendStatus(connected, message);
    gate->held.clear();
  }
  if (old && *old) (*old)->Close();

  if (built && built->discoveryFailed) deps_.setup.RetryDiscoveryLater(gen);
  if (WhoWantsFeed(deps_.hub, now()).Any()) {
    deps_.tasks.Go("sked-post-connect-refresh", [this](std::stop_token st) {
      deps_.sked.refreshSkedEntries(true, [st] { return st.stop_requested(); });
    });
  }
  return {};
}

void RBNFeed::DisconnectRBN() {
  std::shared_ptr<rbn::Connection> conn;
  std::shared_ptr<skimmer::SpotProcessor> sp;
  {
    util::MutexLock lk(feedMu_);
    deps_.generation.Next();
    // Cleared at once, so a new connect may start without waiting for the old login to return.
    connecting_ = false;
    conn = std::move(conn_);
    // With no established connection, the disconnect ends the login in progress instead.
    if (!conn) conn = std::move(pending_);
    pending_ = nullptr;
    conn_ = nullptr;
    // Under the feed's lock: a connect that begins after this one publishes after the clear.
    sp = deps_.setup.Clear();
  }
  if (conn) {
    conn->Disconnect();
    Logf("RBN: disconnected");
  }
  if (sp) sp->Close();
}

void RBNFeed::handleRBNLine(const std::string& line) {
  {
    util::MutexLock lk(rawMu_);
    while (raw_.size() >= kRawMax) raw_.pop_front();
    // Queued before any check, so the raw view also gets lines that do not parse or arrive without
    // a processor.
    raw_.push_back(line);
  }
  const std::shared_ptr<skimmer::SpotProcessor> sp = deps_.setup.Processor();
  if (!sp) return;
  auto spot = skimmer::ParseSpot(line);
  if (!spot) return;
  tick_.fetch_add(1);
  // Relevance limits only the jum slots; the processor receives each parsed spot.
  if (sp->RelevantToOperator(*spot)) deps_.jumSlots.noteJUMSpot(*spot);
  sp->HandleSpot(spot);
}

void RBNFeed::RunRBNTickCoalescer(std::stop_token stop) {
  while (util::SleepFor(stop, opt_.tickEvery)) {
    // Reads and zeroes in one step, so a spot counted meanwhile falls into the next batch. Twelve
    // spots in one interval make one message with count 12.
    const std::uint64_t n = tick_.exchange(0);
    if (n > 0) deps_.hub.SendToWindow("skimmer", "rbn-tick", ojson{{"count", n}});
  }
}

void RBNFeed::RunRBNRawCoalescer(std::stop_token stop) {
  while (util::SleepFor(stop, opt_.rawFlushEvery)) {
    std::deque<std::string> lines;
    {
      util::MutexLock lk(rawMu_);
      // The swap keeps the lock short, so incoming lines do not wait while the JSON is built.
      lines.swap(raw_);
    }
    if (lines.empty()) continue;
    ojson arr = ojson::array();
    for (auto& l : lines) arr.push_back(std::move(l));
    deps_.hub.SendToWindow("skimmer", "rbn-raw", arr);
  }
}

ojson RBNFeed::ConnectRoute() {
  // Only a shortcut for the reply; ConnectRBN checks again under the lock.
  if (IsRBNConnected()) return ojson{{"success", true}, {"message", "Already connected"}};
  deps_.tasks.Go("rbn-connect", [this](std::stop_token st) {
    auto r = ConnectRBN(st);
    // The connect already under way reports its own outcome, so this error is not shown.
    if (!r && r.error() != kRBNAlreadyConnecting) {
      deps_.hub.SendToWindow("skimmer", "rbn-status",
                              ojson{{"connected", false}, {"message", "Connection failed: " + r.error()}});
    }
  });
  return ojson{{"success", true}, {"message", "Connecting..."}};
}

ojson RBNFeed::DisconnectRoute(const std::string& reason) {
  const FeedWants wants = WhoWantsFeed(deps_.hub, now());
  // A closing window keeps the feed only for the other kind of window. Any other reason
  // disconnects even if windows still want it.
  if (reason == "window-close" && wants.jumInSeason) {
    return ojson{{"success", true}, {"message", "Feed kept alive for Jumbrel Month window"}};
  }
  if (reason == "jum-window-close" && wants.skimmer) {
    return ojson{{"success", true}, {"message", "Feed kept alive for Skimmer window"}};
  }
  DisconnectRBN();
  // Sent from here because the moved generation silences the old connection's own statuses.
  SendToFeedWindows(deps_.hub, "rbn-status", ojson{{"connected", false}, {"message", "Disconnected from RBN"}});
  return ojson{{"success", true}, {"message", "Disconnected"}};
}

void RBNFeed::onConsumerProcessExit(const std::string& windowType) {
  if (!IsFeedWindow(windowType)) return;
  const auto exitAt = std::chrono::system_clock::now();
  // Taken at the exit, not after the delay, so that any connect or disconnect in between cancels
  // the backstop.
  const std::uint64_t gen = deps_.generation.Current();
  deps_.tasks.Go("rbn-exit-backstop-" + windowType, [this, windowType, exitAt, gen](std::stop_token st) {
    if (!util::SleepFor(st, opt_.exitBackstopDelay)) return;
    const bool wanted = WhoWantsFeed(deps_.hub, now()).Any();
    bool due = false;
    {
      util::MutexLock fl(feedMu_);
      // A connect begun within the delay before the exit is spared too, as it may serve a reopened
      // window: with 3 s and an exit at 10 s, one begun at 8 s stays and one begun at 7 s ends.
      due = !wanted && conn_ && !connecting_ && deps_.generation.IsCurrent(gen) &&
            connectStart_ <= exitAt - opt_.exitBackstopDelay;
    }
    if (!due) return;
    Logf("RBN: {} window's browser exited without releasing the feed; disconnecting", windowType);
    // Called after feedMu_ is released, because DisconnectRBN takes it itself.
    DisconnectRBN();
  });
}

}  // namespace velt::app
