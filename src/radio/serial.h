// Serial ports through POSIX termios, and the serial transport of the CAT protocols.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "radio/interfaces.h"
#include "radio/models.h"
#include "util/background.h"

namespace velt::radio {

enum class ParityMode { None, Odd, Even };
enum class StopBitsMode { One, OnePointFive, Two };

struct SerialMode {
  int baud = 9600;
  int dataBits = 8;
  ParityMode parity = ParityMode::None;
  StopBitsMode stopBits = StopBitsMode::One;
  bool initialDTR = false;
  bool initialRTS = false;
};

// The known names: "none", "odd", "even" and "1", "1.5", "2".
std::optional<ParityMode> ParityFromName(std::string_view name);
std::optional<StopBitsMode> StopBitsFromName(std::string_view name);

// One open serial device. Close may come from another thread: it wakes a blocked read at once
// and releases the device; the descriptor number itself lives until the object goes.
class SerialPort {
 public:
  // Errors: NotExist ("no such file or directory"), Permission ("permission denied"), Busy
  // ("serial port already in use"), or the system's text.
  static Result<std::shared_ptr<SerialPort>> Open(const std::string& path, const SerialMode& mode);
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // 0 bytes and no error when the limit passes; a Closed error ("port has been closed") after
  // Close.
  Result<size_t> Read(std::span<std::uint8_t> buf, std::chrono::milliseconds limit);
  Result<size_t> Write(std::span<const std::uint8_t> data);
  Result<void> SetMode(const SerialMode& mode);
  Result<void> SetDTR(bool on);
  Result<void> SetRTS(bool on);
  Result<void> ResetInputBuffer();
  Result<void> Drain();
  Result<void> Close();

 private:
  SerialPort(int fd, int wake) : fd_(fd), wake_(wake) {}
  Result<void> ModemBit(int bit, bool on);
  int fd_;
  int wake_;
  std::mutex closeMu_;
  std::atomic<bool> closed_{false};
};

// Opens a device; the serial transport takes one so that tests can stand in a slow open.
using SerialOpener = std::function<Result<std::shared_ptr<SerialPort>>(const std::string&, const SerialMode&)>;

class SerialTransport : public Transport, public Drainer {
 public:
  struct Options {
    std::chrono::milliseconds openLimit{5000};
    SerialOpener opener;  // SerialPort::Open when empty
  };

  // Speed: baud when above 0, else the model's default. Parity and stop bits: the given names
  // when known, else the model's, else none and one. DTR and RTS: the levels held while open.
  SerialTransport(std::string portName, const RadioModel& model, int baud, std::string_view parity,
                  std::string_view stopBits, bool dtr, bool rts, Options options);
  SerialTransport(std::string portName, const RadioModel& model, int baud, std::string_view parity,
                  std::string_view stopBits, bool dtr, bool rts)
      : SerialTransport(std::move(portName), model, baud, parity, stopBits, dtr, rts, Options{}) {}
  ~SerialTransport() override;

  Result<void> Close() override;
  Result<void> Open() override;
  Result<size_t> Read(std::span<std::uint8_t> buf) override;
  Result<void> SetReadTimeout(std::chrono::milliseconds d) override;
  Result<size_t> Write(std::span<const std::uint8_t> data) override;
  Result<void> Drain() override;
  Result<void> ResetInputBuffer();

  const std::string& portName() const { return portName_; }
  const SerialMode& mode() const { return mode_; }

 private:
  std::shared_ptr<SerialPort> current() const;

  std::string portName_;
  SerialMode mode_;
  bool dtrOn_;
  bool rtsOn_;
  Options options_;
  mutable std::mutex mu_;
  std::shared_ptr<SerialPort> port_;  // guarded by mu_
  util::InterruptibleTask opening_;   // guarded by mu_: an open that outlived its limit
  std::atomic<std::int64_t> readTimeoutMs_{0};
};

// Marks every descriptor of this process that refers to the device close-on-exec, so programs
// the application starts never inherit the radio's port. Failures are ignored.
void markCloseOnExec(const std::string& portName);

// The serial port names the system reports ("/dev/ttyUSB0", ...).
Result<std::vector<std::string>> ListSerialPorts();

// A speed in baud that a serial port can be set to (the standard rates from 50 to 1000000).
bool IsSerialSpeed(int baud);
// Opens the port at 9600 8N1 and closes it again: 0 opened, 1 permission denied, 2 busy,
// 3 does not exist, 4 other (with the error).
struct ProbeOutcome {
  int code = 0;
  std::optional<Error> error;
};
ProbeOutcome ProbeSerialPort(const std::string& portName);

}  // namespace velt::radio
