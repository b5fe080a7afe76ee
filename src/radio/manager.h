// The radio manager: the program's one radio connection. It connects a backend, polls its
// frequency, tunes it on request, reconnects a radio that stops answering (with a hold-off),
// and keeps a bounded CAT log. Status and log entries go out through the two callbacks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "radio/interfaces.h"

namespace velt::radio {

class Protocol;
class SerialBackend;
struct DoneFlag;

// The radio state as the windows see it ("radio_status").
struct RadioStatus {
  bool Connected = false;
  std::string Model;
  std::int64_t FreqHz = 0;
  std::string Band;
  std::string VFOLabel;   // left out of the JSON when empty
  std::string LastError;  // left out of the JSON when empty
  bool operator==(const RadioStatus&) const = default;
};

// "tx" for bytes sent to the radio; "rx" for bytes received and the manager's own notes.
using Direction = std::string;

// One CAT log entry ("radio_log").
struct LogEntry {
  std::chrono::system_clock::time_point Time;
  radio::Direction Direction;
  std::string Hex;
  std::string Decoded;
  std::string Error;        // left out of the JSON when empty
  int SuppressedCount = 0;  // left out of the JSON when zero
};

nlohmann::ordered_json ToJSON(const RadioStatus& s);
// Time as RFC 3339 with fractional seconds and the zone offset.
nlohmann::ordered_json ToJSON(const LogEntry& e);

// The bounded CAT log: when full, the newest half is kept, so trimming happens once per half.
class CatLog {
 public:
  explicit CatLog(int limit);
  void Append(const LogEntry& e);
  std::vector<LogEntry> Entries() const;  // oldest first
  void Clear();
  int limit() const { return limit_; }

 private:
  const int limit_;
  mutable std::mutex mu_;
  std::vector<LogEntry> entries_;
};

using StatusCallback = std::function<void(const RadioStatus&)>;
using LogCallback = std::function<void(const LogEntry&)>;

class Manager {
 public:
  struct Options {
    std::chrono::milliseconds pollInterval{500};
    int logLimit = 500;
    // A backend close that does not return within this is abandoned.
    std::chrono::milliseconds closeLimit{5000};
    // After a failed reconnect, the next attempt waits this long.
    std::chrono::milliseconds holdOff{30000};
    // How long Disconnect waits for the poll task to end.
    std::chrono::milliseconds pollDoneWait{1000};
    // The clock of the hold-off (steady) and of the log entries (wall); real clocks when empty.
    std::function<std::chrono::steady_clock::time_point()> monoNow;
    std::function<std::chrono::system_clock::time_point()> wallNow;
    // One line of the program log, for a failure of the poll task; dropped when empty.
    std::function<void(std::string_view)> logLine;
  };

  Manager(Options options, StatusCallback onStatus, LogCallback onLog);
  // Disconnects and joins every task it started.
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Connects the backend and starts polling. pollMs above 0 replaces the poll interval. A
  // connect that a Disconnect ended before it finished returns a Cancelled error.
  Result<void> Connect(std::shared_ptr<Backend> backend, int pollMs);
  // Stops polling and closes the backend; the close result (or "backend.Close timed out").
  Result<void> Disconnect();
  Result<void> SetFrequency(std::int64_t hz);
  radio::RadioStatus Status() const;
  std::vector<LogEntry> Log() const;
  void ClearLog();
  // The highest frequency the connected radio's commands can express; none while idle.
  std::optional<std::int64_t> MaxFrequencyHz() const;
  std::chrono::milliseconds PollInterval() const;
  int LogLimit() const { return log_.limit(); }

 private:
  struct PollTask;

  void pollLoop(std::stop_token stop, std::uint64_t session);
  void pollOnce();
  void reconnectCheck();
  Result<void> closeWithLimit(const std::shared_ptr<Backend>& b);
  void startPollLocked(std::uint64_t session);
  struct RetiredTask;
  void retire(std::jthread t, std::shared_ptr<DoneFlag> done);

  // Callers hold mu_.
  void pushStatusLocked();
  radio::RadioStatus statusLocked() const;
  std::string vfoLabelLocked(bool forStatus) const;
  void flushReadRunLocked();
  void flushErrRunLocked();
  void clearConnectionLocked();

  void appendLog(Direction dir, std::string hex, std::string decoded, std::string error = {}, int suppressed = 0);
  std::chrono::steady_clock::time_point monoNow() const;
  std::chrono::system_clock::time_point wallNow() const;

  Options options_;

  // Lock order: ioMu_ before mu_, mu_ before the CAT log's lock; tasksMu_ is a leaf.
  mutable std::shared_mutex mu_;
  std::shared_ptr<Backend> backend_;
  std::string backendName_;
  std::mutex ioMu_;
  std::shared_ptr<Transport> transport_;
  std::shared_ptr<Protocol> protocol_;
  bool connecting_ = false;
  bool connected_ = false;
  std::uint64_t connectSessionID_ = 0;
  std::int64_t freqHz_ = 0;
  std::string lastError_;
  std::chrono::milliseconds pollInterval_;
  std::stop_source connectStop_;  // ends a connect or reconnect that is still waiting
  std::unique_ptr<PollTask> pollTask_;

  CatLog log_;  // its lock comes after mu_

  int suppressCount_ = 0;
  std::string suppressHex_;
  std::string suppressDecoded_;
  int errSuppressCount_ = 0;
  std::string errSuppressMsg_;
  std::string errSuppressHex_;
  int consecutiveErrors_ = 0;
  std::optional<std::chrono::steady_clock::time_point> nextReconnectAt_;
  int consecutiveSuccesses_ = 0;

  StatusCallback onStatus_;
  LogCallback onLog_;

  // Tasks that outlived their wait (a close that hung, a poll task stuck in a read); joined
  // when they end, at the latest when the manager goes.
  std::mutex tasksMu_;
  std::vector<RetiredTask> retired_;
};

}  // namespace velt::radio
