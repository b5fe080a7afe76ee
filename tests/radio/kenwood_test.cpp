/*
 * Tests the semicolon-terminated frequency commands at two levels. Most tests hand the protocol a
 * Wire that records what is written and answers through a reply function, either with fixed text
 * or by way of a simulated radio. The last one runs the same protocol through the serial backend
 * and transport over a pseudo-terminal. The protocol object remembers which VFO it follows between
 * polls, so tests of the automatic choice reuse one object and depend on the order of their reads.
 */
#include "radio/kenwood.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "radio/serial.h"
#include "radio/serial_backend.h"
#include "sim.h"

namespace velt::radio {
namespace {

using namespace std::chrono_literals;
using testing::B;
using testing::KenwoodRadio;
using testing::PtySim;
using testing::Wire;

// Short waits, so that the cases that end in a timeout finish quickly.
const ExchangeTiming kKenwoodFast{150ms, 20ms, 50ms};

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// One scripted answer with its whole outcome. An empty error means success. raw is what the result
// keeps, which can be less than was sent, since echoes and answers that are too short are left
// out.
struct ReadCase {
  const char* name;
  // Acts as a minimum for answers: 9 digits pass on a setting of 8, but 8 digits on a setting of
  // 11 are dropped, and the read ends as if nothing had come.
  int digits;
  std::string reply;  // sent once after "FA;"
  // Selects how silence is reported: a timeout over TCP, a too-short response of 0 bytes
  // otherwise.
  bool tcp;
  std::int64_t hz;
  std::string error;
  std::string raw;
};

TEST(KenwoodReadTest, AnswerScan) {
  const ReadCase cases[] = {
      {"plain", 11, "FA00014074000;", false, 14074000, "", "FA00014074000;"},
      {"echo first", 11, "FA;FA00014074000;", false, 14074000, "", "FA00014074000;"},
      {"error answer first", 11, "?;FA00014074000;", false, 14074000, "", "FA00014074000;"},
      {"9 digits on an 8-digit setting", 8, "FA014074000;", false, 14074000, "", "FA014074000;"},
      {"8 digits on an 11-digit setting", 11, "FA14074000;", false, 0, "response too short: 0 bytes", ""},
      {"other VFO", 8, "FB14074000;", false, 0, "unexpected response prefix: \"FB\"", "FB14074000;"},
      {"leading junk", 11, "xxFA00014074000;", false, 0, "unexpected response prefix: \"xx\"", "xxFA00014074000;"},
      {"not digits", 11, "FA0001407400X;", false, 0, "parse frequency \"0001407400X\": invalid syntax", "FA0001407400X;"},
      {"no terminator", 11, "FA00014074000", false, 0, "response missing semicolon terminator", "FA00014074000"},
      {"silence", 11, "", false, 0, "response too short: 0 bytes", ""},
      {"silence over TCP", 11, "", true, 0, "read response: i/o timeout", ""},
      {"short answer then silence over TCP", 11, "FA1;", true, 0, "read response: i/o timeout", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Wire wire;
    wire.tcp = c.tcp;
    wire.reply = [&](const Bytes&) { return B(c.reply); };
    KenwoodProtocol p(c.digits, "A", kKenwoodFast);
    auto r = p.ReadFrequency(wire);
    EXPECT_EQ(r.hz, c.hz);
    EXPECT_EQ(r.error ? r.error->message : "", c.error);
    EXPECT_EQ(Text(r.raw), c.raw);
    // One query per read: neither a bad answer nor silence makes the protocol ask again.
    EXPECT_EQ(Text(wire.Written()), "FA;");
  }
}

// With no answer to show, raw holds the command that could not be sent. The message gains a
// prefix, but the error kind passes through unchanged, so callers can still recognise a closed
// port.
TEST(KenwoodReadTest, WriteFailureReturnsTheCommand) {
  Wire wire;
  wire.writeError = MakeError("port closed", ErrorKind::Closed);
  KenwoodProtocol p(11, "B", kKenwoodFast);
  auto r = p.ReadFrequency(wire);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->message, "write FB;: port closed");
  EXPECT_EQ(r.error->kind, ErrorKind::Closed);
  EXPECT_EQ(Text(r.raw), "FB;");
  auto w = p.WriteFrequency(wire, 7030000);
  EXPECT_EQ(w.error->message, "write frequency: port closed");
}

TEST(KenwoodReadTest, FixedVFOBAsksOnlyForB) {
  KenwoodRadio radio;
  Wire wire;
  wire.reply = [&](const Bytes& w) {
    // Handle works on a modifiable buffer, so the constant bytes are copied first.
    Bytes in = w;
    return radio.Handle(in);
  };
  KenwoodProtocol p(11, "B", kKenwoodFast);
  auto r = p.ReadFrequency(wire);
  EXPECT_EQ(r.hz, 7030000);
  EXPECT_EQ(Text(wire.Written()), "FB;");
  EXPECT_EQ(p.VFOLabel(), "VFO B");
}

TEST(KenwoodReadTest, AutomaticChoiceFollowsTheKnobLastTurned) {
  KenwoodRadio radio;
  radio.freqA = 7030000;
  radio.freqB = 14060000;
  Wire wire;
  wire.reply = [&](const Bytes& w) {
    Bytes in = w;
    return radio.Handle(in);
  };
  KenwoodProtocol p(11, "", kKenwoodFast);
  // Each row is judged against the one before, so their order matters. In the second, B goes from
  // 14060000 to 14062000 while A stands still, and the choice moves to B. In the last both change,
  // and A, chosen in the row before, is kept.
  struct Step {
    std::int64_t a, b, want;
    const char* label;
  } steps[] = {
      {7030000, 14060000, 7030000, "VFO A"},   // first poll: A
      {7030000, 14062000, 14062000, "VFO B"},  // B turned alone
      {7030000, 14062000, 14062000, "VFO B"},  // nothing turned: stays on B
      {7031000, 14062000, 7031000, "VFO A"},   // A turned alone
      {7032000, 14063000, 7032000, "VFO A"},   // both turned: stays
  };
  for (const auto& s : steps) {
    radio.freqA = s.a;
    radio.freqB = s.b;
    auto r = p.ReadFrequency(wire);
    ASSERT_FALSE(r.error);
    EXPECT_EQ(r.hz, s.want);
    EXPECT_EQ(p.VFOLabel(), s.label);
  }
  // A write goes to the VFO being followed, which is A after the last step.
  EXPECT_EQ(Text(p.WriteFrequency(wire, 7040000).raw), "FA00007040000;");
}

// A missing answer for B must not fail the poll: every read still succeeds with A's frequency.
TEST(KenwoodReadTest, AutomaticChoiceOnARadioWithoutVFOBReadsA) {
  KenwoodRadio radio;
  radio.answerB = false;
  Wire wire;
  wire.reply = [&](const Bytes& w) {
    Bytes in = w;
    return radio.Handle(in);
  };
  KenwoodProtocol p(11, "", kKenwoodFast);
  for (int i = 0; i < 10; ++i) {
    auto r = p.ReadFrequency(wire);
    ASSERT_FALSE(r.error) << r.error->message;
    EXPECT_EQ(r.hz, 14074000);
  }
  EXPECT_EQ(p.VFOLabel(), "VFO A");
  // After a few misses B is no longer asked on every poll.
  std::string written = Text(wire.Written());
  auto asksB = std::count(written.begin(), written.end(), 'B');
  // The commands written are FA; and FB;, so counting the letter B counts the queries for it:
  // three in ten polls.
  EXPECT_EQ(asksB, 3);
}

// 14074000 has 8 digits, so it gets three leading zeros at a setting of 11, one at 9 and none at
// 8. 144174000 has 9 and is sent whole, because cutting it would tune somewhere else.
TEST(KenwoodWriteTest, CommandsArePaddedToTheModelsDigits) {
  struct Case {
    int digits;
    std::string vfo;
    std::int64_t hz;
    std::string sent;
  } cases[] = {
      {11, "A", 14074000, "FA00014074000;"},
      {9, "A", 14074000, "FA014074000;"},
      {8, "A", 14074000, "FA14074000;"},
      {8, "B", 144174000, "FB144174000;"},  // more digits than the setting: all of them
  };
  for (const auto& c : cases) {
    Wire wire;
    KenwoodProtocol p(c.digits, c.vfo, kKenwoodFast);
    auto w = p.WriteFrequency(wire, c.hz);
    EXPECT_FALSE(w.error);
    EXPECT_EQ(Text(w.raw), c.sent);
    EXPECT_EQ(Text(wire.Written()), c.sent);
  }
  // Eight digits reach 99999999. WriteFrequency does not enforce this limit, as the last row above
  // shows.
  EXPECT_EQ(KenwoodProtocol(8, "", kKenwoodFast).MaxFrequencyHz(), 99'999'999);
  EXPECT_EQ(KenwoodProtocol(11, "", kKenwoodFast).Name(), "kenwood_11");
}

// The real serial transport over a pseudo-terminal: a 9-digit Yaesu that echoes its commands.
TEST(KenwoodSerialTest, SerialBackendOverAPseudoTerminal) {
  // Declared before pty, whose callback uses it, so it outlives the simulated port.
  KenwoodRadio radio;
  radio.digits = 9;
  radio.echo = true;
  PtySim pty([&](PtySim& sim, Bytes& in) { sim.Send(radio.Handle(in)); });
  auto model = FindModel("Yaesu FT-991A");
  ASSERT_TRUE(model);
  // The 0 and the empty strings name no line settings, so the speed and stop bits checked below
  // come from the model.
  auto transport = std::make_shared<SerialTransport>(pty.slavePath(), *model, 0, "", "", false, true);
  EXPECT_EQ(transport->mode().baud, 4800);
  EXPECT_EQ(transport->mode().stopBits, StopBitsMode::Two);
  SerialBackend backend(*model, transport, std::make_shared<KenwoodProtocol>(model->FreqDigits, "A"));

  ASSERT_TRUE(backend.Connect({}));
  auto probe = backend.Probe();
  ASSERT_FALSE(probe.error) << probe.error->message;
  EXPECT_EQ(probe.decoded, "Probe OK: VFO A 14.074000 MHz");
  // These are the ASCII bytes of FA014074000; with the radio's echo of the query left out.
  EXPECT_EQ(HexSpaced(probe.raw), "46 41 30 31 34 30 37 34 30 30 30 3B");
  EXPECT_TRUE(backend.IcomSafety().empty());

  auto w = backend.WriteFrequency(7030000);
  ASSERT_FALSE(w.error);
  // For a write the exchange shows the command sent, here 7030000 padded to the model's 9 digits.
  EXPECT_EQ(w.exchange, HexSpaced(std::string_view("FA007030000;")));
  auto r = backend.ReadFrequency();
  ASSERT_FALSE(r.error) << r.error->message;
  EXPECT_EQ(r.hz, 7030000);

  // Closed, every operation fails; a reconnect reopens the same transport.
  ASSERT_TRUE(backend.Close());
  // Closing twice is allowed and succeeds both times.
  ASSERT_TRUE(backend.Close());
  EXPECT_EQ(backend.ReadFrequency().error->message, "write FA;: port closed");
  ASSERT_TRUE(backend.Connect({}));
  EXPECT_EQ(backend.ReadFrequency().hz, 7030000);

  // A radio switched off: the probe says so.
  radio.silent = true;
  // This second backend shares the transport reopened above, so it probes without a Connect of its
  // own. It takes the short timing to keep the wait for a silent radio brief.
  auto off = SerialBackend(*model, transport, std::make_shared<KenwoodProtocol>(9, "A", kKenwoodFast)).Probe();
  ASSERT_TRUE(off.error);
  EXPECT_EQ(off.decoded, "Probe (no response — radio may be off)");
  EXPECT_EQ(off.error->message, "response too short: 0 bytes");
}

}  // namespace
}  // namespace velt::radio
