// Sessions against the relay stub, on a clock the test moves, with every callback recorded.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "teams/fake_clock.h"
#include "teams/relay_stub.h"
#include "teams/session.h"

namespace velt::testing {

// Everything the callbacks of one session reported.
struct Reports {
  std::mutex mu;
  std::condition_variable cv;
  int updates = 0;
  std::vector<teams::ChatLine> chats;
  std::vector<teams::DM> dms;
  std::vector<std::pair<std::string, std::string>> dmFailed;
  int closedCalls = 0;
  std::optional<teams::Error> closedWith;
  // Every callback in order: "update", "chat:<text>", "dm:<text>", "dm-failed:<call>", "closed".
  std::vector<std::string> log;

  void Note(const std::function<void()>& change) {
    {
      std::lock_guard lock(mu);
      change();
    }
    cv.notify_all();
  }
  template <class Pred>
  bool WaitFor(Pred pred, std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, [&] { return pred(*this); });
  }
};

class SessionTest : public ::testing::Test {
 protected:
  // 30 minutes before the test event window of 20:00 to 21:00 UTC.
  static constexpr const char* kStart = "2025-01-04T19:30:00Z";

  FakeClock clock{At(kStart)};
  std::shared_ptr<Wire> wire = std::make_shared<Wire>(clock.NowFn());
  std::shared_ptr<teams::MemoryTokenStore> tokens = std::make_shared<teams::MemoryTokenStore>();
  RelayStub stub;

  struct Made {
    std::shared_ptr<teams::Session> session;
    std::shared_ptr<Reports> reports;
  };

  // A teammate's session records its frames apart from the session under test.
  teams::Config TeammateConfig(const std::string& call = "K1ABC", std::int64_t nr = 77) {
    auto c = BaseConfig(call, nr);
    c.Dialer = std::make_shared<RecordingDialer>(std::make_shared<Wire>(clock.NowFn()));
    return c;
  }

  teams::Config BaseConfig(const std::string& call = "W1AW", std::int64_t nr = 1234) {
    teams::Config c;
    c.RelayURL = stub.URL();
    c.App = "VeltLogger v1.3.0-preview8";
    c.Identity = {call, nr, "Op " + call};
    c.Now = clock.NowFn();
    c.Timers = std::shared_ptr<teams::Timers>(&clock, [](teams::Timers*) {});
    c.Dialer = std::make_shared<RecordingDialer>(wire);
    c.Tokens = tokens;
    return c;
  }

  Made Make(teams::Config c) {
    auto reports = std::make_shared<Reports>();
    c.OnUpdate = [reports] {
      reports->Note([&] {
        ++reports->updates;
        reports->log.push_back("update");
      });
    };
    c.OnChat = [reports](const teams::ChatLine& l) {
      reports->Note([&] {
        reports->chats.push_back(l);
        reports->log.push_back("chat:" + l.Text);
      });
    };
    c.OnDM = [reports](const teams::DM& d) {
      reports->Note([&] {
        reports->dms.push_back(d);
        reports->log.push_back("dm:" + d.Text);
      });
    };
    c.OnDMFailed = [reports](const std::string& call, const std::string& msg) {
      reports->Note([&] {
        reports->dmFailed.emplace_back(call, msg);
        reports->log.push_back("dm-failed:" + call);
      });
    };
    c.OnClosed = [reports](const std::optional<teams::Error>& e) {
      reports->Note([&] {
        ++reports->closedCalls;
        reports->closedWith = e;
        reports->log.push_back("closed");
      });
    };
    auto s = teams::NewSession(std::move(c));
    if (!s) throw std::runtime_error(s.error());
    return {*s, reports};
  }

  // Waits until the session's snapshot satisfies pred (checked after each callback).
  static bool WaitSnapshot(const Made& m, const std::function<bool(const teams::SessionSnapshot&)>& pred,
                           std::chrono::milliseconds limit = 20s) {
    return m.reports->WaitFor([&](Reports&) { return pred(m.session->Snapshot()); }, limit);
  }
  static bool WaitConnected(const Made& m) {
    return WaitSnapshot(m, [](const teams::SessionSnapshot& s) { return s.Connected; });
  }
  static bool WaitClosed(const Made& m) {
    return m.reports->WaitFor([](Reports& r) { return r.closedCalls > 0; });
  }

  // Moves the clock to the connection loop's next deadline and waits until the loop has acted
  // on it (it waits again, or the session went back to sleeping between connections).
  TimePoint StepLoop() {
    auto next = clock.NextWaiter();
    EXPECT_TRUE(next) << "the connection loop is not waiting";
    if (!next) return clock.Now();
    auto before = clock.Waits();
    clock.AdvanceTo(*next);
    Settle(before);
    return *next;
  }
  // Waits until the loop waits again after `before` waits, or a reconnect sleep began.
  void Settle(std::uint64_t before) {
    for (int i = 0; i < 2000; ++i) {
      if (clock.NextWaiter(before, 10ms) || clock.NextSleeper(10ms)) return;
    }
    ADD_FAILURE() << "the session did not settle";
  }

  // Moves the clock past the current reconnect sleep; returns the length of the sleep.
  std::chrono::nanoseconds SkipSleep() {
    auto from = clock.Now();
    auto next = clock.NextSleeper();
    EXPECT_TRUE(next) << "the session is not sleeping";
    if (!next) return {};
    clock.AdvanceTo(*next);
    return *next - from;
  }

  // Creates a team on the stub with the given call; returns its code.
  std::string CreateTeam(const std::string& call = "K1ABC", const std::string& name = "Night Owls") {
    auto m = Make(TeammateConfig(call, 77));
    EXPECT_TRUE(m.session->StartCreate(name, call));
    EXPECT_TRUE(WaitConnected(m));
    std::string code = m.session->Snapshot().Code;
    m.session->Stop();
    return code;
  }
};

}  // namespace velt::testing
