/*
 * Renders the radio's status and CAT log entries as ordered JSON, and an entry also as one line of
 * the program's log. Empty optional texts and a zero suppressed count are left out of the JSON.
 */
#include "app/radio/radio_manager.h"

#include <algorithm>
#include <cctype>

#include "app/log.h"

namespace velt::app {

using ojson = nlohmann::ordered_json;

ojson ToJSON(const RadioStatus& s) {
  ojson j;
  j["connected"] = s.connected;
  j["model"] = s.model;
  j["freqHz"] = s.freqHz;
  j["band"] = s.band;
  if (!s.vfoLabel.empty()) j["vfoLabel"] = s.vfoLabel;
  if (!s.lastError.empty()) j["lastError"] = s.lastError;
  return j;
}

ojson ToJSON(const LogEntry& e) {
  ojson j;
  j["time"] = e.time;
  j["direction"] = e.direction;
  j["hex"] = e.hex;
  j["decoded"] = e.decoded;
  if (!e.error.empty()) j["error"] = e.error;
  if (e.suppressedCount != 0) j["suppressedCount"] = e.suppressedCount;
  return j;
}

void logRadioEntry(const LogEntry& e) {
  if (!LogEnabled()) return;
  std::string dir = e.direction;
  // std::toupper needs a value that fits unsigned char, so a negative char must not reach it.
  std::transform(dir.begin(), dir.end(), dir.begin(), [](unsigned char c) { return std::toupper(c); });
  std::string line = "radio " + dir;
  if (!e.decoded.empty()) line += " " + e.decoded;
  if (!e.hex.empty()) line += " [" + e.hex + "]";
  if (!e.error.empty()) line += " ERROR: " + e.error;
  if (e.suppressedCount > 1) line += " (x" + std::to_string(e.suppressedCount) + ")";
  // Passed as an argument, so braces in the decoded text are not read as format fields.
  Logf("{}", line);
}

}  // namespace velt::app
