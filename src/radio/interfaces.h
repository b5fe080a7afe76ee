// The three seams of radio control: a Backend reaches one radio for the manager, a Protocol
// speaks one serial CAT dialect, a Transport carries its bytes (serial port or TCP).
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "radio/errors.h"

namespace velt::radio {

// One frequency read of a backend: the exchange text is what the CAT log shows for it (the
// reply as hex for a serial radio, a short transcript for a network service).
struct BackendRead {
  std::int64_t hz = 0;
  std::string exchange;
  std::optional<Error> error;
};

// What a backend sent to tune the radio, and how that went.
struct BackendWrite {
  std::string exchange;
  std::optional<Error> error;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Releases the radio. A second close is harmless.
  virtual Result<void> Close() = 0;
  // Opens the way to the radio; called again after Close on a reconnect. A stop request ends
  // a connect that is still waiting (a discovery, a dial) with a Cancelled error.
  virtual Result<void> Connect(std::stop_token stop) = 0;
  // Shown as the status model.
  virtual std::string Name() const = 0;
  virtual BackendRead ReadFrequency() = 0;
  virtual BackendWrite WriteFrequency(std::int64_t hz) = 0;
  // The highest frequency the radio's command set can express; a larger value would be cut to
  // other digits on the wire.
  virtual std::int64_t MaxFrequencyHz() const { return std::numeric_limits<std::int64_t>::max(); }
};

// A byte stream to the radio.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual Result<void> Close() = 0;
  virtual Result<void> Open() = 0;
  // A serial read whose limit passes returns 0 bytes and no error; a TCP read reports the
  // time-out as an error.
  virtual Result<size_t> Read(std::span<std::uint8_t> buf) = 0;
  // The limit for the reads that follow.
  virtual Result<void> SetReadTimeout(std::chrono::milliseconds d) = 0;
  virtual Result<size_t> Write(std::span<const std::uint8_t> data) = 0;
};

// A transport that can wait until written bytes have left (the serial port).
class Drainer {
 public:
  virtual ~Drainer() = default;
  virtual Result<void> Drain() = 0;
};

// Raw bytes of one protocol read: what was received (or the request when sending it failed).
struct ProtocolRead {
  std::int64_t hz = 0;
  Bytes raw;
  std::optional<Error> error;
};

struct ProtocolWrite {
  Bytes raw;  // the command sent
  std::optional<Error> error;
};

class Protocol {
 public:
  virtual ~Protocol() = default;
  virtual std::string Name() const = 0;
  virtual ProtocolRead ReadFrequency(Transport& t) = 0;
  virtual ProtocolWrite WriteFrequency(Transport& t, std::int64_t hz) = 0;
  virtual std::int64_t MaxFrequencyHz() const = 0;
};

// Optional capability of a protocol or backend: the label of the VFO it follows ("VFO A").
class VFOLabeler {
 public:
  virtual ~VFOLabeler() = default;
  virtual std::string VFOLabel() const = 0;
};

// The time limits of one serial CAT exchange. Radios get the defaults; tests shorten them.
struct ExchangeTiming {
  std::chrono::milliseconds window{2000};     // the whole wait for a reply
  std::chrono::milliseconds readLimit{500};   // one read call
  std::chrono::milliseconds ackWindow{500};   // CI-V: wait for the answer to a set command
};

// Discards bytes already waiting: a 1 ms read limit, at most 100 reads of 64 bytes within
// 50 ms, stopping at the first empty read. Errors are ignored; the limit stays at 1 ms.
void drainPending(Transport& t);
// Reads and discards for the whole total time, pausing 5 ms after every empty read.
void drainPendingAggressive(Transport& t, int totalMs, int readTimeoutMs);

}  // namespace velt::radio
