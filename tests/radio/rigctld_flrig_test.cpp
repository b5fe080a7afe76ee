/*
 * Tests the rigctld and flrig backends at three levels: against the real programs when they are
 * installed, against small local servers for replies that are hard to provoke, and through a
 * Manager for the whole path from poll to status. Tests for real programs are skipped when those
 * are missing. In most tests the backend connects first, then reads and writes, and the error text
 * and the logged exchange are compared along with the frequency. Server state that a test changes
 * between requests is guarded by the server's mutex.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "radio/flrig.h"
#include "radio/manager.h"
#include "radio/rigctld.h"
#include "process.h"
#include "flrig_standin.h"
#include "real_flrig.h"
#include "servers.h"
#include "sim.h"

namespace velt::radio {
namespace {

using namespace std::chrono_literals;
using testing::FlrigStandIn;
using testing::TCPServer;
using testing::WaitUntil;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Debian's rigctld with the dummy rig on a free port; the test is skipped without it.
class RealRigctld {
 public:
  // Leaves ready() false when rigctld is not installed or no attempt stayed up.
  RealRigctld() {
    auto path = testing::FindProgram("rigctld");
    if (path.empty()) return;
    // Another test may take the free port between the probe and rigctld's bind; rigctld then
    // ends at once, and the probe could reach the other program. Such a start is tried again.
    for (int attempt = 0; attempt < 5 && !ready_; ++attempt) {
      port_ = testing::FreePort();
      // Assigning the new process first stops the one from the previous attempt, so at most one is
      // running.
      proc_ = testing::Process({path, "-m", "1", "-T", "127.0.0.1", "-t", std::to_string(port_)});
      bool up = WaitUntil([&] {
        // An ended process also ends the wait, so true does not yet mean that rigctld answered.
        if (proc_.Exited()) return true;
        RigctldBackend probe("127.0.0.1", port_);
        // A successful connect includes a frequency probe, so it shows that the server really
        // answers, not just that the port is open.
        bool ok = probe.Connect({}).has_value();
        (void)probe.Close();
        return ok;
      });
      // Gives a rigctld that lost its port time to end, so that the second look at Exited() below
      // catches a probe answered by another program.
      std::this_thread::sleep_for(100ms);
      ready_ = up && !proc_.Exited();
    }
  }
  bool ready() const { return ready_; }
  int port() const { return port_; }
  void Stop() { proc_.Stop(); }

 private:
  int port_ = 0;
  testing::Process proc_;
  bool ready_ = false;
};

TEST(RigctldTest, ReadsAndTunesTheDummyRig) {
  RealRigctld rigctld;
  if (!rigctld.ready()) GTEST_SKIP() << "rigctld (libhamlib-utils) is not installed";
  RigctldBackend b("127.0.0.1", rigctld.port());
  EXPECT_EQ(b.Name(), fmt::format("rigctld (127.0.0.1:{})", rigctld.port()));
  // Reading before Connect is allowed and gives an ordinary error.
  EXPECT_EQ(b.ReadFrequency().error->message, "rigctld not connected");
  ASSERT_TRUE(b.Connect({}));
  auto r = b.ReadFrequency();
  ASSERT_FALSE(r.error) << r.error->message;
  // The frequency the dummy rig starts with.
  EXPECT_EQ(r.hz, 145000000);
  EXPECT_EQ(r.exchange, "f → 145000000");
  auto w = b.WriteFrequency(14074000);
  ASSERT_FALSE(w.error) << w.error->message;
  // The exchange text holds the command and the reply; RPRT 0 is rigctld's report of success.
  EXPECT_EQ(w.exchange, "F 14074000 → RPRT 0");
  EXPECT_EQ(b.ReadFrequency().hz, 14074000);

  rigctld.Stop();
  auto gone = b.ReadFrequency();
  ASSERT_TRUE(gone.error);
  EXPECT_THAT(gone.error->message, StartsWith("rigctld disconnected: "));
  ASSERT_TRUE(b.Close());
  // A second Close is a success too, so callers need not track whether they have closed already.
  ASSERT_TRUE(b.Close());
  // Nothing listens on the port any more, so the connect is refused instead of running into a
  // timeout.
  auto refused = b.Connect({});
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message, StartsWith("rigctld connect: dial tcp 127.0.0.1:"));
  EXPECT_THAT(refused.error().message, HasSubstr("connection refused"));
}

// A new user's path: rigctld running, the manager connects, tunes to 7.030 MHz and shows the
// band; when rigctld goes away the errors are counted and a reconnect is tried.
TEST(RigctldTest, ManagerPollsRigctldAndNoticesItGoing) {
  RealRigctld rigctld;
  if (!rigctld.ready()) GTEST_SKIP() << "rigctld (libhamlib-utils) is not installed";
  std::mutex mu;
  std::vector<RadioStatus> statuses;
  Manager::Options o;
  o.pollInterval = 20ms;
  // No log callback is given; the log is still kept and is read with Log(). The mutex and the
  // vector are declared before the manager, so they outlive it and its callback.
  Manager m(o,
            [&](const RadioStatus& s) {
              std::lock_guard lk(mu);
              statuses.push_back(s);
            },
            nullptr);
  auto last = [&] {
    std::lock_guard lk(mu);
    return statuses.back();
  };
  ASSERT_TRUE(m.Connect(std::make_shared<RigctldBackend>("127.0.0.1", rigctld.port()), 0));
  ASSERT_TRUE(m.SetFrequency(7030000));
  EXPECT_EQ(last().FreqHz, 7030000);
  EXPECT_EQ(last().Band, "40m");
  // A poll's read may be logged after the set: the set's line is among the newest, not always last.
  auto catLog = m.Log();
  EXPECT_TRUE(std::any_of(catLog.rbegin(), catLog.rend(), [](const LogEntry& e) { return e.Hex == "F 7030000 → RPRT 0"; }))
      << catLog.back().Hex;

  rigctld.Stop();
  // The status shows the failed reconnect only until the next failed read replaces it; the
  // CAT log keeps it.
  auto logged = [&](std::string_view prefix) {
    auto log = m.Log();
    return std::any_of(log.begin(), log.end(), [&](const LogEntry& e) { return e.Decoded.starts_with(prefix); });
  };
  // The reconnect comes only after several failed polls, 20 ms apart, hence a wait and not an
  // immediate check.
  ASSERT_TRUE(WaitUntil([&] { return logged("Reconnect failed: rigctld connect: "); }, 20s));
  EXPECT_TRUE(logged("Reconnecting to rigctld (127.0.0.1:"));
  EXPECT_NE(last().LastError, "");
  ASSERT_TRUE(m.Disconnect());
}

// Replies rigctld itself gives only in other situations, from a line server.
TEST(RigctldTest, ErrorRepliesAndSilence) {
  // The same kind of reply is treated differently by the two calls: a read quotes the whole "RPRT
  // -11", a write only the code. An unknown reply to a write, such as "whatever", counts as
  // success.
  struct Case {
    const char* name;
    std::string readReply;   // answer to "f"; empty: none
    std::string writeReply;  // answer to "F ..."
    std::string readError, writeError;
  } cases[] = {
      {"RPRT -11", "RPRT -11\n", "RPRT -11\n", "rigctld error: RPRT -11", "rigctld error code -11"},
      {"success", "14074000\n", "RPRT 0\n", "", ""},
      {"garbage", "fourteen\n", "whatever\n", "rigctld invalid frequency \"fourteen\": invalid syntax", ""},
      {"negative", "-14074000\n", "RPRT 0\n", "rigctld invalid frequency \"-14074000\": frequency out of range", ""},
      {"2^63-1", "9223372036854775807\n", "RPRT 0\n",
       "rigctld invalid frequency \"9223372036854775807\": frequency out of range", ""},
      {"silence", "", "", "rigctld not responding", "rigctld not responding"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first line from each connection is the probe made by Connect. It gets a good frequency
    // so that every case connects and the bad reply hits the later calls.
    bool first = true;
    TCPServer server([&](int fd, std::stop_token st) {
      std::string buf, line;
      while (TCPServer::ReadLine(fd, buf, line, st)) {
        if (first) {  // the connect's probe
          first = false;
          testing::SendAll(fd, "14074000\n");
          continue;
        }
        // An empty reply sends nothing, which leaves the backend waiting until its own time limit.
        testing::SendAll(fd, line == "f" ? c.readReply : c.writeReply);
      }
    });
    RigctldBackend b("127.0.0.1", server.port());
    ASSERT_TRUE(b.Connect({}));
    auto r = b.ReadFrequency();
    EXPECT_EQ(r.error ? r.error->message : "", c.readError);
    auto w = b.WriteFrequency(7030000);
    EXPECT_EQ(w.error ? w.error->message : "", c.writeError);
  }
}

TEST(RigctldTest, LongReplyLinesAreCutAndIPv6HostsBracketed) {
  TCPServer server([](int fd, std::stop_token st) {
    std::string buf, line;
    while (TCPServer::ReadLine(fd, buf, line, st)) testing::SendAll(fd, std::string(100000, '9') + "\n");
  });
  // The last option is the longest line kept: of the 100000 nines, 64 reach the error text. Even
  // those are too many for a 64-bit number, so the probe fails and Connect with it.
  RigctldBackend b("127.0.0.1", server.port(), {5s, 2s, 64});
  auto r = b.Connect({});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "rigctld probe failed: rigctld invalid frequency \"" + std::string(64, '9') +
                                   "\": value out of range");

  // Only the start of the message is checked, so the reason for the failure may differ between
  // machines, for example where IPv6 is off.
  RigctldBackend v6("::1", 1);
  auto d = v6.Connect({});
  ASSERT_FALSE(d);
  EXPECT_THAT(d.error().message, StartsWith("rigctld connect: dial tcp [::1]:1: "));
}

TEST(FlrigTest, ValueExtraction) {
  // The value is taken with or without a type tag, spaces around it are removed, and a type tag
  // that is never closed is tolerated. A fault is recognised before the value inside it, so its
  // "x" is not returned.
  struct Case {
    std::string body;
    std::string value;
    std::string error;
  } cases[] = {
      {"<value>14070000</value>", "14070000", ""},
      {"<value><double>14074000.5</double></value>", "14074000.5", ""},
      {"<value><i4> 7030000 </i4></value>", "7030000", ""},
      {"<value><int>7030000</int></value>", "7030000", ""},
      {"<value><string>USB</string></value>", "USB", ""},
      {"<value><double>7030000</value>", "7030000", ""},
      {"<value>14070000", "", "no </value> in response"},
      {"<params/>", "", "no <value> in response"},
      {"  <fault><value>x</value></fault> ", "", "XML-RPC fault: <fault><value>x</value></fault>"},
  };
  for (const auto& c : cases) {
    auto v = extractXMLRPCValue(c.body);
    EXPECT_EQ(v ? *v : "", c.value) << c.body;
    EXPECT_EQ(v ? "" : v.error().message, c.error) << c.body;
  }
}

TEST(FlrigTest, ReadsAndTunesOverXMLRPC) {
  FlrigStandIn flrig;
  ASSERT_TRUE(flrig.Knows("rig.get_vfo"));
  FlrigBackend b("127.0.0.1", flrig.port());
  EXPECT_EQ(b.url(), fmt::format("http://127.0.0.1:{}", flrig.port()));
  // Before Connect, a read fails without sending a request.
  EXPECT_EQ(b.ReadFrequency().error->message, "flrig not connected");
  ASSERT_TRUE(b.Connect({}));
  auto r = b.ReadFrequency();
  ASSERT_FALSE(r.error) << r.error->message;
  EXPECT_EQ(r.hz, 14070000);
  EXPECT_EQ(r.exchange, "rig.get_vfo → 14070000");
  {
    // The server handles requests on another thread and records their bodies, so looking at them
    // needs its lock.
    std::lock_guard lk(flrig.mu);
    EXPECT_EQ(flrig.bodies.back(),
              R"(<?xml version="1.0"?><methodCall><methodName>rig.get_vfo</methodName><params></params></methodCall>)");
  }
  auto w = b.WriteFrequency(7030000);
  ASSERT_FALSE(w.error) << w.error->message;
  EXPECT_EQ(w.exchange, "rig.set_vfo 7030000 → OK");
  {
    std::lock_guard lk(flrig.mu);
    EXPECT_THAT(flrig.bodies.back(),
                HasSubstr("<methodName>rig.set_vfo</methodName><params><param><value><double>7030000</double>"));
  }
  // Shows that the tune reached the server, not just that the backend reported success.
  EXPECT_EQ(flrig.vfo.load(), 7030000);

  // Each form sets how the server writes its value. The "i4" row sends the frequency tuned above,
  // 7030000. Fractions are cut, not rounded: 14074000.5 gives 14074000, and 300000000000.9 gives
  // 300000000000. With an error, hz is 0.
  struct Case {
    std::string form;
    std::int64_t hz;
    std::string error;
  } cases[] = {
      {"<double>14074000.5</double>", 14074000, ""},
      {"i4", 7030000, ""},
      {"<string>abc</string>", 0, "flrig invalid frequency \"abc\": invalid syntax"},
      {"<int>-7030000</int>", 0, "flrig invalid frequency \"-7030000\": frequency out of range"},
      {"<string>9223372036854775807</string>", 0, "flrig invalid frequency \"9223372036854775807\": frequency out of range"},
      {"<double>300000000000.9</double>", 300'000'000'000, ""},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lk(flrig.mu);
      flrig.valueForm = c.form;
    }
    auto rr = b.ReadFrequency();
    EXPECT_EQ(rr.hz, c.hz) << c.form;
    EXPECT_EQ(rr.error ? rr.error->message : "", c.error) << c.form;
  }
  {
    // A long value is cut before it reaches the error and the CAT log, as rigctld's lines are.
    std::lock_guard lk(flrig.mu);
    flrig.valueForm = "<string>" + std::string(500000, '7') + "</string>";
  }
  auto longValue = b.ReadFrequency();
  ASSERT_TRUE(longValue.error);
  // Of the 500000 digits, 4096 are kept and an ellipsis marks the cut. The exchange text is
  // shortened in the same way, so one bad reply cannot fill the log.
  EXPECT_EQ(longValue.error->message, "flrig invalid frequency \"" + std::string(4096, '7') + "…\": invalid syntax");
  EXPECT_EQ(longValue.exchange, "rig.get_vfo → " + std::string(4096, '7') + "…");
  {
    std::lock_guard lk(flrig.mu);
    flrig.status = 500;
  }
  // The HTTP status is reported before anything is read from the body as a value.
  EXPECT_EQ(b.ReadFrequency().error->message, "flrig HTTP 500: server error");
  {
    std::lock_guard lk(flrig.mu);
    flrig.status = 200;
    // Longer than the backend waits for an answer, so the request ends as a timeout. The status
    // goes back to 200 so that the delay is the only thing wrong.
    flrig.stall = 3s;
  }
  auto slow = b.ReadFrequency();
  ASSERT_TRUE(slow.error);
  EXPECT_THAT(slow.error->message, StartsWith("flrig request failed: "));
  EXPECT_EQ(slow.error->kind, ErrorKind::Timeout);
  // No answer came, so the exchange holds just the method, without an arrow.
  EXPECT_EQ(slow.exchange, "rig.get_vfo");
  ASSERT_TRUE(b.Close());
  EXPECT_EQ(b.WriteFrequency(1).error->message, "flrig not connected");
}

TEST(FlrigTest, UnreachableAtConnect) {
  // A port that was free a moment ago, so nothing should be listening there.
  int port = testing::FreePort();
  FlrigBackend b("127.0.0.1", port);
  auto r = b.Connect({});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message, StartsWith("flrig connect: flrig request failed: "));
  EXPECT_THAT(r.error().message, HasSubstr("(connection refused)"));
  EXPECT_EQ(b.ReadFrequency().error->message, "flrig not connected") << "no client is kept";
}

// Debian's flrig under a virtual display: the backend reads what flrig holds, a tune reaches flrig,
// and a knob turned on flrig's side is read back.
TEST(FlrigTest, RealFlrigReadsAndTunes) {
  testing::RealFlrig flrig;
  if (!flrig.installed()) GTEST_SKIP() << "flrig or xvfb-run is not installed";
  // A missing program skips the test, but an installed flrig that does not answer fails it.
  ASSERT_TRUE(flrig.ready()) << "flrig did not answer on its XML-RPC port";
  auto before = flrig.Vfo();
  ASSERT_TRUE(before);
  FlrigBackend b("127.0.0.1", flrig.port());
  ASSERT_TRUE(b.Connect({}).has_value());
  auto r = b.ReadFrequency();
  ASSERT_FALSE(r.error) << r.error->message;
  // Compared with what flrig reported itself, so the test does not depend on its starting
  // frequency.
  EXPECT_EQ(r.hz, *before);
  EXPECT_THAT(r.exchange, HasSubstr("rig.get_vfo"));
  auto w = b.WriteFrequency(7030000);
  ASSERT_FALSE(w.error) << w.error->message;
  // Asked through a separate request, not through the backend, so a backend that only remembered
  // the value would fail.
  EXPECT_EQ(flrig.Vfo(), 7030000);
  r = b.ReadFrequency();
  ASSERT_FALSE(r.error) << r.error->message;
  EXPECT_EQ(r.hz, 7030000);
  // Changes flrig without the backend knowing; the next read has to fetch the new value.
  ASSERT_TRUE(flrig.SetVfo(3573000));
  EXPECT_EQ(b.ReadFrequency().hz, 3573000);
  (void)b.Close();
}

}  // namespace
}  // namespace velt::radio
