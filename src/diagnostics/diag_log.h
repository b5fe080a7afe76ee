// The diagnostic log file's rules: when it is on, the banner written each time it opens, and the
// line written for each CAT exchange with the radio. The file itself belongs to the logging
// facade (src/logger).
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "radio/manager.h"

namespace velt::diagnostics {

// "logs" inside the data directory; empty without one.
std::string diagLogDir(std::string_view dataDir);

// A build whose version does not begin with "v", or holds "-preview" ("v1.3.0-preview8").
bool isTesterBuild(std::string_view version);

// "[transport=rigctld tcp=-:4532 poll=500ms autoConnect=false]" and the flex and serial forms.
std::string diagRadioDetail(const config::RadioConfig& rc);

struct BannerInfo {
  std::string reason;  // "startup", "enabled from Help menu", "relocated data directory"
  std::string version;
  std::string commit;  // short id
  std::string builtAt;
  std::string platform;  // "linux-amd64"
  std::string dataDir;
  std::string settingsPath;
  std::string myCallsign;
  std::string myGrid;
  bool qrzEnabled = false;
  std::vector<config::RadioConfig> radios;
  std::string activeRadioId;
};
// The banner's lines joined by line feeds (one log call, so the time prefix stands once).
std::string diagBannerText(const BannerInfo& b);
void logDiagBanner(const BannerInfo& b);

// "radio RX FA00014060000 (x3)": direction upper-cased, decoded text, [hex], ERROR: text, and
// the repeat count above 1.
std::string radioEntryLine(const radio::LogEntry& e);
// Writes the line only while some log output is on.
void logRadioEntry(const radio::LogEntry& e);

// Start-up: points the facade at the log folder and opens the file when the setting is on or the
// build is a tester build; the banner follows a successful open, a failure is one log line.
void initDiagnosticLogging(const std::string& logDir, bool settingOn, std::string_view version,
                           const std::function<void()>& writeBanner);

// The Help menu's switch. On: opens the file (its failure is returned and the setting is left
// alone) and writes the banner. Off: "Diagnostic logging disabled from Help menu" becomes the
// file's last line before it closes. Then the setting is saved through saveSetting.
std::expected<void, std::string> SetDiagnosticLogging(
    bool on, const std::string& logDir, const std::function<void()>& writeBanner,
    const std::function<std::expected<void, std::string>(bool)>& saveSetting);

}  // namespace velt::diagnostics
