// The radio manager the program holds: not connected until the radio area is
// built, which replaces it in the composition root.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace velt::app {

struct RadioStatus {
  bool connected = false;
  std::string model;
  std::int64_t freqHz = 0;
  std::string band;
  std::string vfoLabel;
  std::string lastError;
};
nlohmann::ordered_json ToJSON(const RadioStatus& s);

struct LogEntry {
  std::string time;
  std::string direction;  // "tx" or "rx"
  std::string hex;
  std::string decoded;
  std::string error;
  int suppressedCount = 0;
};
nlohmann::ordered_json ToJSON(const LogEntry& e);

// The manager calls onStatus whenever it reports its status and onLog with each CAT log entry.
class RadioManager {
 public:
  RadioManager(std::function<void(const RadioStatus&)> onStatus, std::function<void(const LogEntry&)> onLog)
      : onStatus_(std::move(onStatus)), onLog_(std::move(onLog)) {}
  std::expected<void, std::string> Disconnect() { return {}; }
  int PollIntervalMs() const { return 500; }
  int LogLimit() const { return 500; }

 private:
  std::function<void(const RadioStatus&)> onStatus_;
  std::function<void(const LogEntry&)> onLog_;
};

// One CAT log entry as a line of the program's log.
void logRadioEntry(const LogEntry& e);

}  // namespace velt::app
