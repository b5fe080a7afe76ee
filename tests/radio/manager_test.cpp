/*
 * Runs a Manager against a backend whose read results come from the test, and checks the status,
 * the log and the pushed callbacks. The test pushes a result, a poll takes it, and the start of
 * the following read shows that the result has been handled, so assertions come after that wait.
 * After n results the test therefore waits for read call n + 1, counted over the backend's whole
 * life. Hold-off time comes from a clock that the test moves by hand. The last two tests check the
 * band lookup and the JSON form without a manager.
 */
#include "radio/manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "radio/band.h"
#include "radio/kenwood.h"
#include "radio/serial_backend.h"
#include "sim.h"

namespace velt::radio {
namespace {

using namespace std::chrono_literals;
using testing::Wire;
using testing::WaitUntil;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A backend driven by the test: every read waits for the next result the test pushes, so the
// test knows exactly which poll it is in. Connects succeed unless told otherwise.
class ScriptedBackend : public Backend {
 public:
  std::string name = "Test Radio";

  // Results queue up in order and each read takes one, so a test can push six at once and still
  // have them handled by six separate polls.
  void Push(BackendRead r) {
    std::lock_guard lk(mu_);
    reads_.push_back(std::move(r));
    cv_.notify_all();
  }
  // The exchange text is the bare number, which is why the tests expect "14074000" in the log
  // entry's Hex field.
  void PushHz(std::int64_t hz) { Push({hz, fmt::format("{}", hz), std::nullopt}); }
  void PushErr(std::string e, std::string hex = "") { Push({0, hex, MakeError(e)}); }
  // Waits until the n-th read call has started: all results before it are fully handled.
  bool WaitReadCalls(int n) {
    // Gives up with false after 10 s, so a manager that stops polling fails the test instead of
    // hanging it.
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 10s, [&] { return readCalls_ >= n; });
  }
  // Each queued error is used up by one Connect, in order; once the queue is empty, connects
  // succeed again.
  void FailNextConnect(std::string e) {
    std::lock_guard lk(mu_);
    connectErrors_.push_back(std::move(e));
  }
  void BlockConnect() { blockConnect_ = true; }
  void ReleaseConnect() {
    std::lock_guard lk(mu_);
    blockConnect_ = false;
    cv_.notify_all();
  }
  // Looks at connects started, not finished, so it returns while Connect is still held by
  // BlockConnect. That is the state the cancel test needs.
  bool WaitConnecting() {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 10s, [&] { return connectsStarted_ > 0; });
  }
  // Turning it off also wakes a Close that is already waiting.
  void HangClose(bool on) {
    std::lock_guard lk(mu_);
    hangClose_ = on;
    cv_.notify_all();
  }
  int Connects() {
    std::lock_guard lk(mu_);
    return connects_;
  }
  int Closes() {
    std::lock_guard lk(mu_);
    return closes_;
  }
  std::vector<std::int64_t> Writes() {
    std::lock_guard lk(mu_);
    return writes_;
  }

  Result<void> Close() override {
    std::unique_lock lk(mu_);
    // Counted before the wait, so Closes() includes a close that is still hanging.
    ++closes_;
    cv_.wait(lk, [&] { return !hangClose_; });
    // Set only once the hang is over: a read that is waiting for a result stays blocked as long as
    // Close hangs.
    closed_ = true;
    cv_.notify_all();
    return {};
  }
  // The stop token is ignored, so cancelling a connect has to work in the manager without help
  // from the backend.
  Result<void> Connect(std::stop_token) override {
    std::unique_lock lk(mu_);
    ++connectsStarted_;
    // Reopens the backend after a Close; otherwise reads after a reconnect would return "closed"
    // at once instead of waiting for the test.
    closed_ = false;
    cv_.notify_all();
    cv_.wait(lk, [&] { return !blockConnect_; });
    // Failed attempts count too: a first connect plus one failed reconnect gives 2.
    ++connects_;
    if (!connectErrors_.empty()) {
      auto e = connectErrors_.front();
      connectErrors_.pop_front();
      return Fail(e);
    }
    return {};
  }
  std::string Name() const override { return name; }
  BackendRead ReadFrequency() override {
    std::unique_lock lk(mu_);
    // Raised before the wait, because the start of a read is what tells WaitReadCalls that the
    // previous result is done with.
    ++readCalls_;
    cv_.notify_all();
    cv_.wait(lk, [&] { return !reads_.empty() || closed_; });
    // Reached with an empty queue only after a Close. Results still queued at that time are handed
    // out first.
    if (reads_.empty()) return {0, "", MakeError("closed")};
    auto r = reads_.front();
    reads_.pop_front();
    return r;
  }
  // Records the frequency and reports success; it does not touch the queued reads, so a tune never
  // changes what the next poll sees.
  BackendWrite WriteFrequency(std::int64_t hz) override {
    std::lock_guard lk(mu_);
    writes_.push_back(hz);
    return {fmt::format("set {}", hz), std::nullopt};
  }

 private:
  // Guards the state shared between the test's thread and the manager's. One condition variable
  // serves waits for different things, so notifications go to all waiters; waking just one could
  // wake the wrong one.
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<BackendRead> reads_;
  std::deque<std::string> connectErrors_;
  std::vector<std::int64_t> writes_;
  int readCalls_ = 0;
  int connects_ = 0;
  int connectsStarted_ = 0;
  int closes_ = 0;
  bool closed_ = false;
  bool blockConnect_ = false;
  bool hangClose_ = false;
};

// Collects what the manager pushes.
struct Recorder {
  // The callbacks can run while the test's own thread reads the vectors, so both sides take this
  // lock.
  std::mutex mu;
  std::vector<RadioStatus> statuses;
  std::vector<LogEntry> entries;

  // The callback keeps a pointer to this recorder, which must therefore outlive the manager that
  // holds it.
  StatusCallback StatusFn() {
    return [this](const RadioStatus& s) {
      std::lock_guard lk(mu);
      statuses.push_back(s);
    };
  }
  LogCallback LogFn() {
    return [this](const LogEntry& e) {
      std::lock_guard lk(mu);
      entries.push_back(e);
    };
  }
  size_t StatusCount() {
    std::lock_guard lk(mu);
    return statuses.size();
  }
  // Needs at least one recorded status, since back() on an empty vector is undefined.
  RadioStatus LastStatus() {
    std::lock_guard lk(mu);
    return statuses.back();
  }
};

// Starts at the real time and then stands still, so a hold-off measured with it cannot run out,
// however slow the machine is, until Advance is called.
struct FakeClock {
  std::mutex mu;
  std::chrono::steady_clock::time_point t = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point Now() {
    std::lock_guard lk(mu);
    return t;
  }
  void Advance(std::chrono::milliseconds d) {
    std::lock_guard lk(mu);
    t += d;
  }
};

// Each test gets its own recorder, clock and backend. The manager is a local of the test body, so
// it is destroyed before these members, which its callbacks and clock function point to.
class ManagerTest : public ::testing::Test {
 protected:
  // Tests that tune use a long interval: the scripted read would hold the I/O lock.
  // The limits are generous so that a loaded machine never reaches them by accident; the test
  // of a hung close shortens them.
  std::unique_ptr<Manager> Make(int logLimit = 500, std::chrono::milliseconds poll = 1ms,
                                std::chrono::milliseconds closeLimit = 5s, std::chrono::milliseconds pollDoneWait = 5s) {
    Manager::Options o;
    o.pollInterval = poll;
    o.logLimit = logLimit;
    o.closeLimit = closeLimit;
    o.pollDoneWait = pollDoneWait;
    o.monoNow = [this] { return clock.Now(); };
    return std::make_unique<Manager>(o, rec.StatusFn(), rec.LogFn());
  }
  // Keeps the log's order, oldest first, so back() is the newest line.
  std::vector<std::string> Decoded(Manager& m) {
    std::vector<std::string> out;
    for (auto& e : m.Log()) out.push_back(e.Decoded);
    return out;
  }

  Recorder rec;
  FakeClock clock;
  std::shared_ptr<ScriptedBackend> backend = std::make_shared<ScriptedBackend>();
};

// The first read of a run is logged at once; repeats are only counted, and the count is written
// when the value changes or the connection ends.
TEST_F(ManagerTest, RepeatedReadsFoldIntoOneEntryWithTheirCount) {
  auto m = Make();
  ASSERT_TRUE(m->Connect(backend, 0));
  for (int i = 0; i < 5; ++i) backend->PushHz(14074000);
  ASSERT_TRUE(backend->WaitReadCalls(6));
  ASSERT_EQ(m->Log().size(), 1u);
  EXPECT_EQ(m->Log()[0].Decoded, "VFO A 14.074000 MHz");
  EXPECT_EQ(m->Log()[0].Hex, "14074000");
  size_t pushes = rec.StatusCount();  // connect + first frequency

  backend->PushHz(7030000);
  ASSERT_TRUE(backend->WaitReadCalls(7));
  auto log = m->Log();
  // The first read, one line for the four repeats out of five, and the new frequency.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1].SuppressedCount, 4);
  EXPECT_EQ(log[1].Decoded, "VFO A 14.074000 MHz");
  EXPECT_EQ(log[2].Decoded, "VFO A 7.030000 MHz");
  // The repeats push no status; only the change of frequency does.
  EXPECT_EQ(rec.StatusCount(), pushes + 1);
  EXPECT_EQ(m->Status().FreqHz, 7030000);
  EXPECT_EQ(m->Status().Band, "40m");

  // A run still pending is written out at disconnect.
  backend->PushHz(7030000);
  backend->PushHz(7030000);
  // Eight results so far (5 + 1 + 2), so the ninth read call marks the last one as handled.
  ASSERT_TRUE(backend->WaitReadCalls(9));
  ASSERT_TRUE(m->Disconnect());
  log = m->Log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[3].SuppressedCount, 2);
  EXPECT_FALSE(rec.LastStatus().Connected);
}

// Covers both thresholds: the third failure in a row makes the error visible, and the second
// success in a row removes it.
TEST_F(ManagerTest, ErrorsShowFromTheThirdAndClearAfterTwoSuccesses) {
  auto m = Make();
  ASSERT_TRUE(m->Connect(backend, 0));
  backend->PushHz(14074000);
  ASSERT_TRUE(backend->WaitReadCalls(2));
  size_t pushes = rec.StatusCount();

  backend->PushErr("read response: i/o timeout", "46 41 3B");
  backend->PushErr("read response: i/o timeout", "46 41 3B");
  ASSERT_TRUE(backend->WaitReadCalls(4));
  EXPECT_EQ(rec.StatusCount(), pushes) << "the first two failures stay out of the status";
  EXPECT_EQ(m->Status().LastError, "");

  backend->PushErr("read response: i/o timeout", "46 41 3B");
  ASSERT_TRUE(backend->WaitReadCalls(5));
  EXPECT_EQ(rec.LastStatus().LastError, "read response: i/o timeout");

  // An error already showing is replaced at once by the next one.
  backend->PushErr("response too short: 0 bytes");
  ASSERT_TRUE(backend->WaitReadCalls(6));
  EXPECT_EQ(rec.LastStatus().LastError, "response too short: 0 bytes");

  // One success is not enough; the second clears it and pushes although the frequency is
  // the same.
  backend->PushHz(14074000);
  ASSERT_TRUE(backend->WaitReadCalls(7));
  // The frequency is back, but the old error stays until a second read confirms it.
  EXPECT_EQ(m->Status().LastError, "response too short: 0 bytes");
  pushes = rec.StatusCount();
  backend->PushHz(14074000);
  ASSERT_TRUE(backend->WaitReadCalls(8));
  EXPECT_EQ(rec.StatusCount(), pushes + 1);
  EXPECT_EQ(rec.LastStatus().LastError, "");

  // Identical errors were logged once, with the repeats counted when the run ended.
  auto log = m->Log();
  std::vector<std::pair<std::string, int>> errs;
  for (auto& e : log)
    if (!e.Error.empty()) errs.push_back({e.Error, e.SuppressedCount});
  // Three timeouts give one line at once and one with the two repeats, written when a different
  // error ends the run. That error came once, so it has no repeat line.
  EXPECT_THAT(errs, ElementsAre(std::pair<std::string, int>{"read response: i/o timeout", 0},
                                std::pair<std::string, int>{"read response: i/o timeout", 2},
                                std::pair<std::string, int>{"response too short: 0 bytes", 0}));
  // Entry 0 is the good read from the start. A failed read has no frequency to show, so its text
  // names the operation and Hex keeps the raw exchange.
  EXPECT_EQ(log[1].Decoded, "Read VFO A");
  EXPECT_EQ(log[1].Hex, "46 41 3B");
}

TEST_F(ManagerTest, SixthFailureReconnectsAndAFailedReconnectHoldsOff) {
  auto m = Make();
  ASSERT_TRUE(m->Connect(backend, 0));
  // Queued after the first connect has succeeded, so that the reconnect gets the error.
  backend->FailNextConnect("dial tcp 127.0.0.1:1: connection refused");
  for (int i = 0; i < 6; ++i) backend->PushErr("rigctld not responding");
  // The reconnect runs between the sixth failure and the seventh read, so it is over when this
  // wait ends.
  ASSERT_TRUE(backend->WaitReadCalls(7));
  EXPECT_EQ(backend->Closes(), 1);
  EXPECT_EQ(backend->Connects(), 2);
  auto decoded = Decoded(*m);
  EXPECT_THAT(decoded, ::testing::Contains("Reconnecting to Test Radio..."));
  EXPECT_THAT(decoded, ::testing::Contains("Reconnect failed: dial tcp 127.0.0.1:1: connection refused"));
  EXPECT_EQ(m->Status().LastError, "reconnect failed: dial tcp 127.0.0.1:1: connection refused");

  // Six more failures inside the hold-off: no attempt.
  for (int i = 0; i < 6; ++i) backend->PushErr("rigctld not responding");
  ASSERT_TRUE(backend->WaitReadCalls(13));
  EXPECT_EQ(backend->Connects(), 2);

  // Once the hold-off has passed the next failure reconnects, and this time it works.
  clock.Advance(30s);
  // One failure is enough here, since no success has broken the run of failures.
  backend->PushErr("rigctld not responding");
  ASSERT_TRUE(backend->WaitReadCalls(14));
  EXPECT_EQ(backend->Connects(), 3);
  EXPECT_EQ(Decoded(*m).back(), "Reconnected to Test Radio");
  // The reconnect itself clears the error; no good read has come in yet.
  EXPECT_EQ(rec.LastStatus().LastError, "");
  EXPECT_TRUE(rec.LastStatus().Connected);
}

TEST_F(ManagerTest, AHungCloseIsAbandonedAfterItsLimit) {
  auto m = Make(500, 1ms, 200ms, 300ms);
  ASSERT_TRUE(m->Connect(backend, 0));
  backend->HangClose(true);
  for (int i = 0; i < 6; ++i) backend->PushErr("no answer");
  // Here the status text is the sign that the close was given up, so the test polls for it instead
  // of counting reads.
  ASSERT_TRUE(WaitUntil([&] { return m->Status().LastError == "reconnect: close timed out"; }));
  EXPECT_EQ(backend->Connects(), 1) << "no connect races the abandoned close";
  EXPECT_THAT(Decoded(*m).back(), HasSubstr("Reconnect: backend.Close timed out after 200ms; skipping Connect"));

  // Disconnect tries its own Close, which hangs as well, and reports that in its result and in the
  // log.
  auto r = m->Disconnect();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::CloseTimedOut);
  EXPECT_EQ(r.error().message, "backend.Close timed out");
  EXPECT_THAT(Decoded(*m), ::testing::Contains(HasSubstr("Disconnect: backend.Close timed out after 200ms")));
  // Lets the abandoned Close calls return, so that nothing is left waiting on the backend.
  backend->HangClose(false);
}

TEST_F(ManagerTest, LogKeepsTheNewestHalfWhenFull) {
  auto m = Make(500, 1h);
  ASSERT_TRUE(m->Connect(backend, 0));
  for (int i = 1; i <= 501; ++i) ASSERT_TRUE(m->SetFrequency(i));
  auto log = m->Log();
  // The limit is 500: the 501st entry makes the oldest 250 go, which leaves 251 to 501, or 251
  // entries. Connecting adds no line of its own.
  ASSERT_EQ(log.size(), 251u);
  EXPECT_EQ(log.front().Decoded, "Set VFO A 0.000251 MHz");
  EXPECT_EQ(log.back().Decoded, "Set VFO A 0.000501 MHz");
  EXPECT_EQ(log.back().Direction, "tx");
}

TEST_F(ManagerTest, IdleManagerRefusesTuningAndDisconnectsQuietly) {
  auto m = Make();
  auto r = m->SetFrequency(14074000);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "not connected");
  EXPECT_TRUE(m->Log().empty());
  // Disconnecting with nothing connected is a success and pushes no status.
  EXPECT_TRUE(m->Disconnect());
  EXPECT_EQ(rec.StatusCount(), 0u);
  EXPECT_EQ(m->MaxFrequencyHz(), std::nullopt);
}

TEST_F(ManagerTest, TuneUpdatesStatusAtOnceAndPollIntervalIsKept) {
  auto m = Make(500, 1h);
  ASSERT_TRUE(m->Connect(backend, 0));
  EXPECT_EQ(m->PollInterval(), 1h) << "pollMs 0 keeps the interval";
  size_t pushes = rec.StatusCount();
  ASSERT_TRUE(m->SetFrequency(14074000));
  // With a poll interval of one hour, this push can only come from the tune itself.
  EXPECT_EQ(rec.StatusCount(), pushes + 1);
  EXPECT_EQ(rec.LastStatus().FreqHz, 14074000);
  EXPECT_EQ(rec.LastStatus().Band, "20m");
  EXPECT_EQ(m->Log().back().Hex, "set 14074000");
  EXPECT_EQ(m->Log().back().Decoded, "Set VFO A 14.074000 MHz");

  auto again = m->Connect(backend, 0);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "already connected to Test Radio");
  ASSERT_TRUE(m->Disconnect());
  // One millisecond more than the hour set before, so a kept old interval would show. Connecting
  // again also shows that the backend can be reused after a disconnect.
  ASSERT_TRUE(m->Connect(backend, 3'600'001));
  EXPECT_EQ(m->PollInterval(), 3'600'001ms);
}

TEST_F(ManagerTest, DisconnectDuringConnectCancelsIt) {
  auto m = Make();
  backend->BlockConnect();
  std::optional<Result<void>> result;
  // Connect blocks until the backend answers, so it needs its own thread while the test calls the
  // manager from this one.
  std::jthread connecting([&] { result = m->Connect(backend, 0); });
  ASSERT_TRUE(backend->WaitConnecting());
  auto second = m->Connect(backend, 0);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "connection already in progress to Test Radio");
  // The model name is visible while the connect is still pending; Connected is not yet set.
  EXPECT_TRUE(m->Status().Model == "Test Radio" && !m->Status().Connected);

  // Returns although the backend's Connect is still blocked. When that later succeeds, the manager
  // must discard the result.
  ASSERT_TRUE(m->Disconnect());
  backend->ReleaseConnect();
  // The other thread writes result, so it may be read only after the join.
  connecting.join();
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().kind, ErrorKind::Cancelled);
  EXPECT_EQ(backend->Closes(), 1) << "the late backend is closed";
  EXPECT_FALSE(m->Status().Connected);
  EXPECT_EQ(m->Status().Model, "");
}

// The serial probe runs after the backend is installed: a disconnect then closes the port,
// which ends the probe's read at once.
TEST_F(ManagerTest, DisconnectDuringSerialProbeClosesTheBackend) {
  auto m = Make();
  auto wire = std::make_shared<Wire>();
  std::atomic<bool> probing = false;
  // Giving no bytes leaves the probe unanswered, and the flag tells the test that the probe is
  // under way.
  wire->reply = [&](const Bytes&) {
    probing = true;
    return Bytes{};
  };
  auto proto = std::make_shared<KenwoodProtocol>(11, "A", ExchangeTiming{10s, 500ms, 500ms});
  auto serial = std::make_shared<SerialBackend>(RadioModel{.Name = "Kenwood TS-2000"}, wire, proto);
  std::optional<Result<void>> result;
  std::jthread connecting([&] { result = m->Connect(serial, 0); });
  ASSERT_TRUE(WaitUntil([&] { return probing.load(); }));
  ASSERT_TRUE(m->Disconnect());
  // Checked while the connect may still be running, so it is Disconnect that closed the port.
  EXPECT_FALSE(wire->open);
  // The wire stand-in does not wake a read on close: the probe ends at its own window here.
  wire->failReads = true;
  connecting.join();
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().kind, ErrorKind::Cancelled);
  EXPECT_FALSE(m->Status().Connected);
}

// Edges behave as if the frequency were cut to whole kHz: 2'000'999 Hz counts as 2000 kHz and is
// still 160m, 2'001'000 is outside. At the lower end 1'799'999 counts as 1799 and is outside too.
TEST(BandTest, EdgesOfTheBandTable) {
  struct Case {
    std::int64_t hz;
    const char* band;
  } cases[] = {{1'799'999, ""},     {1'800'000, "160m"}, {2'000'999, "160m"}, {2'001'000, ""},
               {5'357'000, "60m"},  {14'074'000, "20m"}, {450'000'999, "70cm"}, {450'001'000, ""},
               {0, ""}};
  for (auto& c : cases) EXPECT_EQ(bandFromFreqHz(c.hz), c.band) << c.hz;
}

TEST(StatusJSONTest, EmptyFieldsAreLeftOut) {
  // Only the label and the error are dropped when empty; model, frequency and band stay, even as
  // "" or 0.
  EXPECT_EQ(ToJSON(RadioStatus{false, "", 0, "", "", ""}).dump(),
            R"({"connected":false,"model":"","freqHz":0,"band":""})");
  EXPECT_EQ(ToJSON(RadioStatus{true, "Elecraft K3", 7030000, "40m", "VFO B", "x"}).dump(),
            R"({"connected":true,"model":"Elecraft K3","freqHz":7030000,"band":"40m","vfoLabel":"VFO B","lastError":"x"})");
  LogEntry e{std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'123)), "rx", "", "note", "", 0};
  auto j = ToJSON(e);
  EXPECT_FALSE(j.contains("error"));
  EXPECT_FALSE(j.contains("suppressedCount"));
  // The time is written with a zone offset, so the last digit of the day, the hour and the minute
  // are left open. The seconds and milliseconds, 20.123, are the same in zones offset by whole
  // minutes.
  EXPECT_THAT(j["time"].get<std::string>(), ::testing::MatchesRegex(R"(2023-11-1.T..:..:20\.123(Z|[+-]..:..))"));
}

}  // namespace
}  // namespace velt::radio
