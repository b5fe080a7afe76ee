/*
 * Runs a Connection against a scripted Python server process and checks what comes back through
 * its status, line and log callbacks. The Connection tests start a server, aim Options at its port
 * and connect, then steer the far end through start-up arguments or commands while a Recorder
 * collects the callbacks under one mutex. They synchronise on recorded statuses, lines or server
 * events, with 20-second ceilings on the recorder's waits. The Recorder has to be declared before
 * the connection and its Stopper, because the callbacks point into it and must have ended before
 * it is destroyed.
 */
#include "rbn/connection.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "stubs/python_process.h"
#include "paths.h"

namespace velt::rbn {
namespace {

using namespace std::chrono_literals;
using velt::testing::PythonProcess;

// What a connection reported: statuses, lines and log lines, in order.
struct Recorder {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> statuses;  // "+message" when the connected flag was set
  std::vector<std::string> lines;
  std::vector<std::string> logs;
  // The line callback reads this without the lock, so a test sets it before Connect.
  bool throwOnLine = false;

  // The callbacks capture `this`, so the recorder has to outlive the connections that hold them.
  StatusFunc Status() {
    return [this](bool connected, const std::string& m) {
      std::lock_guard lock(mu);
      // The prefix keeps the flag and the text in one string: "Connected to RBN" reported with the
      // flag set is stored as "+Connected to RBN", so one comparison checks both.
      statuses.push_back((connected ? "+" : "") + m);
      cv.notify_all();
    };
  }
  SpotFunc Line() {
    return [this](const std::string& l) {
      {
        std::lock_guard lock(mu);
        lines.push_back(l);
        cv.notify_all();
      }
      // Thrown after the lock is released and the line stored, so a line whose handler fails is
      // still counted in `lines`.
      if (throwOnLine) throw std::runtime_error("line handler failed");
    };
  }
  // Adds to `logs` without notifying `cv`, so there is no wait for log lines; a test has to
  // synchronise on something else before reading them.
  std::function<void(const std::string&)> Log() {
    return [this](const std::string& l) {
      std::lock_guard lock(mu);
      logs.push_back(l);
    };
  }
  // Counts matches from the start of the recording, not from the call: a status that has already
  // arrived satisfies it at once, and `times` = 2 means the second occurrence overall. Returns
  // false after 20 seconds.
  bool WaitStatus(const std::string& m, size_t times = 1) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 20s, [&] { return std::count(statuses.begin(), statuses.end(), m) >= static_cast<long>(times); });
  }
  bool WaitLines(size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 20s, [&] { return lines.size() >= n; });
  }
  bool WaitLine(const std::string& l) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 20s, [&] { return std::find(lines.begin(), lines.end(), l) != lines.end(); });
  }
  // Returns a copy, so that the caller can walk it while callbacks go on adding.
  std::vector<std::string> Statuses() {
    std::lock_guard lock(mu);
    return statuses;
  }
};

// Stops a connection and waits for its tasks before the recorder they report to goes away.
struct Stopper {
  // Shares ownership, so the connection cannot be destroyed before the destructor below has waited
  // for it.
  std::shared_ptr<Connection> c;
  // Also runs when an ASSERT leaves the test early. Disconnect comes first, since a connection
  // that is still streaming would otherwise use up the whole wait.
  ~Stopper() {
    c->Disconnect();
    c->WaitStopped(20s);
  }
};

// Builds options that need no DNS: `resolve` ignores the host and returns the given addresses,
// held by value in the lambda. The 50 ms redial delay keeps tests quick, and is why they expect
// the status "Reconnecting in 0 seconds...": less than one second shows as 0.
Options Opts(const PythonProcess& server, Recorder& rec, std::vector<std::string> ips = {"127.0.0.1"}) {
  Options o;
  o.host = "rbn.test";
  o.port = static_cast<std::uint16_t>(server.Port());
  o.resolve = [ips](const std::string&) -> std::expected<std::vector<std::string>, std::string> { return ips; };
  o.log = rec.Log();
  o.limits.login = 2s;
  o.limits.reconnectDelay = 50ms;
  return o;
}

const std::string kCorpus = velt::testing::CorpusDir() + "/rbn_cluster_spot_lines.tsv";

// Follows a whole session: the callsign " k1op " is trimmed and upper-cased before it is sent, the
// failed first address costs one log line and no status, and a line that arrives together with the
// prompt is not lost.
TEST(Connection, IPv6FirstThenStreamsUntilDisconnect) {
  PythonProcess server("rbn/replay_server.py",
                       {"--lines", kCorpus, "--after-prompt", "DX de EARLY-#: 7055.0 K1ABC CW 9 dB 20 WPM CQ 1234Z"});
  ASSERT_GT(server.Port(), 0);
  Recorder rec;
  // The server listens on IPv4 only: the IPv6 address is dialled first and fails.
  auto c = Connection::NewConnection(" k1op ", rec.Status(), rec.Line(), Opts(server, rec, {"127.0.0.1", "::1"}));
  Stopper stop_c{c};
  ASSERT_TRUE(c->Connect());
  auto login = server.WaitEvent("login");
  ASSERT_TRUE(login);
  EXPECT_EQ((*login)["callsign"], "K1OP\r\n");
  EXPECT_EQ(rec.Statuses(), (std::vector<std::string>{"Resolving rbn.test...", "Connecting...",
                                                      "Authenticating...", "+Connected to RBN"}));
  ASSERT_EQ(rec.logs.size(), 1u);
  EXPECT_TRUE(rec.logs[0].starts_with("RBN: dial [::1]:" + std::to_string(server.Port()) + " failed: ")) << rec.logs[0];

  ASSERT_TRUE(server.WaitEvent("streamed"));
  // Two blank lines, one of spaces and one holding a tab before CR LF. Neither may reach the line
  // callback.
  server.Command("send    ");
  server.Command("sendhex 090d0a");
  server.Command("send   DX de LAST-#: 14050.0 W1ABC CW 9 dB 20 WPM CQ 1234Z  ");
  // This line was sent last, so once it is here the earlier ones are too and the count below can
  // be exact.
  ASSERT_TRUE(rec.WaitLine("DX de LAST-#: 14050.0 W1ABC CW 9 dB 20 WPM CQ 1234Z"));
  {
    std::lock_guard lock(rec.mu);
    ASSERT_EQ(rec.lines.size(), 1u + 117u + 1u);  // the line that came with ">", the corpus, the last
    EXPECT_EQ(rec.lines[0], "DX de EARLY-#: 7055.0 K1ABC CW 9 dB 20 WPM CQ 1234Z");
    // This corpus line ends in ">" like the login prompt, yet after login it is delivered as an
    // ordinary line.
    EXPECT_EQ(rec.lines[1], "M0LTE de VE7CC-1 05-Jan-2021 1333Z   CCC >");
    for (auto& l : rec.lines) {  // blank lines never arrive, the others trimmed
      ASSERT_FALSE(l.empty());
      EXPECT_FALSE(std::isspace(static_cast<unsigned char>(l.front())) ||
                   std::isspace(static_cast<unsigned char>(l.back()))) << l;
    }
  }
  c->Disconnect();
  ASSERT_TRUE(c->WaitStopped(20s));
  // A second Disconnect on a stopped connection must add no status; the count of 1 below checks
  // that.
  c->Disconnect();
  auto st = rec.Statuses();
  EXPECT_EQ(st.back(), "Disconnected from RBN");
  EXPECT_EQ(std::count(st.begin(), st.end(), "Disconnected from RBN"), 1);
  for (auto& s : st) EXPECT_FALSE(s.starts_with("Connection lost")) << s;
  EXPECT_TRUE(server.WaitEvent("closed"));
}

// The supervisor belongs to its connection: releasing the last reference while it streams stops
// it and waits for it, so its last report has been made when the release returns.
TEST(Connection, ReleasingTheConnectionStopsAndJoinsItsSupervisor) {
  // No Stopper in this test: its reference would keep the connection alive, and reset() below has
  // to drop the last one.
  PythonProcess server("rbn/replay_server.py", {"--lines", kCorpus});
  ASSERT_GT(server.Port(), 0);
  Recorder rec;
  auto c = Connection::NewConnection("K1OP", rec.Status(), rec.Line(), Opts(server, rec));
  ASSERT_TRUE(c->Connect());
  ASSERT_TRUE(server.WaitEvent("streamed"));
  c.reset();
  auto st = rec.Statuses();
  ASSERT_FALSE(st.empty());
  EXPECT_EQ(st.back(), "Disconnected from RBN");
  EXPECT_TRUE(server.WaitEvent("closed"));
}

// Fails the login at its stages: no login prompt, no ">" after it, and a server that hangs up.
// Each gives an Auth error whose text names the stage and the cause, a timeout or EOF.
TEST(Connection, LoginFailures) {
  struct Case {
    std::vector<std::string> serverArgs;
    std::string error;
  } cases[] = {
      {{"--no-prompt", "--junk", "no colon here\\r\\n"}, "authentication failed: login prompt timeout: i/o timeout"},
      {{"--no-gt"}, "authentication failed: waiting for prompt: i/o timeout"},
      {{"--reject", "--ipv6"}, "authentication failed: waiting for prompt: EOF"},
  };
  for (auto& c : cases) {
    PythonProcess server("rbn/replay_server.py", c.serverArgs);
    Recorder rec;
    auto o = Opts(server, rec, {"::1", "127.0.0.1"});
    // Two of the cases run into this limit, so it is cut from 2 s to 300 ms.
    o.limits.login = 300ms;
    auto conn = Connection::NewConnection("K1OP", rec.Status(), rec.Line(), o);
    Stopper stop_conn{conn};
    auto r = conn->Connect();
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().kind, ErrorKind::Auth);
    EXPECT_EQ(r.error().message, c.error);
    // A zero wait succeeds only if everything had already stopped when Connect returned its error.
    EXPECT_TRUE(conn->WaitStopped(0ms));
    // Only the first address was tried: the server listening on both saw one client.
    if (c.serverArgs[0] == "--reject") {
      ASSERT_TRUE(server.WaitEvent("closed"));
      EXPECT_EQ(server.Events("connect").size(), 1u);
      EXPECT_EQ(server.Events("connect")[0]["peer"], "::1");
    }
    // A failed login is told through Connect's result alone; no "Disconnected" status follows.
    EXPECT_EQ(rec.Statuses().back(), "Authenticating...");
  }
}

TEST(Connection, RefusedCallsignsAndAddresses) {
  PythonProcess server("rbn/replay_server.py", {"--refuse"});
  Recorder rec;
  // The empty callsign has its own error kind. The others hold a line break, hold a byte outside
  // ASCII, are too short at 2 characters or too long at 16.
  for (const char* bad : {"", "K1\r\nX", "K1OP\xff", "AB", "K1ABCDEFGHIJKLMN"}) {
    auto c = Connection::NewConnection(bad, rec.Status(), rec.Line(), Opts(server, rec));
    Stopper stop_c{c};
    auto r = c->Connect();
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind, *bad ? ErrorKind::InvalidCallsign : ErrorKind::CallsignRequired) << bad;
  }
  EXPECT_TRUE(rec.Statuses().empty());  // nothing was dialled

  auto c = Connection::NewConnection("K1OP", rec.Status(), rec.Line(), Opts(server, rec));

  Stopper stop_c{c};
  auto r = c->Connect();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Dial);
  EXPECT_TRUE(r.error().message.starts_with("failed to connect to rbn.test: dial tcp 127.0.0.1:")) << r.error().message;

  Options noHost = Opts(server, rec);
  // The lookup succeeds but yields an empty list, which has to end in an error of its own and not
  // in a dial.
  noHost.resolve = [](const std::string&) -> std::expected<std::vector<std::string>, std::string> { return {}; };
  auto r2 = Connection::NewConnection("K1OP", rec.Status(), rec.Line(), noHost)->Connect();
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().message, "no IP addresses found for rbn.test");

  // Disconnect before Connect, and twice, is harmless; the connection then stays stopped.
  auto d = Connection::NewConnection("K1OP", rec.Status(), rec.Line(), Opts(server, rec));
  Stopper stop_d{d};
  d->Disconnect();
  d->Disconnect();
  EXPECT_FALSE(d->Connect());
  EXPECT_TRUE(d->WaitStopped(0ms));
}

// After 400 ms without traffic the connection sends a bare CR LF. The exact status list shows that
// a quiet link is not taken for a lost one: it holds no "Connection lost" and no redial.
TEST(Connection, QuietLinkGetsOneCRLF) {
  PythonProcess server("rbn/replay_server.py", {});
  Recorder rec;
  auto o = Opts(server, rec);
  o.limits.idle = 400ms;
  auto c = Connection::NewConnection("K1OP", rec.Status(), rec.Line(), o);
  Stopper stop_c{c};
  ASSERT_TRUE(c->Connect());
  auto recv = server.WaitEvent("recv");
  ASSERT_TRUE(recv);
  EXPECT_EQ((*recv)["data"], "\r\n");
  c->Disconnect();
  ASSERT_TRUE(c->WaitStopped(20s));
  EXPECT_EQ(rec.Statuses(), (std::vector<std::string>{"Resolving rbn.test...", "Connecting...", "Authenticating...",
                                                      "+Connected to RBN", "Disconnected from RBN"}));
}

TEST(Connection, LostLinkIsRedialled) {
  PythonProcess server("rbn/replay_server.py", {"--generate", "5", "--drop-after", "5"});
  Recorder rec;
  // Atomic because the redial reads it from the resolver while the test thread changes it.
  std::atomic<bool> dnsDown{false};
  auto o = Opts(server, rec);
  o.resolve = [&](const std::string&) -> std::expected<std::vector<std::string>, std::string> {
    if (dnsDown) return std::unexpected("lookup rbn.test: no such host");
    return std::vector<std::string>{"127.0.0.1"};
  };
  auto c = Connection::NewConnection("K1OP", rec.Status(), rec.Line(), o);
  Stopper stop_c{c};
  ASSERT_TRUE(c->Connect());
  dnsDown = true;
  ASSERT_TRUE(rec.WaitStatus("Reconnect failed: DNS resolution failed: lookup rbn.test: no such host"))
      << ::testing::PrintToString(rec.Statuses());
  dnsDown = false;
  ASSERT_TRUE(rec.WaitStatus("+Connected to RBN", 2));
  // Five lines from each of the two logins.
  ASSERT_TRUE(rec.WaitLines(10));
  c->Disconnect();
  ASSERT_TRUE(c->WaitStopped(20s));

  auto st = rec.Statuses();
  // Up to the second login, and the end.
  std::vector<std::string> head(st.begin(), st.begin() + 11);
  EXPECT_EQ(head, (std::vector<std::string>{
                      "Resolving rbn.test...", "Connecting...", "Authenticating...", "+Connected to RBN",
                      "Connection lost: EOF", "Reconnecting in 0 seconds...", "Resolving rbn.test...",
                      "Reconnect failed: DNS resolution failed: lookup rbn.test: no such host",
                      "Reconnecting in 0 seconds...", "Resolving rbn.test...", "Connecting..."}));
  EXPECT_EQ(st.back(), "Disconnected from RBN");
}

TEST(Connection, DisconnectDuringTheRedialWait) {
  PythonProcess server("rbn/replay_server.py", {"--generate", "1", "--drop-after", "1"});
  Recorder rec;
  auto o = Opts(server, rec);
  // Longer than the 20 s allowed to WaitStopped below, so the test passes only if Disconnect
  // interrupts the wait.
  o.limits.reconnectDelay = 60s;
  auto c = Connection::NewConnection("K1OP", rec.Status(), rec.Line(), o);
  Stopper stop_c{c};
  ASSERT_TRUE(c->Connect());
  ASSERT_TRUE(rec.WaitStatus("Reconnecting in 60 seconds..."));
  c->Disconnect();
  ASSERT_TRUE(c->WaitStopped(20s));
  auto st = rec.Statuses();
  EXPECT_EQ(st.back(), "Disconnected from RBN");
  // Nothing was reported between the wait and the end, so no further dial had begun.
  EXPECT_EQ(st[st.size() - 2], "Reconnecting in 60 seconds...");
}

TEST(Connection, DisconnectDuringLoginLeavesNothing) {
  PythonProcess server("rbn/replay_server.py", {"--no-gt"});
  Recorder rec;
  auto o = Opts(server, rec);
  o.limits.login = 60s;
  auto c = Connection::NewConnection("K1OP", rec.Status(), rec.Line(), o);
  Stopper stop_c{c};
  // Connect blocks until the login ends, so it runs on its own thread while this one cancels it.
  // Waiting for the "login" event first puts the cancellation in the middle of the login.
  auto connect = std::async(std::launch::async, [&] { return c->Connect(); });
  ASSERT_TRUE(server.WaitEvent("login"));
  c->Disconnect();
  auto r = connect.get();
  ASSERT_FALSE(r);
  // Cancelled, not Auth: the caller can tell its own Disconnect from a login that failed.
  EXPECT_EQ(r.error().kind, ErrorKind::Cancelled);
  EXPECT_TRUE(c->WaitStopped(0ms));
  EXPECT_TRUE(server.WaitEvent("closed"));
}

// Sends lines at and around the length limit of 4096 bytes. A longer line is dropped whole and
// reading goes on with the next one; the junk given at start-up and a last line without an end are
// not delivered either.
TEST(Connection, BadLinesAndAServerClosingMidLine) {
  PythonProcess server("rbn/replay_server.py", {"--junk", "\\x00\\xff\\x1b[2J garbage\\r\\n"});
  Recorder rec;
  auto c = Connection::NewConnection("K1OP", rec.Status(), rec.Line(), Opts(server, rec));
  Stopper stop_c{c};
  ASSERT_TRUE(c->Connect());
  // 2 << 20 is 2097152 digits "4"; each pair is the byte 0x44, "D", which makes 1048576 bytes.
  server.Command("sendhex " + std::string(2 << 20, '4') + "0a");   // a 1 MiB line of "D"
  server.Command("sendhex " + std::string(4097 * 2, '4') + "0d0a");  // just over the limit
  server.Command("sendhex 00ff01fe0d0a");                             // binary, kept as it is
  server.Command("send " + std::string(4096, 'E'));                  // at the limit
  server.Command("sendhex 445820646520504152544941");                 // "DX de PARTIA", no end
  ASSERT_TRUE(server.WaitEvent("done", [](auto& e) { return e["cmd"] == "sendhex"; }));
  ASSERT_TRUE(rec.WaitLine(std::string(4096, 'E')));
  server.Command("drop");
  ASSERT_TRUE(rec.WaitStatus("Reconnecting in 0 seconds..."));
  c->Disconnect();
  ASSERT_TRUE(c->WaitStopped(20s));
  std::lock_guard lock(rec.mu);
  ASSERT_EQ(rec.lines.size(), 2u);
  // The explicit length is needed because the text starts with a NUL byte, at which a plain C
  // string would end.
  EXPECT_EQ(rec.lines[0], std::string("\x00\xff\x01\xfe", 4));
  EXPECT_EQ(rec.lines[1].size(), 4096u);
  EXPECT_NE(std::find(rec.statuses.begin(), rec.statuses.end(), "Connection lost: EOF"), rec.statuses.end());
}

// An exception from the line callback ends the connection without a Disconnect from the test. No
// closing status is sent, so the last one is still the connected one, and the other generated
// lines are not delivered.
TEST(Connection, CrashInTheLineCallbackStopsQuietly) {
  PythonProcess server("rbn/replay_server.py", {"--generate", "3"});
  Recorder rec;
  rec.throwOnLine = true;
  auto c = Connection::NewConnection("K1OP", rec.Status(), rec.Line(), Opts(server, rec));
  Stopper stop_c{c};
  ASSERT_TRUE(c->Connect());
  ASSERT_TRUE(c->WaitStopped(20s));
  EXPECT_TRUE(server.WaitEvent("closed"));
  EXPECT_EQ(rec.Statuses().back(), "+Connected to RBN");
  std::lock_guard lock(rec.mu);
  EXPECT_EQ(rec.lines.size(), 1u);
}

TEST(Addresses, SortAndText) {
  EXPECT_EQ(SortIPv6First({"1.2.3.4", "::1", "::ffff:5.6.7.8", "2001:db8::1", "9.9.9.9"}),
            (std::vector<std::string>{"::1", "2001:db8::1", "1.2.3.4", "::ffff:5.6.7.8", "9.9.9.9"}));
  // The brackets keep the colons of an IPv6 address apart from the one before the port.
  EXPECT_EQ(AddressText("::1", 7000), "[::1]:7000");
  EXPECT_EQ(AddressText("1.2.3.4", 7000), "1.2.3.4:7000");
}

}  // namespace
}  // namespace velt::rbn
