// The manager against a Kenwood-family radio at the far end of a socat pseudo-terminal pair,
// over the real serial transport, as an operator's USB cable would carry it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "radio/kenwood.h"
#include "radio/manager.h"
#include "radio/serial.h"
#include "radio/serial_backend.h"
#include "process.h"
#include "sim.h"

namespace velt::radio {
namespace {

using namespace std::chrono_literals;
using testing::KenwoodRadio;
using testing::WaitUntil;

// The radio end: reads commands from its side of the pair and answers them.
class RadioEnd {
 public:
  explicit RadioEnd(std::string path) {
    thread_ = std::jthread([this, path](std::stop_token st) {
      std::shared_ptr<SerialPort> port;
      while (!st.stop_requested() && !port) {
        auto p = SerialPort::Open(path, SerialMode{4800});
        if (p) port = *p;
        else std::this_thread::sleep_for(5ms);
      }
      Bytes input;
      while (!st.stop_requested()) {
        std::uint8_t buf[128];
        auto n = port->Read(buf, 20ms);
        if (!n) break;
        if (*n == 0) continue;
        input.insert(input.end(), buf, buf + *n);
        Bytes out;
        {
          std::lock_guard lk(mu);
          out = radio.Handle(input);
        }
        if (!out.empty()) (void)port->Write(out);
      }
      port->Close();
    });
  }
  int Queries() {
    std::lock_guard lk(mu);
    return radio.queries;
  }
  std::int64_t FreqA() {
    std::lock_guard lk(mu);
    return radio.freqA;
  }

  std::mutex mu;
  KenwoodRadio radio;

 private:
  std::jthread thread_;
};

TEST(LiveSerialTest, ManagerPollsTunesAndReconnectsOverSocatPair) {
  auto socat = testing::FindProgram("socat");
  if (socat.empty()) GTEST_SKIP() << "socat is not installed";
  auto dir = std::filesystem::temp_directory_path() / ("velt-socat-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto a = (dir / "A").string(), b = (dir / "B").string();
  testing::Process pair({socat, "-d", "-d", "pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b});
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(a) && std::filesystem::exists(b); }));
  RadioEnd radio(a);

  std::mutex mu;
  std::vector<RadioStatus> statuses;
  Manager::Options o;
  o.pollInterval = 50ms;
  Manager m(o,
            [&](const RadioStatus& s) {
              std::lock_guard lk(mu);
              statuses.push_back(s);
            },
            nullptr);
  auto last = [&] {
    std::lock_guard lk(mu);
    return statuses.empty() ? RadioStatus{} : statuses.back();
  };
  auto model = FindModel("Kenwood TS-2000");
  auto transport = std::make_shared<SerialTransport>(b, *model, 4800, "", "", false, false);
  auto backend = std::make_shared<SerialBackend>(*model, transport, std::make_shared<KenwoodProtocol>(11, ""));
  ASSERT_TRUE(m.Connect(backend, 0));
  EXPECT_EQ(last().FreqHz, 14074000);
  EXPECT_EQ(last().Model, "Kenwood TS-2000");
  EXPECT_EQ(last().VFOLabel, "VFO A");
  EXPECT_EQ(m.Log().at(0).Decoded, "Probe OK: VFO A 14.074000 MHz");
  EXPECT_EQ(m.MaxFrequencyHz(), 99'999'999'999);

  ASSERT_TRUE(m.SetFrequency(7030000));
  EXPECT_TRUE(WaitUntil([&] { return radio.FreqA() == 7030000; }));
  EXPECT_EQ(last().Band, "40m");
  // The operator turns the B knob once a poll has seen the tune: the poll follows it.
  int seen = radio.Queries();
  ASSERT_TRUE(WaitUntil([&] { return radio.Queries() >= seen + 4; }));
  {
    std::lock_guard lk(radio.mu);
    radio.radio.freqB = 14060000;
  }
  ASSERT_TRUE(WaitUntil([&] { return last().FreqHz == 14060000; })) << [&] {
    std::string s;
    for (auto& e : m.Log()) s += e.Direction + " " + e.Hex + " | " + e.Decoded + " | " + e.Error + "\n";
    return s;
  }();
  EXPECT_EQ(last().VFOLabel, "VFO B");

  // The cable is pulled: reads fail, the sixth failure reopens the port, which is gone.
  pair.Stop();
  // The status shows the failed reconnect only until the next failed read; the log keeps it.
  auto decoded = [&] {
    std::vector<std::string> out;
    for (auto& e : m.Log()) out.push_back(e.Decoded);
    return out;
  };
  ASSERT_TRUE(WaitUntil([&] {
    auto d = decoded();
    return std::any_of(d.begin(), d.end(), [](auto& s) { return s.starts_with("Reconnect failed: "); });
  }, 20s));
  EXPECT_THAT(decoded(), ::testing::Contains("Reconnecting to Kenwood TS-2000..."));
  EXPECT_THAT(decoded(), ::testing::Contains("Reconnect failed: failed to open transport: open serial " + b +
                                             ": no such file or directory"));
  EXPECT_NE(last().LastError, "");
  EXPECT_TRUE(last().Connected) << "reconnects keep the connection state";
  ASSERT_TRUE(m.Disconnect());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velt::radio
