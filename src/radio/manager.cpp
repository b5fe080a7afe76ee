/*
 * Runs one radio session at a time: a connect opens the backend and starts a poll task, which
 * reads the frequency on a steady beat and, after a run of errors, closes and reopens the same
 * backend. Slow radio work runs without mu_, so state is copied out first and checked again
 * afterwards. connectSessionID_ carries that check: a disconnect raises it, and a step that finds
 * another number drops its result. Closes run on a task of their own with a time limit, and a task
 * that overruns is kept in retired_ until it can be joined.
 */
#include "radio/manager.h"

#include <pthread.h>

#include <atomic>
#include <ctime>

#include <fmt/format.h>

#include "radio/band.h"
#include "radio/kenwood.h"
#include "radio/serial_backend.h"
#include "radio/tcp_transport.h"
#include "util/sleep.h"

namespace velt::radio {

// A task's end, waited for with a limit.
struct DoneFlag {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;

  void Set() {
    std::lock_guard lk(mu);
    done = true;
    cv.notify_all();
  }
  bool WaitFor(std::chrono::milliseconds d) {
    std::unique_lock lk(mu);
    // The predicate covers a Set that came before the wait as well as spurious wakeups; false
    // means the time ran out with the task still going.
    return cv.wait_for(lk, d, [&] { return done; });
  }
  bool IsSet() {
    std::lock_guard lk(mu);
    return done;
  }
};

namespace {

// Failed reads in a row before the status shows the error; one or two lost answers reach the log
// but not lastError_.
constexpr int kErrorsShown = 3;
// At the default 500 ms interval six failed polls take about 3 seconds, plus the time the reads
// themselves wait.
constexpr int kErrorsBeforeReconnect = 6;
// One good read between failures leaves a shown error in place; the second in a row clears it.
constexpr int kSuccessesClearing = 2;

std::string RFC3339(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ns / 1'000'000'000);
  long frac = static_cast<long>(ns % 1'000'000'000);
  // Division truncates toward zero, so times before 1970 need a borrow: -1.5 s gives secs -1 and
  // frac -500000000, which becomes secs -2 and frac 500000000.
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (frac) {
    // Padded to nine digits before the trailing zeros go: 250 ms is "250000000" and ends as ".25",
    // while 5 ms keeps its leading zeros as ".005".
    std::string f = fmt::format("{:09}", frac);
    while (f.back() == '0') f.pop_back();
    out += "." + f;
  }
  long off = tm.tm_gmtoff;
  if (off == 0) return out + "Z";
  // The sign is taken off before dividing, so that hours and minutes both come out positive:
  // -12600 seconds gives "-03:30".
  char sign = off < 0 ? '-' : '+';
  off = off < 0 ? -off : off;
  return out + fmt::format("{}{:02}:{:02}", sign, off / 3600, (off % 3600) / 60);
}

}  // namespace

nlohmann::ordered_json ToJSON(const RadioStatus& s) {
  nlohmann::ordered_json j{{"connected", s.Connected}, {"model", s.Model}, {"freqHz", s.FreqHz}, {"band", s.Band}};
  if (!s.VFOLabel.empty()) j["vfoLabel"] = s.VFOLabel;
  if (!s.LastError.empty()) j["lastError"] = s.LastError;
  return j;
}

nlohmann::ordered_json ToJSON(const LogEntry& e) {
  nlohmann::ordered_json j{{"time", RFC3339(e.Time)}, {"direction", e.Direction}, {"hex", e.Hex}, {"decoded", e.Decoded}};
  if (!e.Error.empty()) j["error"] = e.Error;
  if (e.SuppressedCount) j["suppressedCount"] = e.SuppressedCount;
  return j;
}

// Destroying one joins its thread, which is quick once done is set and otherwise waits for the
// task to end.
struct Manager::RetiredTask {
  std::jthread thread;
  std::shared_ptr<DoneFlag> done;
};

struct Manager::PollTask {
  std::jthread thread;
  std::shared_ptr<DoneFlag> done = std::make_shared<DoneFlag>();
};

// options_ is declared first and so is initialised first; the interval and the log limit must be
// read from it, as the parameter has been moved from by then.
Manager::Manager(Options options, StatusCallback onStatus, LogCallback onLog)
    : options_(std::move(options)),
      pollInterval_(options_.pollInterval),
      log_(options_.logLimit),
      onStatus_(std::move(onStatus)),
      onLog_(std::move(onLog)) {}

Manager::~Manager() {
  (void)Disconnect();
  std::vector<RetiredTask> tasks;
  {
    std::lock_guard lk(tasksMu_);
    // Swapped out so that the joins run without tasksMu_: a poll task that is still ending may
    // call retire itself, and would wait for that lock forever.
    tasks.swap(retired_);
  }
  tasks.clear();  // joins each
}

// Serves the reconnect hold-off; pollLoop keeps to the real steady clock, so a replaced clock does
// not change the poll beat.
std::chrono::steady_clock::time_point Manager::monoNow() const {
  return options_.monoNow ? options_.monoNow() : std::chrono::steady_clock::now();
}

std::chrono::system_clock::time_point Manager::wallNow() const {
  return options_.wallNow ? options_.wallNow() : std::chrono::system_clock::now();
}

// Takes over a task that nobody waits for any longer, and uses the occasion to collect earlier
// ones that have ended, so the list does not grow with each disconnect.
void Manager::retire(std::jthread t, std::shared_ptr<DoneFlag> done) {
  std::vector<RetiredTask> finished;
  {
    std::lock_guard lk(tasksMu_);
    for (auto it = retired_.begin(); it != retired_.end();) {
      if (it->done->IsSet()) {
        finished.push_back(std::move(*it));
        it = retired_.erase(it);
      } else {
        ++it;
      }
    }
    retired_.push_back({std::move(t), std::move(done)});
  }
  // finished tasks are joined here, outside the lock
}

// ---- CAT log ----

CatLog::CatLog(int limit) : limit_(limit < 2 ? 2 : limit) { entries_.reserve(static_cast<size_t>(limit_)); }

void CatLog::Append(const LogEntry& e) {
  std::lock_guard lk(mu_);
  if (static_cast<int>(entries_.size()) >= limit_) {
    // With a limit of 500, the append that finds 500 entries drops the oldest 250 and becomes the
    // 251st. The floor of 2 on the limit keeps this half at 1 or more.
    const auto keep = static_cast<std::ptrdiff_t>(limit_ / 2);
    entries_.erase(entries_.begin(), entries_.end() - keep);
  }
  entries_.push_back(e);
}

std::vector<LogEntry> CatLog::Entries() const {
  std::lock_guard lk(mu_);
  return entries_;
}

void CatLog::Clear() {
  std::lock_guard lk(mu_);
  entries_.clear();
}

// Callers may or may not hold mu_. The log's own lock is released before onLog_ runs, but mu_ can
// still be held, so a log callback must not call methods that take mu_, such as Status.
void Manager::appendLog(Direction dir, std::string hex, std::string decoded, std::string error, int suppressed) {
  LogEntry e{wallNow(), std::move(dir), std::move(hex), std::move(decoded), std::move(error), suppressed};
  log_.Append(e);
  if (onLog_) onLog_(e);
}

std::vector<LogEntry> Manager::Log() const { return log_.Entries(); }

void Manager::ClearLog() { log_.Clear(); }

// Ends a run of unchanged reads with one entry carrying their count. Five polls that match the
// known frequency leave no entry until the next change, error or disconnect, which then logs them
// with a count of 5.
void Manager::flushReadRunLocked() {
  if (suppressCount_ <= 0) return;
  appendLog("rx", suppressHex_, suppressDecoded_, {}, suppressCount_);
  suppressCount_ = 0;
  suppressHex_.clear();
  suppressDecoded_.clear();
}

// The message and bytes stay set, since pollOnce decides itself whether they are replaced or
// cleared; the count leaves out the first error of the run, which was logged at once.
void Manager::flushErrRunLocked() {
  if (errSuppressCount_ <= 0) return;
  appendLog("rx", errSuppressHex_, "Read " + vfoLabelLocked(false), errSuppressMsg_, errSuppressCount_);
  errSuppressCount_ = 0;
}

// ---- status ----

std::string Manager::vfoLabelLocked(bool forStatus) const {
  // A serial backend has its label taken from its protocol, and just the Kenwood kind has one.
  // With no backend both casts give null and the fallback applies: empty for the status, "VFO A"
  // for log text.
  if (auto* serial = dynamic_cast<SerialBackend*>(backend_.get())) {
    if (auto* k = dynamic_cast<KenwoodProtocol*>(serial->protocol().get())) return "VFO " + k->vfoLetter();
  } else if (auto* labeler = dynamic_cast<VFOLabeler*>(backend_.get())) {
    return labeler->VFOLabel();
  }
  return forStatus ? std::string() : std::string("VFO A");
}

radio::RadioStatus Manager::statusLocked() const {
  return {connected_, backendName_, freqHz_, bandFromFreqHz(freqHz_), vfoLabelLocked(true), lastError_};
}

// The callback runs with mu_ held, so statuses go out in the order of the changes; it must not
// call back into a method that takes mu_.
void Manager::pushStatusLocked() {
  if (onStatus_) onStatus_(statusLocked());
}

radio::RadioStatus Manager::Status() const {
  std::shared_lock lk(mu_);
  return statusLocked();
}

std::optional<std::int64_t> Manager::MaxFrequencyHz() const {
  std::shared_lock lk(mu_);
  if (!connected_ || !backend_) return std::nullopt;
  return backend_->MaxFrequencyHz();
}

std::chrono::milliseconds Manager::PollInterval() const {
  std::shared_lock lk(mu_);
  return pollInterval_;
}

// Leaves the session number, the stop source, the poll task and the suppressed runs to the caller,
// who must also copy backend_ beforehand if it still has to be closed.
void Manager::clearConnectionLocked() {
  connected_ = false;
  connecting_ = false;
  backend_.reset();
  backendName_.clear();
  transport_.reset();
  protocol_.reset();
  freqHz_ = 0;
  lastError_.clear();
  consecutiveErrors_ = 0;
  nextReconnectAt_.reset();
}

// ---- close limit ----

Result<void> Manager::closeWithLimit(const std::shared_ptr<Backend>& b) {
  // Flag and result are shared with the task, because a close that overruns the limit still writes
  // to both after this call has returned.
  auto done = std::make_shared<DoneFlag>();
  auto result = std::make_shared<Result<void>>();
  std::jthread task([done, result, b] {
    *result = b->Close();
    done->Set();
  });
  if (!done->WaitFor(options_.closeLimit)) {
    // Letting the thread go out of scope here would join it, and so wait for the very close that
    // hangs.
    retire(std::move(task), done);
    return Fail("backend.Close timed out", ErrorKind::CloseTimedOut);
  }
  task.join();
  return *result;
}

// ---- connect ----

Result<void> Manager::Connect(std::shared_ptr<Backend> backend, int pollMs) {
  std::uint64_t session = 0;
  std::stop_token stop;
  {
    std::unique_lock lk(mu_);
    if (connected_) return Fail("already connected to " + backendName_);
    if (connecting_) return Fail("connection already in progress to " + backendName_);
    // Claimed before the lock is released, so a second Connect fails at once instead of opening
    // another backend alongside.
    connecting_ = true;
    backendName_ = backend->Name();
    session = ++connectSessionID_;
    if (pollMs > 0) pollInterval_ = std::chrono::milliseconds(pollMs);
    freqHz_ = 0;
    lastError_.clear();
    consecutiveErrors_ = 0;
    nextReconnectAt_.reset();
    // A stop source cannot be reset once stopped, so each connect needs a fresh one.
    connectStop_ = std::stop_source();
    stop = connectStop_.get_token();
  }
  const std::string name = backend->Name();
  auto cancelled = [&] { return Fail("connection to " + name + " cancelled", ErrorKind::Cancelled); };

  auto r = backend->Connect(stop);
  if (!r) {
    std::unique_lock lk(mu_);
    // A newer Connect may already own connecting_ and backendName_; a late failure must leave them
    // alone.
    if (session != connectSessionID_) return cancelled();
    if (!backend_) {
      connecting_ = false;
      backendName_.clear();
    }
    return std::unexpected(r.error());
  }
  {
    std::unique_lock lk(mu_);
    if (session != connectSessionID_) {
      // Disconnect found backend_ still empty and had nothing to close, so the backend just opened
      // is closed here. The lock goes first, as the close may take the full limit.
      lk.unlock();
      (void)closeWithLimit(backend);
      return cancelled();
    }
    backend_ = backend;
  }
  // Cleared once the backend is open, so a failed connect leaves the earlier log readable.
  ClearLog();

  auto* serial = dynamic_cast<SerialBackend*>(backend.get());
  std::vector<CatStep> safety;
  ProbeResult probe;
  if (serial) {
    if (auto* tcp = dynamic_cast<TCPTransport*>(serial->transport().get())) {
      if (auto banner = tcp->Banner(); !banner.empty()) appendLog("rx", {}, "Banner: " + banner);
    }
    std::lock_guard io(ioMu_);
    safety = serial->IcomSafety();
    probe = serial->Probe();
  }

  std::unique_lock lk(mu_);
  // backend_ was set by now, so the Disconnect that ended this session has the closing in hand.
  // The collected steps are dropped unlogged.
  if (session != connectSessionID_ || backend_ != backend) return cancelled();
  if (serial) {
    transport_ = serial->transport();
    protocol_ = serial->protocol();
    for (auto& s : safety) appendLog("tx", HexSpaced(s.raw), s.decoded, s.error ? s.error->message : "");
    appendLog("rx", HexSpaced(probe.raw), probe.decoded, probe.error ? probe.error->message : "");
    // A failed probe does not fail the connect: the frequency stays 0 and polling starts all the
    // same.
    if (!probe.error) freqHz_ = probe.hz;
  }
  connecting_ = false;
  connected_ = true;
  startPollLocked(session);
  pushStatusLocked();
  return {};
}

void Manager::startPollLocked(std::uint64_t session) {
  auto task = std::make_unique<PollTask>();
  auto done = task->done;
  task->thread = std::jthread([this, session, done](std::stop_token st) {
    // Linux allows 15 characters in a thread name and this one uses them all; a longer name would
    // be refused.
    pthread_setname_np(pthread_self(), "radio-poll-loop");
    // An exception leaving the thread would end the whole program. Here it ends the polling, and
    // done is still set so Disconnect need not wait out its limit.
    try {
      pollLoop(st, session);
    } catch (const std::exception& e) {
      if (options_.logLine) options_.logLine(fmt::format("background task \"radio-poll-loop\" failed: {}", e.what()));
    } catch (...) {
      if (options_.logLine) options_.logLine("background task \"radio-poll-loop\" failed: unknown exception");
    }
    done->Set();
  });
  pollTask_ = std::move(task);
}

// ---- polling ----

void Manager::pollLoop(std::stop_token stop, std::uint64_t) {
  auto interval = PollInterval();
  auto next = std::chrono::steady_clock::now() + interval;
  while (true) {
    if (!util::SleepUntil(stop, next)) return;
    // A ticker: a tick that comes late is not made up for.
    next += interval;
    auto now = std::chrono::steady_clock::now();
    // With a 500 ms interval and a read from 1000 to 2200, the tick due at 1500 runs at once at
    // 2200; the following one, 2000, has passed too and moves to 2700.
    if (next <= now) next = now + interval;
    pollOnce();
    reconnectCheck();
  }
}

void Manager::pollOnce() {
  std::shared_ptr<Backend> b;
  std::uint64_t session = 0;
  {
    std::shared_lock lk(mu_);
    if (!connected_) return;
    b = backend_;
    session = connectSessionID_;
  }
  BackendRead rr;
  {
    std::lock_guard io(ioMu_);
    rr = b->ReadFrequency();
  }
  std::unique_lock lk(mu_);
  // The read may have waited while the radio was disconnected or replaced; its answer then belongs
  // to no current session.
  if (session != connectSessionID_ || !connected_ || backend_ != b) return;

  if (rr.error) {
    // The unchanged reads came before this error and have to stand before it in the log.
    flushReadRunLocked();
    const std::string& e = rr.error->message;
    // A repeat needs both the same message and the same bytes; a change in either closes the run
    // and starts a new entry.
    if (!errSuppressMsg_.empty() && e == errSuppressMsg_ && rr.exchange == errSuppressHex_) {
      ++errSuppressCount_;
    } else {
      flushErrRunLocked();
      appendLog("rx", rr.exchange, "Read " + vfoLabelLocked(false), e);
      errSuppressMsg_ = e;
      errSuppressHex_ = rr.exchange;
      errSuppressCount_ = 0;
    }
    ++consecutiveErrors_;
    consecutiveSuccesses_ = 0;
    if (!lastError_.empty() || consecutiveErrors_ >= kErrorsShown) {
      lastError_ = e;
      pushStatusLocked();
    }
    return;
  }

  flushErrRunLocked();
  errSuppressMsg_.clear();
  errSuppressHex_.clear();
  consecutiveErrors_ = 0;
  ++consecutiveSuccesses_;
  nextReconnectAt_.reset();
  std::string decoded = vfoLabelLocked(false) + " " + FormatMHz(rr.hz);
  bool cleared = false;
  if (!lastError_.empty() && consecutiveSuccesses_ >= kSuccessesClearing) {
    lastError_.clear();
    cleared = true;
  }
  // freqHz_ may also come from the probe or from SetFrequency, so the first poll that confirms
  // such a value is counted, not logged.
  if (rr.hz == freqHz_) {
    if (cleared) pushStatusLocked();
    if (suppressCount_ == 0) {
      suppressHex_ = rr.exchange;
      suppressDecoded_ = decoded;
    }
    ++suppressCount_;
    return;
  }
  flushReadRunLocked();
  appendLog("rx", rr.exchange, decoded);
  freqHz_ = rr.hz;
  pushStatusLocked();
}

void Manager::reconnectCheck() {
  std::shared_ptr<Backend> b;
  std::string name;
  std::uint64_t session = 0;
  std::stop_token stop;
  {
    std::unique_lock lk(mu_);
    if (!connected_ || consecutiveErrors_ < kErrorsBeforeReconnect) return;
    // Both conditions must hold: six errors in a row and the hold-off over. A good read in
    // pollOnce lifts the hold-off early.
    if (nextReconnectAt_ && monoNow() < *nextReconnectAt_) return;
    b = backend_;
    name = backendName_;
    session = connectSessionID_;
    // The token from Connect, so a Disconnect also ends a reopening that is still waiting.
    stop = connectStop_.get_token();
    appendLog("rx", {}, "Reconnecting to " + name + "...");
  }
  auto current = [&] {
    std::shared_lock lk(mu_);
    return session == connectSessionID_;
  };
  // Unlike current, this takes no lock itself; the caller must hold mu_.
  auto stillOurs = [&] {
    return session == connectSessionID_ && connected_ && backend_ == b;
  };

  bool closeTimedOut = false;
  Result<void> connected;
  {
    // Held across close and reopen, so that SetFrequency cannot write to the backend in between.
    std::lock_guard io(ioMu_);
    if (!current()) return;
    auto closed = closeWithLimit(b);
    // Other close errors do not stop the attempt; a timeout does, because that close is still
    // running on the same backend.
    if (!closed && closed.error().kind == ErrorKind::CloseTimedOut) {
      closeTimedOut = true;
    } else {
      if (!current()) return;
      connected = b->Connect(stop);
    }
  }

  if (closeTimedOut) {
    appendLog("rx", {},
              fmt::format("Reconnect: backend.Close timed out after {}; skipping Connect to avoid racing the "
                          "abandoned closing task",
                          FormatDuration(options_.closeLimit)));
    std::unique_lock lk(mu_);
    if (session == connectSessionID_ && connected_) {
      consecutiveErrors_ = 0;
      nextReconnectAt_ = monoNow() + options_.holdOff;
      lastError_ = "reconnect: close timed out";
      pushStatusLocked();
    }
    return;
  }

  if (!connected) {
    std::unique_lock lk(mu_);
    if (stillOurs()) {
      // Counting starts again, so the next attempt needs six new errors as well as the end of the
      // hold-off.
      consecutiveErrors_ = 0;
      nextReconnectAt_ = monoNow() + options_.holdOff;
      lastError_ = "reconnect failed: " + connected.error().message;
      appendLog("rx", {}, "Reconnect failed: " + connected.error().message);
      pushStatusLocked();
    }
    return;
  }

  auto* serial = dynamic_cast<SerialBackend*>(b.get());
  std::vector<CatStep> safety;
  ProbeResult probe;
  if (serial) {
    bool stale = false;
    {
      std::shared_lock lk(mu_);
      stale = !stillOurs();
    }
    // A Disconnect may have closed the backend before the reopening finished, which would leave
    // the radio open with no owner; it is closed once more.
    if (stale) {
      (void)closeWithLimit(b);
      return;
    }
    std::lock_guard io(ioMu_);
    safety = serial->IcomSafety();
    probe = serial->Probe();
  }

  std::unique_lock lk(mu_);
  if (!stillOurs()) {
    lk.unlock();
    (void)closeWithLimit(b);
    return;
  }
  if (serial) {
    transport_ = serial->transport();
    protocol_ = serial->protocol();
    for (auto& s : safety) appendLog("tx", HexSpaced(s.raw), s.decoded, s.error ? s.error->message : "");
    appendLog("rx", HexSpaced(probe.raw), probe.decoded, probe.error ? probe.error->message : "");
    if (!probe.error) freqHz_ = probe.hz;
  }
  consecutiveSuccesses_ = 0;
  // Backends other than serial have no probe, so for them a successful open counts as recovery.
  if (!serial || !probe.error) {
    consecutiveErrors_ = 0;
    nextReconnectAt_.reset();
    lastError_.clear();
    errSuppressCount_ = 0;
    errSuppressMsg_.clear();
    errSuppressHex_.clear();
    appendLog("rx", {}, "Reconnected to " + name);
  } else {
    lastError_ = probe.error->message;
    // consecutiveErrors_ keeps its value of six or more, so while the radio stays silent the
    // hold-off alone sets the time of the next attempt.
    nextReconnectAt_ = monoNow() + options_.holdOff;
    appendLog("rx", {}, "Reconnect: transport opened, " + name + " not responding");
  }
  pushStatusLocked();
}

// ---- tune ----

Result<void> Manager::SetFrequency(std::int64_t hz) {
  std::shared_ptr<Backend> b;
  std::string label;
  {
    std::shared_lock lk(mu_);
    if (!connected_) return Fail("not connected");
    b = backend_;
    // Taken before the write, so the entry names the VFO that was in use when the command was
    // given.
    label = vfoLabelLocked(false);
  }
  BackendWrite w;
  {
    // Waits for a poll read or a reconnect in progress, so exchanges with the radio do not mix.
    std::lock_guard io(ioMu_);
    w = b->WriteFrequency(hz);
  }
  appendLog("tx", w.exchange, "Set " + label + " " + FormatMHz(hz), w.error ? w.error->message : "");
  std::unique_lock lk(mu_);
  if (!connected_ || backend_ != b) {
    if (w.error) return std::unexpected(*w.error);
    return Fail("radio disconnected during set-frequency");
  }
  if (w.error) {
    lastError_ = w.error->message;
    return std::unexpected(*w.error);
  }
  // Taken over without reading back; the next poll corrects it if the radio settled elsewhere.
  freqHz_ = hz;
  pushStatusLocked();
  return {};
}

// ---- disconnect ----

Result<void> Manager::Disconnect() {
  std::unique_lock lk(mu_);
  Result<void> result;
  auto closeTimedOutEntry = [this] {
    appendLog("rx", {},
              fmt::format("Disconnect: backend.Close timed out after {}; the closing task is abandoned",
                          FormatDuration(options_.closeLimit)));
  };
  if (connected_) {
    auto b = backend_;
    auto task = std::move(pollTask_);
    // Raised before the lock is released, so that polls, reconnects and connects still under way
    // see themselves as outdated.
    ++connectSessionID_;
    clearConnectionLocked();
    connectStop_.request_stop();
    if (task) task->thread.request_stop();
    lk.unlock();
    // ioMu_ is not taken: a read stuck in the radio may hold it, and the close must not wait for
    // that.
    result = closeWithLimit(b);
    if (!result && result.error().kind == ErrorKind::CloseTimedOut) closeTimedOutEntry();
    if (task) {
      if (!task->done->WaitFor(options_.pollDoneWait)) {
        appendLog("rx", {},
                  fmt::format("Disconnect: poll task did not end within {}; abandoning the wait",
                              FormatDuration(options_.pollDoneWait)));
      }
      // Retired whether it ended or not; the join follows in a later retire or in the destructor.
      retire(std::move(task->thread), task->done);
    }
  } else if (connecting_) {
    // Empty while the backend is still opening, in which case Connect closes it; set while the
    // probe runs, and then the close falls to this call.
    auto b = backend_;
    ++connectSessionID_;
    clearConnectionLocked();
    connectStop_.request_stop();
    lk.unlock();
    if (b) {
      result = closeWithLimit(b);
      if (!result && result.error().kind == ErrorKind::CloseTimedOut) closeTimedOutEntry();
    }
  } else {
    return {};
  }
  lk.lock();
  flushReadRunLocked();
  flushErrRunLocked();
  // mu_ was free during the close, so a new Connect may have begun; the status is then left to it.
  if (!connecting_ && !connected_) pushStatusLocked();
  return result;
}

}  // namespace velt::radio
