/*
 * Tests how the radio transports open, read, write, time out and close, against real kernel
 * objects where timing matters: pseudo-terminals, FIFOs and loopback sockets. Threads that stand
 * for a device or server are held at fixed points by latches and hand their results back through
 * promises, so the order of events does not hang on sleeps. The abandoned-open and stuck-drain
 * tests also compare thread counts before and after, which shows that blocked tasks were joined.
 * The last test runs a manager, a serial backend and a TCP transport together against a scripted
 * server.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <latch>

#include "radio/kenwood.h"
#include "radio/manager.h"
#include "radio/serial.h"
#include "radio/serial_backend.h"
#include "radio/tcp_transport.h"
#include "sim.h"
#include "thread_count.h"

namespace velt::radio {
namespace {

using namespace std::chrono_literals;
using testing::B;
using testing::H;
using testing::PtySim;
using testing::Wire;

// The baud rate of 4800 is what a transport built with baud 0 is expected to end up with, so tests
// can tell the model's value from an explicit one.
RadioModel ModelWith(std::string parity, std::string stop) {
  RadioModel m;
  m.Name = "Test";
  m.DefaultBaud = 4800;
  m.Parity = std::move(parity);
  m.StopBits = std::move(stop);
  return m;
}

// Parity and stop bits are settled separately, each from the port setting, then the model, then
// the default. In the second case "mark" is not accepted, so the model's "odd" wins, and the empty
// stop setting takes the model's "2". In the last case neither "space" nor "3" is accepted from
// the model, which leaves None and One.
TEST(SerialTransportTest, FramingFallsBackToTheModelThenToNoneAndOne) {
  struct Case {
    std::string parity, stop, modelParity, modelStop;
    ParityMode wantParity;
    StopBitsMode wantStop;
  } cases[] = {
      {"even", "2", "none", "1", ParityMode::Even, StopBitsMode::Two},
      {"mark", "", "odd", "2", ParityMode::Odd, StopBitsMode::Two},
      {"", "1.5", "space", "3", ParityMode::None, StopBitsMode::OnePointFive},
      {"", "", "space", "3", ParityMode::None, StopBitsMode::One},
  };
  for (const auto& c : cases) {
    SerialTransport t("/dev/null", ModelWith(c.modelParity, c.modelStop), 0, c.parity, c.stop, true, false);
    EXPECT_EQ(t.mode().parity, c.wantParity) << c.parity;
    EXPECT_EQ(t.mode().stopBits, c.wantStop) << c.stop;
    EXPECT_EQ(t.mode().baud, 4800);
    EXPECT_TRUE(t.mode().initialDTR);
  }
  // An explicit baud rate overrides the model's 4800.
  SerialTransport t("/dev/null", ModelWith("none", "1"), 38400, "", "", false, false);
  EXPECT_EQ(t.mode().baud, 38400);
}

// The transport is never opened here. Each operation has to report the closed state as an error,
// while Close still succeeds, so callers may close without tracking whether an open took place.
TEST(SerialTransportTest, ClosedTransportRefusesEverything) {
  SerialTransport t("/dev/null", ModelWith("none", "1"), 0, "", "", false, false);
  std::uint8_t buf[4];
  EXPECT_EQ(t.Read(buf).error().message, "port closed");
  EXPECT_EQ(t.Write(buf).error().message, "port closed");
  EXPECT_EQ(t.SetReadTimeout(1ms).error().message, "port closed");
  EXPECT_EQ(t.Drain().error().message, "port closed");
  EXPECT_TRUE(t.Close());
}

// A device whose open hangs: the transport gives up after its limit and the late port is
// closed as soon as the open returns.
TEST(SerialTransportTest, HangingOpenTimesOutAndTheLatePortIsClosed) {
  PtySim pty([](PtySim&, Bytes&) {});
  std::latch release(1);
  // Hands the late port out of the opener, so the test can watch it after the transport has given
  // up on it.
  std::promise<std::shared_ptr<SerialPort>> opened;
  SerialTransport::Options o;
  o.openLimit = 100ms;
  o.opener = [&](const std::string& name, const SerialMode& mode) -> Result<std::shared_ptr<SerialPort>> {
    // Holds the open until the test has seen the time-out, which makes the port late whatever the
    // scheduling.
    release.wait();
    auto p = SerialPort::Open(name, mode);
    opened.set_value(*p);
    return p;
  };
  SerialTransport t(pty.slavePath(), ModelWith("none", "1"), 0, "", "", false, false, o);
  auto r = t.Open();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "open serial " + pty.slavePath() + ": timed out after 100ms (port may not exist)");
  release.count_down();
  auto late = opened.get_future().get();
  // The transport closes the late port on another task, after the opener has returned, so the test
  // has to poll. Only an error of kind Closed ends the wait; an empty read or a time-out on a port
  // that is still open does not.
  ASSERT_TRUE(testing::WaitUntil([&] {
    std::uint8_t b[1];
    auto n = late->Read(b, 0ms);
    return !n && n.error().kind == ErrorKind::Closed;
  }));
  // The late port must not have been adopted either: the transport still reports itself as closed.
  std::uint8_t b[1];
  EXPECT_EQ(t.Read(b).error().message, "port closed");
}

// A FIFO nobody writes to: opening it for reading blocks in the kernel the way a device that
// never answers does.
struct SilentFifo {
  // The process id keeps parallel test runs apart, the counter keeps apart several FIFOs within
  // one process.
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               ("velt-silent-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  SilentFifo() { ::mkfifo(path.c_str(), 0600); }
  ~SilentFifo() { std::filesystem::remove(path); }
  // Blocks until a signal arrives; the errno it ended with.
  int BlockingOpen() const {
    // Without O_NONBLOCK, opening a FIFO read-only waits in the kernel for a writer. As none
    // comes, a signal whose handler does not restart system calls is what ends the call, with
    // EINTR.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    return fd >= 0 ? 0 : errno;
  }
  static inline int counter = 0;
};

// The open is abandoned at its limit, its task woken out of the kernel, and the transport's end
// leaves no thread behind.
TEST(SerialTransportTest, OpenOfAPortThatNeverAnswersIsAbandonedAndJoined) {
  SilentFifo fifo;
  const int before = velt::testing::CountThreads();
  // Declared outside the block because the opener's task writes to it and the result is read after
  // the transport is gone.
  std::promise<int> ended;
  {
    SerialTransport::Options o;
    o.openLimit = 100ms;
    // Ignores the device name and blocks on the FIFO instead, so the path given to the transport
    // below need not exist.
    o.opener = [&](const std::string&, const SerialMode&) -> Result<std::shared_ptr<SerialPort>> {
      ended.set_value(fifo.BlockingOpen());
      return Fail("interrupted");
    };
    SerialTransport t("/dev/ttyVELTsilent", ModelWith("none", "1"), 0, "", "", false, false, o);
    auto start = std::chrono::steady_clock::now();
    auto r = t.Open();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::Timeout);
    // Far above the 100ms limit to allow for a slow machine, yet it still catches an Open that
    // waits for the opener.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  }
  auto woken = ended.get_future();
  // A wait of zero is deliberate: the transport's destructor has returned, so a joined task must
  // already have stored its result. Waiting longer would hide a task left running.
  ASSERT_EQ(woken.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(woken.get(), EINTR);
  EXPECT_EQ(velt::testing::WaitForThreadCount(before), before);
}

// A drain stuck behind flow control is woken at its limit: the close goes on and the drain's
// task is joined.
TEST(SerialTransportTest, CloseWakesADrainThatNeverEnds) {
  // Implements Drainer as well as Transport, so that closing the backend has a drain to run. The
  // drain blocks on a FIFO and records how it was ended.
  struct StuckDrain : Transport, Drainer {
    SilentFifo fifo;
    // Starts at -1, which is neither 0 (the FIFO opened) nor an errno, so a drain that was never
    // called cannot pass for one that was interrupted.
    std::atomic<int> drainEnded{-1};
    bool closed = false;
    Result<void> Close() override {
      closed = true;
      return {};
    }
    Result<void> Open() override { return {}; }
    Result<size_t> Read(std::span<std::uint8_t>) override { return 0; }
    Result<void> SetReadTimeout(std::chrono::milliseconds) override { return {}; }
    Result<size_t> Write(std::span<const std::uint8_t> d) override { return d.size(); }
    Result<void> Drain() override {
      drainEnded = fifo.BlockingOpen();
      return {};
    }
  };
  auto transport = std::make_shared<StuckDrain>();
  const int before = velt::testing::CountThreads();
  SerialBackend backend(ModelWith("none", "1"), transport, std::make_shared<KenwoodProtocol>(11, "A"), 50ms);
  ASSERT_TRUE(backend.Close());
  EXPECT_TRUE(transport->closed);
  // Read straight after Close, without waiting: the interrupted drain must have finished by the
  // time Close returns.
  EXPECT_EQ(transport->drainEnded.load(), EINTR);
  EXPECT_EQ(velt::testing::WaitForThreadCount(before), before);
}

TEST(SerialTransportTest, CloseWakesABlockedReadAndReleasesThePort) {
  PtySim pty([](PtySim&, Bytes&) {});
  SerialTransport t(pty.slavePath(), ModelWith("none", "1"), 9600, "", "", false, false);
  ASSERT_TRUE(t.Open());
  // Much longer than the 2s allowed below, so a read that returns in time was woken by Close and
  // not by its own time-out.
  ASSERT_TRUE(t.SetReadTimeout(10s));
  auto reading = std::async(std::launch::async, [&] {
    std::uint8_t b[8];
    return t.Read(b);
  });
  // The read must still be pending after 50ms; otherwise the test would close a port that nobody
  // is reading.
  ASSERT_EQ(reading.wait_for(50ms), std::future_status::timeout);
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(t.Close());
  auto r = reading.get();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Closed);
  // Released: the same device opens again at once.
  ASSERT_TRUE(t.Open());
  ASSERT_TRUE(t.Close());
}

// The codes seen here are 0 for a port that opens, 1 for no permission, 2 for a port in use, 3 for
// a missing device and 4 for something that is not a serial device. PtySim keeps its own
// descriptor on the slave side, and the first probe shows that this does not count as in use.
TEST(SerialTransportTest, ProbeTellsTheOutcomesApart) {
  PtySim pty([](PtySim&, Bytes&) {});
  EXPECT_EQ(ProbeSerialPort(pty.slavePath()).code, 0);
  EXPECT_EQ(ProbeSerialPort("/dev/ttyVELTnone").code, 3);
  {
    // Lives only in this block; its end releases the port, which the probe after the block
    // confirms by returning 0 again.
    auto held = SerialPort::Open(pty.slavePath(), SerialMode{});
    ASSERT_TRUE(held);
    EXPECT_EQ(ProbeSerialPort(pty.slavePath()).code, 2);
    auto busy = SerialPort::Open(pty.slavePath(), SerialMode{});
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().message, "serial port already in use");
  }
  EXPECT_EQ(ProbeSerialPort(pty.slavePath()).code, 0);

  auto dir = std::filesystem::temp_directory_path() / ("velt-probe-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto file = dir / "not-a-tty";
  std::ofstream(file) << "x";
  auto other = ProbeSerialPort(file.string());
  EXPECT_EQ(other.code, 4);
  ASSERT_TRUE(other.error);
  EXPECT_EQ(other.error->message, "inappropriate ioctl for device");

  // Without access rights. Root passes every permission check, so the probe runs on a thread
  // whose file-system identity is an ordinary user.
  ::chmod(pty.slavePath().c_str(), 0600);
  ::chmod(file.c_str(), 0);
  int code = -1;
  std::thread([&] {
    // On Linux setfsuid changes the calling thread only, so the rest of the process keeps its
    // rights. The effective user id stays 0, so the same check on the next line still takes the
    // root branch.
    if (::geteuid() == 0) ::setfsuid(65534);
    // An ordinary user owns the pseudo-terminal and could open it despite mode 0600, so that case
    // probes the file with mode 0, which shuts out its owner too.
    code = ProbeSerialPort(::geteuid() == 0 ? pty.slavePath() : file.string()).code;
  }).join();
  EXPECT_EQ(code, 1);
  std::filesystem::remove_all(dir);
}

TEST(DrainTest, ContinuousStreamStopsAfterAHundredReads) {
  Wire wire;
  // 12800 bytes, enough for 200 reads of 64 bytes, twice the cap checked below.
  wire.Feed(Bytes(64 * 200, 'x'));
  drainPending(wire);
  EXPECT_LE(wire.Reads(), 100);
  EXPECT_GE(wire.Reads(), 1);
  Wire quiet;
  drainPending(quiet);
  EXPECT_EQ(quiet.Reads(), 1) << "the first empty read ends it";
}

// Data and replies are checked separately. For DO ECHO the input 255 253 1 'x' leaves "x" as data
// and sends back 255 251 1, while option 24 is refused with 255 252 24. Input cut off inside a
// command yields the data before it, without an error.
TEST(TelnetFilterTest, OptionsAreAnsweredAndCommandsRemoved) {
  constexpr int IAC = 255, SB = 250, SE = 240, WILL = 251, WONT = 252, DO = 253, DONT = 254;
  struct Case {
    const char* name;
    Bytes in;
    Bytes data;
    Bytes replies;
  } cases[] = {
      {"plain text", B("K4\r\n"), B("K4\r\n"), {}},
      {"IAC IAC is data 255", H({'a', IAC, IAC, 'b'}), H({'a', 255, 'b'}), {}},
      {"IAC last byte dropped", H({'a', IAC}), B("a"), {}},
      {"DO ECHO", H({IAC, DO, 1, 'x'}), B("x"), H({IAC, WILL, 1})},
      {"DO terminal type refused", H({IAC, DO, 24}), {}, H({IAC, WONT, 24})},
      {"WILL SUPPRESS-GO-AHEAD", H({IAC, WILL, 3}), {}, H({IAC, DO, 3})},
      {"WILL other refused", H({IAC, WILL, 31}), {}, H({IAC, DONT, 31})},
      {"WONT and DONT unanswered", H({IAC, WONT, 1, IAC, DONT, 3, 'z'}), B("z"), {}},
      {"subnegotiation skipped", H({'a', IAC, SB, 24, 1, IAC, SE, 'b'}), B("ab"), {}},
      {"subnegotiation without end", H({'a', IAC, SB, 24, 1, 'b'}), B("a"), {}},
      {"other command skipped", H({IAC, 241, 'c'}), B("c"), {}},
      {"option byte missing", H({'d', IAC, DO}), B("d"), {}},
  };
  for (const auto& c : cases) {
    Bytes replies;
    auto r = TelnetFilter(c.in, [&](std::span<const std::uint8_t> out) -> Result<void> {
      replies.insert(replies.end(), out.begin(), out.end());
      return {};
    });
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(*r, c.data) << c.name;
    EXPECT_EQ(replies, c.replies) << c.name;
  }
  // A reply that cannot be sent fails the whole call, and the sender's message is kept behind a
  // prefix.
  auto failed = TelnetFilter(H({IAC, DO, 1}), [](std::span<const std::uint8_t>) -> Result<void> {
    return Fail("broken pipe");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "IAC reply: broken pipe");
}

// A K4 stand-in on 127.0.0.1: greets with a line and two option requests, then lets the test
// script the rest of the exchange.
class K4Stub {
 public:
  // The socket is bound to port 0, so the kernel picks a free one, and it listens before the
  // constructor returns. A client may therefore connect at once, even if the thread has not
  // reached accept yet.
  explicit K4Stub(std::function<void(int fd)> session) : session_(std::move(session)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::jthread([this] {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      session_(c);
      ::close(c);
    });
  }
  // The shutdown wakes an accept that no client ever answered. The thread is joined after this
  // body, when the members are destroyed, so a running session has to end by itself, usually
  // because the client closed.
  ~K4Stub() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
  }
  int port() const { return port_; }

  static void Send(int fd, const Bytes& b) { (void)!::send(fd, b.data(), b.size(), MSG_NOSIGNAL); }
  // Loops because TCP may deliver the bytes in pieces. A result shorter than n means the
  // connection ended or failed, which sessions use as their signal to stop.
  static Bytes Recv(int fd, size_t n) {
    Bytes out(n);
    size_t got = 0;
    while (got < n) {
      ssize_t r = ::recv(fd, out.data() + got, n - got, 0);
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    out.resize(got);
    return out;
  }

 private:
  int fd_;
  int port_;
  std::function<void(int)> session_;
  // Declared last so that it is destroyed, and thereby joined, first, while session_ still exists
  // for the thread to use.
  std::jthread thread_;
};

TEST(TCPTransportTest, NegotiatesOptionsKeepsTheBannerAndHandlesLineEnds) {
  std::promise<Bytes> replies;
  std::promise<Bytes> command;
  std::latch sendAnswers(1);
  // The line ends alone are sent once the answer was read, so that they arrive as a chunk of
  // their own however slowly the reader runs.
  std::latch answerRead(1);
  K4Stub stub([&](int fd) {
    Bytes hello = B("K4 CAT server\r\n");
    // Two requests, DO 1 and DO 24. Each is answered with three bytes, hence the 6 read back
    // below.
    hello.insert(hello.end(), {255, 253, 1, 255, 253, 24});
    K4Stub::Send(fd, hello);
    replies.set_value(K4Stub::Recv(fd, 6));
    command.set_value(K4Stub::Recv(fd, 5));
    sendAnswers.wait();
    K4Stub::Send(fd, B("FA00014074\r\n"));
    answerRead.wait();
    K4Stub::Send(fd, B("\r\n"));
    K4Stub::Recv(fd, 1);  // until the client closes
  });
  TCPTransport t("127.0.0.1", stub.port(), {5s, 500ms, 4096});
  ASSERT_TRUE(t.Open());
  EXPECT_EQ(replies.get_future().get(), H({255, 251, 1, 255, 252, 24}));
  EXPECT_EQ(t.Banner(), "K4 CAT server\r\n");

  auto w = t.Write(B("FA;"));
  ASSERT_TRUE(w);
  // The count covers the caller's 3 bytes, not the line end the transport adds, although 5 bytes
  // reach the server.
  EXPECT_EQ(*w, 3u);
  EXPECT_EQ(command.get_future().get(), B("FA;\r\n"));

  sendAnswers.count_down();
  ASSERT_TRUE(t.SetReadTimeout(10s));
  std::uint8_t buf[64];
  auto n = t.Read(buf);
  // Comes before the check of n, so the stub goes on to its next step even if the read failed.
  answerRead.count_down();
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, buf + *n), "FA00014074");
  n = t.Read(buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u) << "a chunk of line ends alone gives no bytes and no error";
  // Shortened because the stub sends nothing more, so this read can only run into its time-out.
  ASSERT_TRUE(t.SetReadTimeout(20ms));
  n = t.Read(buf);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().kind, ErrorKind::Timeout);
  ASSERT_TRUE(t.Close());
  EXPECT_EQ(t.Read(buf).error().message, "connection closed");
}

TEST(TCPTransportTest, PeerClosingDuringNegotiationFailsTheOpen) {
  // The session returns right after the greeting and the stub closes the connection, so the client
  // meets the end of the stream while still negotiating.
  K4Stub stub([](int fd) { K4Stub::Send(fd, B("bye")); });
  TCPTransport t("127.0.0.1", stub.port(), {5s, 2s, 4096});
  auto r = t.Open();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "telnet negotiation: EOF");
  std::uint8_t b[1];
  EXPECT_EQ(t.Read(b).error().message, "connection closed");
}

TEST(TCPTransportTest, EndlessBannerIsCapped) {
  K4Stub stub([](int fd) {
    // Sends 65536 bytes, 16 times the 4096 the transport is told to keep.
    for (int i = 0; i < 64; ++i) K4Stub::Send(fd, Bytes(1024, 'x'));
    // Keeps the connection open until the client leaves; a close here could fail the open, as in
    // the test above.
    K4Stub::Recv(fd, 1);
  });
  TCPTransport t("127.0.0.1", stub.port(), {5s, 300ms, 4096});
  ASSERT_TRUE(t.Open());
  EXPECT_EQ(t.Banner().size(), 4096u);
}

TEST(TCPTransportTest, RefusedConnectNamesTheAddress) {
  // A port that was just free: nothing listens there.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  ::close(fd);
  TCPTransport t("127.0.0.1", port);
  auto r = t.Open();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            fmt::format("connect TCP 127.0.0.1:{}: dial tcp 127.0.0.1:{}: connection refused", port, port));
}

}  // namespace
}  // namespace velt::radio

namespace velt::radio {
namespace {

// The K4 over the network as the manager drives it: the banner goes into the CAT log first,
// then the probe over the same TCP transport.
TEST(TCPTransportTest, K4BannerReachesTheCATLog) {
  K4Stub stub([](int fd) {
    Bytes hello = B("K4 ready");
    hello.insert(hello.end(), {255, 253, 1});
    K4Stub::Send(fd, hello);
    // The three-byte answer to the single option request. It has to be taken off the stream first,
    // or the five-byte command reads below would be out of step.
    K4Stub::Recv(fd, 3);
    while (true) {
      Bytes cmd = K4Stub::Recv(fd, 5);  // "FA;\r\n"
      // A short read means the client has disconnected, which ends the session and lets the stub's
      // thread be joined.
      if (cmd.size() < 5) return;
      K4Stub::Send(fd, B("FA00014074000;\r\n"));
    }
  });
  auto model = FindModel("Elecraft K4");
  auto backend = std::make_shared<SerialBackend>(
      *model, std::make_shared<TCPTransport>("127.0.0.1", stub.port(), TCPTransport::Options{5s, 500ms, 4096}),
      std::make_shared<KenwoodProtocol>(model->FreqDigits, "A"));
  Manager::Options o;
  // Long enough that no periodic poll falls within the test and adds log entries of its own.
  o.pollInterval = 1h;
  Manager m(o, nullptr, nullptr);
  ASSERT_TRUE(m.Connect(backend, 0));
  auto log = m.Log();
  // Stops the test before the indexing below if entries are missing; further entries after the
  // first two are allowed.
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0].Decoded, "Banner: K4 ready");
  // The server's eleven digits 00014074000 are 14074000 Hz, logged as 14.074000 MHz.
  EXPECT_EQ(log[1].Decoded, "Probe OK: VFO A 14.074000 MHz");
  EXPECT_EQ(m.Status().FreqHz, 14074000);
  ASSERT_TRUE(m.Disconnect());
}

}  // namespace
}  // namespace velt::radio
