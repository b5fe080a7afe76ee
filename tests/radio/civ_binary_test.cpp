/*
 * Drives the CI-V and the fixed-reply radio protocols at three depths: the encoding and scanning
 * functions alone, protocol objects over a scripted Wire, and whole backends over a
 * pseudo-terminal. The CI-V tests share one simulated radio, IcomRadio, which takes command bytes,
 * changes its own frequency and returns the bytes a bus would carry; it is hooked either to a Wire
 * or to a PtySim. Most checks are tables whose rows pair the bytes on the line with the frequency
 * or the exact error text expected, so a change of wording in the protocols fails here too.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "radio/binary_protocols.h"
#include "radio/icom.h"
#include "radio/manager.h"
#include "radio/serial.h"
#include "radio/serial_backend.h"
#include "sim.h"

namespace velt::radio {
namespace {

using namespace std::chrono_literals;
using testing::B;
using testing::H;
using testing::PtySim;
using testing::Wire;

// Short waits for the protocols run over a Wire, where silence is often the expected case. The
// pseudo-terminal tests build their protocols without it and so run with the default timing.
const ExchangeTiming kFast{150ms, 20ms, 60ms};

// Joins frames in the order given, so that one buffer can hold what several senders put on the
// bus.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// CI-V sends a frequency as BCD, two digits to a byte, lowest pair first. 14,074,000 Hz splits
// into 14 07 40 00, goes out as 00 40 07 14, and gets one more 00 when the radio uses five bytes.
TEST(CIVTest, FrequencyEncoding) {
  struct Case {
    std::int64_t hz;
    int bytes;
    Bytes bcd;
  } cases[] = {
      {14'074'000, 5, H({0x00, 0x40, 0x07, 0x14, 0x00})},
      {14'074'000, 4, H({0x00, 0x40, 0x07, 0x14})},
      {1'234'567'890, 4, H({0x90, 0x78, 0x56, 0x34})},  // the last eight digits only
      {432'100'000, 5, H({0x00, 0x00, 0x10, 0x32, 0x04})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encodeCIVFrequency(c.hz, c.bytes), c.bcd) << c.hz;
    // Decoding gives the input back only if its digits fitted. Four bytes hold eight digits, so
    // 1,234,567,890 is sent as 34,567,890 and cannot return whole.
    if (c.hz < 100'000'000 || c.bytes == 5) {
      EXPECT_EQ(decodeCIVFrequency(c.bcd), c.hz) << c.hz;
    }
  }
  // The low nibble of the first byte counts units, so 0x0A adds ten of them.
  EXPECT_EQ(decodeCIVFrequency(H({0x0A, 0x00})), 10) << "nibbles above 9 are decoded, not refused";
  // The limit follows from the BCD width: five bytes give ten nines, four bytes give eight. The
  // name carries the address as two hex digits, zero-padded.
  EXPECT_EQ(IcomProtocol(0x94, 5).MaxFrequencyHz(), 9'999'999'999);
  EXPECT_EQ(IcomProtocol(0x04, 4).MaxFrequencyHz(), 99'999'999);
  EXPECT_EQ(IcomProtocol(0x94, 5).Name(), "icom_civ_94");
  EXPECT_EQ(IcomProtocol(0x04, 4).Name(), "icom_civ_04");
}

TEST(CIVTest, AnswerScan) {
  // A frame is FE FE, receiver, sender, command, data, FD. The echo is our own command, to 94 from
  // E0; an answer has the two addresses swapped, which is how the scan tells them apart.
  const Bytes echo = H({0xFE, 0xFE, 0x94, 0xE0, 0x03, 0xFD});
  const Bytes answer = H({0xFE, 0xFE, 0xE0, 0x94, 0x03, 0x00, 0x40, 0x07, 0x14, 0x00, 0xFD});
  const Bytes from98 = H({0xFE, 0xFE, 0xE0, 0x98, 0x03, 0x00, 0x40, 0x07, 0x14, 0x00, 0xFD});
  const Bytes badEnd = H({0xFE, 0xFE, 0xE0, 0x94, 0x03, 0x00, 0x40, 0x07, 0x14, 0x00, 0xFC});
  // A different frequency from badEnd's: 00 00 03 07 00 is 7,030,000 Hz, so the case that holds
  // both frames shows which one was read.
  const Bytes answer2 = H({0xFE, 0xFE, 0xE0, 0x94, 0x03, 0x00, 0x00, 0x03, 0x07, 0x00, 0xFD});
  // A frame from another address becomes the mismatch error only when no frame from the expected
  // address is held, hence the two cases with from98. The cut frame has lost two of its 11 bytes,
  // which gives the 9 in its message.
  struct Case {
    const char* name;
    Bytes held;
    int freqBytes;
    std::int64_t hz;
    std::string error;
  } cases[] = {
      {"echo then answer", Cat({echo, answer}), 5, 14074000, ""},
      {"other address only", from98, 5, 0,
       "CI-V address mismatch: expected 0x94, radio responded with 0x98 (change CI-V address in radio settings)"},
      {"other address, then ours", Cat({from98, answer}), 5, 14074000, ""},
      {"4-byte answer", H({0xFE, 0xFE, 0xE0, 0x94, 0x03, 0x00, 0x40, 0x07, 0x14, 0xFD}), 4, 14074000, ""},
      {"wrong end byte skipped", Cat({badEnd, answer2}), 5, 7030000, ""},
      {"frame cut short", Bytes(answer.begin(), answer.end() - 2), 5, 0, "no valid CI-V response frame found in 9 bytes"},
      {"nothing", {}, 5, 0, "no valid CI-V response frame found in 0 bytes"},
  };
  for (const auto& c : cases) {
    // Both outcomes are folded into one value and one text, so a success must also have no error
    // and a failure must show its exact message.
    auto r = parseCIVResponse(c.held, 0x94, c.freqBytes);
    EXPECT_EQ(r ? *r : 0, c.hz) << c.name;
    EXPECT_EQ(r ? "" : r.error().message, c.error) << c.name;
  }
}

// A CI-V radio on the bus, with the knobs of the faults radios show.
struct IcomRadio {
  // The address it obeys. Commands for another one are still recorded and echoed, but get no
  // answer.
  std::uint8_t addr = 0x94;
  std::uint8_t answerAs = 0x94;  // the address it answers from
  // The BCD width used both for read answers and for taking a set command apart; it has to match
  // the protocol under test.
  int freqBytes = 5;
  std::int64_t freq = 14074000;
  bool echo = true;   // the bus repeats every command
  bool nak = false;   // refuses set commands
  // When false, neither acceptance nor refusal is sent, though the frequency still changes unless
  // nak is set.
  bool ackSets = true;
  size_t scopeNoise = 0;  // bytes of waveform data sent before a read answer
  std::vector<Bytes> commands;

  // Takes the finished commands off the front of in, one per FD, and returns echoes and answers in
  // the order a bus would carry them. A tail without its FD stays in the caller's buffer, so a
  // command that arrives in pieces is completed by a later call.
  Bytes Handle(Bytes& in) {
    Bytes out;
    while (true) {
      auto end = std::find(in.begin(), in.end(), 0xFD);
      if (end == in.end()) break;
      // Copied before the erase, which invalidates end and shifts the remaining bytes.
      Bytes cmd(in.begin(), end + 1);
      in.erase(in.begin(), end + 1);
      commands.push_back(cmd);
      if (echo) out.insert(out.end(), cmd.begin(), cmd.end());
      // Six bytes are the shortest command: FE FE, two addresses, the command byte and FD. The
      // size is tested first so that cmd[2] here and cmd[4] below exist. The echo has already been
      // queued, since a bus repeats a command whoever it is for.
      if (cmd.size() < 6 || cmd[2] != addr) continue;
      auto frame = [&](Bytes body) {
        Bytes f{0xFE, 0xFE, 0xE0, answerAs};
        f.insert(f.end(), body.begin(), body.end());
        f.push_back(0xFD);
        out.insert(out.end(), f.begin(), f.end());
      };
      if (cmd[4] == 0x03) {
        // The filler alternates 11 and 27 and never holds FE or FD, so it cannot be taken for the
        // start or end of a frame.
        for (size_t i = 0; i < scopeNoise; ++i) out.push_back(i % 2 ? 0x27 : 0x11);
        Bytes body{0x03};
        auto bcd = encodeCIVFrequency(freq, freqBytes);
        body.insert(body.end(), bcd.begin(), bcd.end());
        frame(body);
      } else if (cmd[4] == 0x05) {
        // The BCD starts at index 5, after the preamble, the addresses and the command byte. In FE
        // FE 94 E0 05 00 00 03 07 00 FD it is 00 00 03 07 00, which is 7,030,000 Hz.
        if (!nak) freq = decodeCIVFrequency(std::span(cmd).subspan(5, static_cast<size_t>(freqBytes)));
        // FB accepts and FA refuses.
        if (ackSets) frame({static_cast<std::uint8_t>(nak ? 0xFA : 0xFB)});
      } else {
        // Other commands, such as PTT off (1C) or scope data off (27), are accepted whatever nak
        // and ackSets say.
        frame({0xFB});
      }
    }
    return out;
  }
};

// Answers each write on its own. The bytes are copied because Handle erases from its argument, so
// an unfinished command is not carried over to the next write. The radio is held by reference and
// must outlive the Wire's use.
void Attach(Wire& w, IcomRadio& radio) {
  w.reply = [&radio](const Bytes& written) {
    Bytes in = written;
    return radio.Handle(in);
  };
}

// Each case runs a read and then a set against a fresh radio, because a fault can hit one and
// spare the other: an answer from the wrong address fails the read, yet the set passes, as it does
// on silence. In the noise case the radio sends 256 filler bytes and then an 11-byte frame; the
// message counts 256 bytes, so the read ended before the frame.
TEST(CIVTest, ReadAndSetOverTheBus) {
  struct Case {
    const char* name;
    std::function<void(IcomRadio&)> setup;
    std::int64_t readHz;
    std::string readError;
    std::string setError;
  } cases[] = {
      {"echoing radio", [](IcomRadio&) {}, 14074000, "", ""},
      {"wrong address", [](IcomRadio& r) { r.answerAs = 0x98; }, 0,
       "CI-V address mismatch: expected 0x94, radio responded with 0x98 (change CI-V address in radio settings)", ""},
      {"refused set", [](IcomRadio& r) { r.nak = true; }, 14074000, "", "radio rejected frequency change (CI-V NAK)"},
      {"silent set counts as accepted", [](IcomRadio& r) { r.ackSets = false; r.echo = false; }, 14074000, "", ""},
      {"noise filling the read", [](IcomRadio& r) { r.scopeNoise = 256; r.echo = false; }, 0,
       "no valid CI-V response frame found in 256 bytes", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IcomRadio radio;
    c.setup(radio);
    Wire wire;
    Attach(wire, radio);
    IcomProtocol p(0x94, 5, kFast);
    auto r = p.ReadFrequency(wire);
    EXPECT_EQ(r.hz, c.readHz);
    EXPECT_EQ(r.error ? r.error->message : "", c.readError);
    auto w = p.WriteFrequency(wire, 7030000);
    EXPECT_EQ(w.error ? w.error->message : "", c.setError);
    // The raw bytes are the command as sent, the same whether the radio accepts, refuses or stays
    // silent.
    EXPECT_EQ(w.raw, H({0xFE, 0xFE, 0x94, 0xE0, 0x05, 0x00, 0x00, 0x03, 0x07, 0x00, 0xFD}));
  }
  // With the write failing, each operation must put its own step in front of the cause. The wire
  // after it accepts writes and fails reads, which has to give the read's wording instead.
  Wire broken;
  broken.writeError = MakeError("port closed", ErrorKind::Closed);
  IcomProtocol p(0x94, 5, kFast);
  EXPECT_EQ(p.ReadFrequency(broken).error->message, "write CI-V read cmd: port closed");
  EXPECT_EQ(p.WriteFrequency(broken, 1).error->message, "write CI-V set freq: port closed");
  EXPECT_EQ(p.SendPTTOff(broken).error->message, "write CI-V PTT off: port closed");
  EXPECT_EQ(p.SendScopeDataOff(broken).error->message, "write CI-V scope data off: port closed");
  Wire dead;
  dead.failReads = true;
  EXPECT_EQ(p.ReadFrequency(dead).error->message, "read CI-V response: port has been closed");
}

// An IC-7300 through the real serial transport and the manager: the safety commands and the
// probe reach the CAT log, then polls and a tune.
TEST(CIVTest, IC7300OverAPseudoTerminal) {
  // Guards radio, which the pseudo-terminal's handler and the test body both touch. Both are
  // declared before pty, so they are destroyed after it.
  std::mutex mu;
  IcomRadio radio;
  // A read brings 6 echoed bytes, 40 of noise and the 11-byte answer, 57 in all, well below the
  // 256 that hide the answer in the noise case.
  radio.scopeNoise = 40;
  PtySim pty([&](PtySim& sim, Bytes& in) {
    std::lock_guard lk(mu);
    sim.Send(radio.Handle(in));
  });
  auto model = *FindModel("Icom IC-7300");
  auto backend = std::make_shared<SerialBackend>(
      model, std::make_shared<SerialTransport>(pty.slavePath(), model, 0, "", "", false, false),
      std::make_shared<IcomProtocol>(model.CIVAddr, model.FreqBytes));
  Manager::Options o;
  o.pollInterval = 20ms;
  // Guards statuses, which the manager's callback fills. Both are declared before the manager so
  // that they outlive it.
  std::mutex smu;
  std::vector<RadioStatus> statuses;
  Manager m(o,
            [&](const RadioStatus& s) {
              std::lock_guard lk(smu);
              statuses.push_back(s);
            },
            nullptr);
  ASSERT_TRUE(m.Connect(backend, 0));
  auto log = m.Log();
  // At least three, not exactly three, since polls may already have added entries. The order
  // matters: transmit is switched off before anything else is sent, and scope data before the
  // probe has to find its answer.
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0].Direction, "tx");
  EXPECT_EQ(log[0].Decoded, "PTT Off (safety)");
  EXPECT_EQ(log[0].Hex, "FE FE 94 E0 1C 00 00 FD");
  EXPECT_EQ(log[1].Decoded, "Scope data OFF");
  EXPECT_EQ(log[1].Hex, "FE FE 94 E0 27 11 00 FD");
  EXPECT_EQ(log[2].Decoded, "Probe OK: VFO A 14.074000 MHz");
  EXPECT_EQ(m.Status().FreqHz, 14074000);
  EXPECT_EQ(m.Status().VFOLabel, "");
  EXPECT_EQ(m.MaxFrequencyHz(), 9'999'999'999);

  ASSERT_TRUE(m.SetFrequency(7030000));
  {
    // The radio is changed behind the manager's back, so only a poll can find 7,031,500. The scope
    // ends before the wait because the handler needs mu to answer that poll.
    std::lock_guard lk(mu);
    EXPECT_EQ(radio.freq, 7030000);
    radio.freq = 7031500;  // the operator turns the knob
  }
  ASSERT_TRUE(testing::WaitUntil([&] {
    std::lock_guard lk(smu);
    return statuses.back().FreqHz == 7031500;
  }));
  ASSERT_TRUE(m.Disconnect());
}

// Each row gives the read request, the radio's reply with the frequency or error it must yield,
// and the bytes of a set command. Read and set are checked separately, so a row with a bad reply
// still has a valid set.
TEST(BinaryProtocolTest, RepliesAndSetCommands) {
  struct Case {
    const char* name;
    std::shared_ptr<FixedReplyProtocol> p;
    Bytes request;
    Bytes reply;
    std::int64_t hz;
    std::string error;
    std::int64_t setHz;
    Bytes set;
  };
  // Filler of 0x55 shows that only bytes 1 to 4 count. They are a big-endian 0x01579A80,
  // 22,518,400 steps of 0.625 Hz, which is 14,074,000 Hz.
  Bytes mp1Reply(16, 0x55);
  mp1Reply[1] = 0x01;
  mp1Reply[2] = 0x57;
  mp1Reply[3] = 0x9A;
  mp1Reply[4] = 0x80;
  // Legacy Yaesu BCD counts tens of Hz, highest pair first: 01 40 74 00 is 1,407,400 tens, and a
  // set of 5 Hz becomes zero. The FT-1000MP set sends the same pairs in reverse. Eagle uses eight
  // zero-padded ASCII digits, Pegasus a big-endian binary number: 0x00D6C090 is 14,074,000.
  Case cases[] = {
      {"legacy Yaesu", std::make_shared<YaesuLegacyProtocol>(kFast), H({0, 0, 0, 0, 3}), H({0x01, 0x40, 0x74, 0x00, 0x0C}),
       14074000, "", 14074000, H({0x01, 0x40, 0x74, 0x00, 0x01})},
      {"legacy Yaesu, single Hz dropped", std::make_shared<YaesuLegacyProtocol>(kFast), H({0, 0, 0, 0, 3}),
       H({0x00, 0x70, 0x30, 0x00, 0x03}), 7030000, "", 5, H({0, 0, 0, 0, 1})},
      {"FT-1000MP", std::make_shared<YaesuMP1Protocol>(kFast), H({0, 0, 0, 2, 0x10}), mp1Reply, 14074000, "",
       14074000, H({0x00, 0x74, 0x40, 0x01, 0x0A})},
      {"Eagle", std::make_shared<TentecEagleProtocol>(kFast), B("?AF\r"), B("@AF14074000\r"), 14074000, "", 7030000,
       B("*AF07030000\r")},
      {"Eagle wrong header", std::make_shared<TentecEagleProtocol>(kFast), B("?AF\r"), B("@AG14074000\r"), 0,
       "Ten-Tec Eagle response missing @AF header: \"@AG14074000\\r\"", 7030000, B("*AF07030000\r")},
      {"Eagle digits", std::make_shared<TentecEagleProtocol>(kFast), B("?AF\r"), B("@AF1407400X\r"), 0,
       "Ten-Tec Eagle response parse: invalid syntax (\"1407400X\")", 7030000, B("*AF07030000\r")},
      {"Pegasus", std::make_shared<TentecPegasusProtocol>(kFast), B("?A\r"), H({0x41, 0x00, 0xD6, 0xC0, 0x90, 0x0D}),
       14074000, "", 14074000, H({0x2A, 0x41, 0x00, 0xD6, 0xC0, 0x90, 0x0D})},
      {"Yaesu stops after 3 of 5", std::make_shared<YaesuLegacyProtocol>(kFast), H({0, 0, 0, 0, 3}), H({1, 2, 3}), 0,
       "incomplete Yaesu response: 3 bytes", 0, H({0, 0, 0, 0, 1})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Wire wire;
    wire.reply = [&](const Bytes&) { return c.reply; };
    auto r = c.p->ReadFrequency(wire);
    EXPECT_EQ(wire.Written(), c.request);
    EXPECT_EQ(r.hz, c.hz);
    EXPECT_EQ(r.error ? r.error->message : "", c.error);
    // A second wire, so that what was written holds the set command without the read request
    // before it.
    Wire out;
    auto w = c.p->WriteFrequency(out, c.setHz);
    EXPECT_EQ(w.raw, c.set);
    EXPECT_EQ(out.Written(), c.set);
  }
}

TEST(BinaryProtocolTest, ErrorTextsNameTheProtocol) {
  struct Case {
    std::shared_ptr<FixedReplyProtocol> p;
    std::string label;
  } cases[] = {
      {std::make_shared<YaesuLegacyProtocol>(kFast), "Yaesu"},
      {std::make_shared<YaesuMP1Protocol>(kFast), "FT-1000MP"},
      {std::make_shared<TentecEagleProtocol>(kFast), "Ten-Tec Eagle"},
      {std::make_shared<TentecPegasusProtocol>(kFast), "Ten-Tec Pegasus"},
  };
  for (const auto& c : cases) {
    Wire broken;
    broken.writeError = MakeError("port closed", ErrorKind::Closed);
    EXPECT_EQ(c.p->ReadFrequency(broken).error->message, "write " + c.label + " read cmd: port closed");
    EXPECT_EQ(c.p->WriteFrequency(broken, 1).error->message, "write " + c.label + " set freq: port closed");
    // Two bytes arrive before the reads fail, and the message must keep that count.
    Wire dead;
    dead.reply = [](const Bytes&) { return H({0x01, 0x02}); };
    dead.failReads = true;
    EXPECT_EQ(c.p->ReadFrequency(dead).error->message,
              "read " + c.label + " response: port has been closed (got 2 bytes)");
  }
}

// A legacy Yaesu through the real serial transport: the reply may come in pieces.
TEST(BinaryProtocolTest, LegacyYaesuOverAPseudoTerminalInPieces) {
  PtySim pty([](PtySim& sim, Bytes& in) {
    // Bytes are left in the buffer until a whole five-byte request is there; answering sooner
    // could send the reply twice.
    if (in.size() < 5) return;
    in.clear();
    sim.Send(H({0x01, 0x40}));
    std::this_thread::sleep_for(5ms);
    sim.Send(H({0x74, 0x00, 0x0C}));
  });
  auto model = *FindModel("Yaesu FT-817ND");
  SerialBackend b(model, std::make_shared<SerialTransport>(pty.slavePath(), model, 0, "", "", false, false),
                  std::make_shared<YaesuLegacyProtocol>());
  ASSERT_TRUE(b.Connect({}));
  auto r = b.ReadFrequency();
  ASSERT_FALSE(r.error) << r.error->message;
  EXPECT_EQ(r.hz, 14074000);
  // The exchange shows the joined reply, not the two pieces it was sent in.
  EXPECT_EQ(r.exchange, "01 40 74 00 0C");
  EXPECT_EQ(b.MaxFrequencyHz(), 999'999'999);
}

}  // namespace
}  // namespace velt::radio
