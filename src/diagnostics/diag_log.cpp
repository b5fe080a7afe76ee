/*
 * Builds the texts of the diagnostic log and decides when its file is opened and closed. The text
 * functions only return strings, and thin wrappers beside them pass the result to the logger.
 * Start-up goes through initDiagnosticLogging and the menu switch through SetDiagnosticLogging.
 * Both set the folder before they open the file, and write the banner through a callback once the
 * logger says the file is on.
 */
#include "diagnostics/diag_log.h"


#include "logger/logger.h"
#include "model/text.h"

namespace velt::diagnostics {

namespace {

// A blank value shows as "-", so its key does not stand empty in the line. Other values come back
// untrimmed.
std::string Dash(std::string_view v) {
  size_t b = v.find_first_not_of(" \t\r\n");
  return b == std::string_view::npos ? "-" : std::string(v);
}

const char* Bool(bool b) { return b ? "true" : "false"; }

}  // namespace

std::string diagLogDir(std::string_view dataDir) {
  if (dataDir.empty()) return {};
  std::string d(dataDir);
  // "/data" and "/data/" both give "/data/logs".
  if (d.back() != '/') d += '/';
  return d + "logs";
}

bool isTesterBuild(std::string_view version) {
  // "v1.3.0" gives false; "1.3.0", "v1.3.0-preview8" and an empty version give true.
  return !version.starts_with("v") || version.find("-preview") != std::string_view::npos;
}

std::string diagRadioDetail(const config::RadioConfig& rc) {
  std::string s;
  const std::string& t = rc.transportType;
  if (t == "flrig" || t == "k4tcp" || t == "rigctld") {
    s = "[transport=" + t + " tcp=" + Dash(rc.tcpHost) + ":" + std::to_string(rc.tcpPort);
  } else if (t == "flex") {
    s = std::string("[transport=flex discover=") + Bool(rc.flexDiscover) + " slice=" + Dash(rc.flexSlice) +
        " lastIP=" + Dash(rc.flexLastIP);
  } else {
    // Also takes unknown transport types; an empty one reads "transport=-".
    s = "[transport=" + Dash(t) + " model=" + Dash(rc.model) + " port=" + Dash(rc.port) +
        " baud=" + std::to_string(rc.baud) + " parity=" + Dash(rc.parity) + " stop=" + Dash(rc.stopBits) +
        " dtr=" + Bool(rc.dtr) + " rts=" + Bool(rc.rts);
  }
  // Closes the bracket that each of the three branches opened.
  return s + " poll=" + std::to_string(rc.pollMs) + "ms autoConnect=" + Bool(rc.autoConnect) + "]";
}

std::string diagBannerText(const BannerInfo& b) {
  // Stays "(none)" when no radio has the active id.
  std::string active = "(none)";
  for (const auto& r : b.radios) {
    if (r.id == b.activeRadioId) {
      active = r.name;
      break;
    }
  }
  std::string s = "==== VeltLogger diagnostic log (" + b.reason + ") ====";
  s += "\nVersion: " + b.version + "  Commit: " + b.commit + "  Built: " + b.builtAt;
  s += "\nPlatform: " + b.platform;
  s += "\nData dir: " + b.dataDir;
  s += "\nSettings: " + b.settingsPath;
  s += "\nOperator: " + b.myCallsign + "  Grid: " + b.myGrid;
  s += std::string("\nQRZ enabled: ") + Bool(b.qrzEnabled);
  s += "\nActive radio: " + active;
  int n = 0;
  for (const auto& r : b.radios) {
    // The number is the place in the list, counted from 1, not the radio's id.
    s += "\nRadio #" + std::to_string(++n) + ": " + r.name + (r.id == b.activeRadioId ? " (active)" : "") + " " +
         diagRadioDetail(r);
  }
  return s;
}

void logDiagBanner(const BannerInfo& b) { logger::Println(diagBannerText(b)); }

std::string radioEntryLine(const radio::LogEntry& e) {
  std::string line = "radio " + model::AsciiUpper(e.Direction);
  if (!e.Decoded.empty()) line += " " + e.Decoded;
  if (!e.Hex.empty()) line += " [" + e.Hex + "]";
  if (!e.Error.empty()) line += " ERROR: " + e.Error;
  if (e.SuppressedCount > 1) line += " (x" + std::to_string(e.SuppressedCount) + ")";
  return line;
}

void logRadioEntry(const radio::LogEntry& e) {
  // Asked before the line is built, so frequent radio traffic costs no string work while the log
  // is off.
  if (!logger::Enabled()) return;
  logger::Println(radioEntryLine(e));
}

void initDiagnosticLogging(const std::string& logDir, bool settingOn, std::string_view version,
                           const std::function<void()>& writeBanner) {
  // Comes before the on/off decision, so the logger has its folder even when no file is opened
  // now.
  if (!logDir.empty()) logger::SetLogDir(logDir);
  if (!settingOn && !isTesterBuild(version)) return;
  if (auto r = logger::EnableFileLogging(); !r) {
    logger::Printf("Diagnostic logging: could not open log file: {}", r.error());
    return;
  }
  if (logger::FileLoggingEnabled() && writeBanner) writeBanner();
}

std::expected<void, std::string> SetDiagnosticLogging(
    bool on, const std::string& logDir, const std::function<void()>& writeBanner,
    const std::function<std::expected<void, std::string>(bool)>& saveSetting) {
  if (on) {
    if (!logDir.empty()) logger::SetLogDir(logDir);
    // Returning here skips the save below, so a log that cannot be opened is not stored as
    // switched on.
    if (auto r = logger::EnableFileLogging(); !r) return r;
    if (logger::FileLoggingEnabled() && writeBanner) writeBanner();
  } else {
    logger::Println("Diagnostic logging disabled from Help menu");
    logger::DisableFileLogging();
  }
  // Without a callback there is nothing to save, which counts as success.
  return saveSetting ? saveSetting(on) : std::expected<void, std::string>{};
}

}  // namespace velt::diagnostics
