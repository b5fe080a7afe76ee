/*
 * Follows one slice of a radio over the network: status updates pushed by the radio are kept as a
 * local frequency, so a read costs no round trip and only a tune waits for a reply. Connect finds
 * the address, dials, starts the client's receive loop on one thread and, after subscribing, a
 * second thread that feeds queued updates to apply. mu_ guards what these threads share with
 * callers, while readyMu_ guards the flag that tells Connect the first frequency is in. Close must
 * come before another Connect, because assigning over a running jthread joins it and the old
 * receive loop ends only with its socket.
 */
#include "radio/flex.h"

#include <pthread.h>

#include <fmt/format.h>

#include "util/sleep.h"

namespace velt::radio {

namespace {

bool Has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string MHz6(std::int64_t hz) { return fmt::format("{:.6f}", static_cast<double>(hz) / 1e6); }

}  // namespace

// Only a single digit 0 to 7 becomes a letter ("3" gives 'A' + 3, "Slice D"); other text is shown
// as it stands, so "12" gives "Slice 12".
std::string flexSliceLabel(std::string_view slice) {
  if (slice.empty()) return "Slice -";
  if (slice.size() == 1 && slice[0] >= '0' && slice[0] <= '7') return std::string("Slice ") + static_cast<char>('A' + (slice[0] - '0'));
  return "Slice " + std::string(slice);
}

// An empty sliceIdx pins slice 0. When following, curSlice_ starts empty, meaning no transmit
// slice is known yet. curSlice_ is built from follow_ and sliceIdx_, so both must stay declared
// before it.
FlexBackend::FlexBackend(std::string host, bool discover, std::string sliceIdx, bool follow, std::string lastIP,
                         std::function<void(const std::string&)> onDiscoveredIP, Options options)
    : host_(std::move(host)),
      discover_(discover),
      sliceIdx_(sliceIdx.empty() ? "0" : std::move(sliceIdx)),
      follow_(follow),
      lastIP_(std::move(lastIP)),
      onDiscoveredIP_(std::move(onDiscoveredIP)),
      options_(std::move(options)),
      curSlice_(follow_ ? "" : sliceIdx_) {}

// The update task uses this object, so it has to be joined before the members go.
FlexBackend::~FlexBackend() { (void)Close(); }

// Connect and apply can call this with mu_ held, so the callback must not call back into methods
// that lock mu_, such as VFOLabel.
void FlexBackend::log(const std::string& line) const {
  if (options_.logLine) options_.logLine(line);
}

std::string FlexBackend::Name() const {
  return host_.empty() ? "FlexRadio (discovery)" : fmt::format("FlexRadio ({})", host_);
}

// Returns "host:port", which Connect splits again. With discovery on, host_ is not used as a
// destination.
Result<std::string> FlexBackend::resolveDestination(std::stop_token stop) {
  if (!discover_) {
    if (host_.empty()) return Fail("FlexRadio host IP is required when auto-discover is disabled");
    return fmt::format("{}:{}", host_, options_.apiPort);
  }
  auto found = flex::Discover(options_.discoveryPort, options_.discoveryLimit, stop);
  if (found) {
    std::string ip = (*found)["ip"];
    std::string port = found->contains("port") ? (*found)["port"] : "4992";
    log(fmt::format("flex: discovery found radio at {}:{}", ip, port));
    if (!ip.empty()) {
      {
        std::lock_guard lk(mu_);
        lastIP_ = ip;
      }
      // Called after mu_ is released, so the callback may use this object.
      if (onDiscoveredIP_) onDiscoveredIP_(ip);
    }
    return ip + ":" + port;
  }
  const Error& e = found.error();
  if (e.kind == ErrorKind::Cancelled) return std::unexpected(e);
  // With the discovery port taken by another program, the last known address still allows a
  // connect. Only the address was kept, so the port comes from the options.
  if (e.kind == ErrorKind::AddrInUse || Has(e.message, "address already in use")) {
    std::string last;
    {
      std::lock_guard lk(mu_);
      last = lastIP_;
    }
    if (!last.empty()) return fmt::format("{}:{}", last, options_.apiPort);
    return Fail(fmt::format("another program is using UDP port {} for FlexRadio discovery. Close the other program "
                            "(e.g. AetherSDR) and try again, or use a direct IP connection instead of network "
                            "discovery",
                            options_.discoveryPort));
  }
  // flex::Discover words its timeout as "no radio found within ...", which the first test matches;
  // the two texts have to change together.
  if (Has(e.message, "no radio found") || Has(e.message, "timeout") || Has(e.message, "no flex"))
    return Fail("no FlexRadio found on the network — make sure SmartSDR is running on the radio and that this "
                "computer is on the same subnet");
  return std::unexpected(Wrap("FlexRadio discovery: ", e));
}

// Succeeds even if no frequency arrives within firstFrequencyWait; reads then answer with the
// value held so far, 0 at first.
Result<void> FlexBackend::Connect(std::stop_token stop) {
  if (discover_) {
    std::lock_guard lk(mu_);
    log(fmt::format("flex: resolving destination via VITA-49 discovery (last known {})", QuoteText(lastIP_)));
  } else {
    log(fmt::format("flex: resolving destination via configured host {}", QuoteText(host_)));
  }
  auto dest = resolveDestination(stop);
  if (!dest) {
    log("flex: resolve failed: " + dest.error().message);
    return std::unexpected(dest.error());
  }
  log("flex: dialing " + *dest);
  auto colon = dest->rfind(':');
  std::string host = dest->substr(0, colon);
  int port = std::atoi(dest->c_str() + colon + 1);
  auto client = flex::Client::Dial(host, port, options_.dialLimit, stop, {});
  if (!client) {
    const Error& e = client.error();
    log("flex: dial failed: " + e.message);
    if (e.kind == ErrorKind::Cancelled) return std::unexpected(e);
    if (Has(e.message, "connection refused"))
      return Fail(fmt::format("connection refused at {} — make sure SmartSDR is running on the radio", *dest));
    if (Has(e.message, "no route") || Has(e.message, "unreachable"))
      return Fail(fmt::format("cannot reach {} — check network connection and radio IP address", *dest));
    return std::unexpected(Wrap("FlexRadio connect: ", e));
  }
  if (follow_)
    log(fmt::format("flex: TCP connected to {}; subscribing to slice state (following transmit slice)", *dest));
  else
    log(fmt::format("flex: TCP connected to {}; subscribing to slice {} state", *dest, sliceIdx_));

  std::shared_ptr<flex::Client> c(std::move(*client));
  // The receive loop has to run before SendAndWait below, since it alone takes in replies. The
  // thread's own reference keeps the client alive until the loop ends.
  std::jthread run([c] {
    pthread_setname_np(pthread_self(), "flex-client-run");
    c->Run();
  });
  (void)c->Send("client program VeltLogger");
  // The queue is registered before the command goes out, because a status reaches only the
  // subscriptions that exist when it arrives.
  auto sub = c->Subscribe("slice ", 20);
  (void)c->SendAndWait("sub slice all", options_.subscribeLimit, stop);

  {
    // Reset before the update task starts; done later, this could wipe out the signal of a fast
    // first update.
    std::lock_guard lk(readyMu_);
    ready_ = false;
    readySignalled_ = false;
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lk(mu_);
    client_ = c;
    sub_ = sub;
    curSlice_ = follow_ ? "" : sliceIdx_;
    runTask_ = std::move(run);
    processDone_ = done;
    dead_ = false;
    processTask_ = std::jthread([this, sub, done](std::stop_token st) {
      // Linux refuses thread names longer than 15 characters, so this one is cut to fit.
      pthread_setname_np(pthread_self(), "flex-process-up");
      processUpdates(st, sub);
      done->store(true);
      std::lock_guard lk(readyMu_);
      readyCv_.notify_all();
    });
  }
  std::unique_lock lk(readyMu_);
  readyCv_.wait_for(lk, stop, options_.firstFrequencyWait, [&] { return ready_; });
  return {};
}

void FlexBackend::processUpdates(std::stop_token stop, std::shared_ptr<flex::Subscription> sub) {
  // A radio may report a slice a thousand times a second while the manager reads the value
  // twice a second: after each wake-up the task takes what has queued up and then rests a
  // moment, so a busy radio costs a few wake-ups per second instead of one per update.
  while (!stop.stop_requested()) {
    auto first = sub->Pop(stop);
    if (!first) {
      // Pop also comes back empty on a stop request. Only a queue that closed without one means
      // the connection was lost.
      if (!stop.stop_requested()) dead_ = true;
      return;
    }
    apply(*first);
    for (auto& u : sub->TakeAll()) apply(u);
    // During the rest the queue can fill up. The receive loop then waits in Push and command
    // replies wait with it, so a longer rest can also delay tunes.
    util::SleepFor(stop, options_.updateRest);
  }
}

// Each update carries all fields known for its slice, not just the changed ones. With following
// on, "slice 2" with tx=1 and RF_frequency=7.030000 sets curSlice_ to "2" and freqHz_ to 7030000
// in one pass.
void FlexBackend::apply(const flex::Update& u) {
  if (!u.object.starts_with("slice ")) return;
  const std::string id = u.object.substr(6);
  bool stored = false;
  {
    std::lock_guard lk(mu_);
    if (follow_) {
      auto tx = u.state.find("tx");
      auto inUse = u.state.find("in_use");
      // A missing in_use counts as in use. A slice that loses tx stays current until another one
      // reports tx=1.
      if (tx != u.state.end() && tx->second == "1" && (inUse == u.state.end() || inUse->second != "0") &&
          id != curSlice_) {
        curSlice_ = id;
        log("flex: now following transmit slice " + id);
      }
    }
    auto rf = u.state.find("RF_frequency");
    // Tested after the switch above, so a newly followed slice supplies its frequency at once.
    // Text that does not parse leaves the old value.
    if (id == curSlice_ && rf != u.state.end()) {
      if (auto hz = flex::parseMHz(rf->second)) {
        freqHz_ = *hz;
        stored = true;
      }
    }
  }
  // Only the first stored frequency of a connect signals. mu_ is already released, so the two
  // locks are never nested.
  if (stored && !readySignalled_.exchange(true)) {
    std::lock_guard lk(readyMu_);
    ready_ = true;
    readyCv_.notify_all();
  }
}

BackendRead FlexBackend::ReadFrequency() {
  std::string slice;
  std::int64_t hz;
  {
    std::lock_guard lk(mu_);
    slice = curSlice_;
    hz = freqHz_;
  }
  std::string exchange = fmt::format("slice {} RF_frequency={}", slice.empty() ? "-" : slice, MHz6(hz));
  // After a lost connection the last known frequency is still returned, together with the error.
  if (dead_) return {hz, exchange, MakeError("FlexRadio connection lost")};
  return {hz, exchange, std::nullopt};
}

BackendWrite FlexBackend::WriteFrequency(std::int64_t hz) {
  std::string slice;
  std::shared_ptr<flex::Client> client;
  {
    // The copied pointer keeps the client alive if Close runs meanwhile, and mu_ stays free during
    // the wait so that updates can still be applied.
    std::lock_guard lk(mu_);
    slice = curSlice_;
    client = client_;
  }
  if (slice.empty()) return {"", MakeError("FlexRadio has not reported a transmit slice yet")};
  if (!client) return {"", MakeError("FlexRadio not connected")};
  // For slice 0 and 14074000 Hz this is "slice t 0 14.074000".
  std::string exchange = fmt::format("slice t {} {}", slice, MHz6(hz));
  auto r = client->SendAndWait(exchange, options_.tuneLimit);
  if (!r) return {exchange, Wrap("FlexRadio tune: ", r.error())};
  if (r->code != 0) return {exchange, MakeError(fmt::format("FlexRadio tune error 0x{:08x}: {}", r->code, r->message))};
  {
    // Stored at once, so a read straight after the tune need not wait for the radio's status.
    std::lock_guard lk(mu_);
    freqHz_ = hz;
  }
  return {exchange, std::nullopt};
}

std::string FlexBackend::VFOLabel() const {
  std::lock_guard lk(mu_);
  return flexSliceLabel(curSlice_);
}

Result<void> FlexBackend::Close() {
  std::shared_ptr<flex::Client> client;
  std::shared_ptr<flex::Subscription> sub;
  std::jthread process, run;
  std::shared_ptr<std::atomic<bool>> done;
  {
    // The handles are moved out so the joins below run without mu_, which the update task may need
    // to finish. A second Close finds nothing left and succeeds.
    std::lock_guard lk(mu_);
    client = std::move(client_);
    sub = std::move(sub_);
    process = std::move(processTask_);
    run = std::move(runTask_);
    done = std::move(processDone_);
  }
  if (process.joinable()) {
    // Stopped before the client closes, so that the closing queue is not taken for a lost
    // connection.
    process.request_stop();
    // The update task only waits on its queue, which the stop request wakes.
    process.join();
  }
  Result<void> result;
  if (client) {
    // Closing our socket cannot hang: it shuts the connection down and wakes the receive loop.
    result = client->Close();
    if (sub) client->Unsubscribe(sub);
  }
  // Joined last: the receive loop returns only once the socket is closed and no full queue holds
  // it up.
  if (run.joinable()) run.join();
  return result;
}

}  // namespace velt::radio
