/*
 * Turns requests from the windows into work on the user's system and answers them, mostly in JSON.
 * Handlers that need program state capture references to the settings, the open log or the
 * desktop, so those objects must outlive the routes. The diagnostics report is built as a list of
 * closures over one loaded configuration, wrapped so that a stop skips what has not started, and
 * then run by the diagnostics package. The report and the update check take a one-place limit
 * before they wait on the network, so a second request gets a busy answer instead of holding
 * another worker.
 */
#include "app/desktop/shell_handlers.h"

#include <sys/stat.h>

#include <filesystem>
#include <shared_mutex>
#include <sstream>

#include "app/desktop/desktop_shell.h"
#include "app/web/shell_files.h"
#include "app/log.h"
#include "app/logfiles/log_files.h"
#include "app/settings/data_folder.h"
#include "app/logfiles/recent_files.h"
#include "app/tasks/outbound_limit.h"
#include "app/version.h"
#include "app/web/request_io.h"
#include "desktop/file_browse.h"
#include "desktop/os_release.h"
#include "desktop/portal.h"
#include "diagnostics/crash.h"
#include "diagnostics/diag_log.h"
#include "diagnostics/net_checks.h"
#include "logger/logger.h"
#include "model/text.h"
#include "skimmer/spotters.h"
#include "util/json_text.h"

namespace velt::app {

namespace fs = std::filesystem;

namespace {

// The club server's host and port from its address (https: 443, http: 80).
std::pair<std::string, int> ClubServerTarget(const std::string& url) {
  std::string rest = url;
  int port = 443;
  if (auto p = rest.find("://"); p != std::string::npos) {
    if (rest.substr(0, p) == "http") port = 80;
    rest = rest.substr(p + 3);
  }
  // The authority ends at the first slash, question mark or hash. With none of them the search
  // gives npos, and substr keeps the whole text.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // Drops a user part: "user@host:8080" becomes "host:8080". The last at sign counts, so one
  // inside the user part does not end up in the host.
  if (auto at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
  std::string host = rest;
  if (!rest.empty() && rest.front() == '[') {  // [v6]:port
    auto close = rest.find(']');
    // The brackets are left out: in "[::1]:8080" the closing one is at 4, so three characters,
    // "::1", are the host. Its own colons are why this form is handled before the plain host:port
    // split.
    host = rest.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    if (close != std::string::npos && close + 1 < rest.size() && rest[close + 1] == ':') {
      port = std::atoi(rest.c_str() + close + 2);
    }
  } else if (auto colon = rest.rfind(':'); colon != std::string::npos) {
    host = rest.substr(0, colon);
    port = std::atoi(rest.c_str() + colon + 1);
  }
  return {host, port};
}

// Empty when there is no path or stat fails, so a missing file is no date rather than an error.
// st_mtim counts from the Unix epoch as system_clock does, so the two parts add up without a clock
// conversion.
std::optional<std::chrono::system_clock::time_point> FileModified(const std::string& path) {
  struct stat st{};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec) +
                                               std::chrono::nanoseconds(st.st_mtim.tv_nsec));
}

// The folder of the open log, else of the first recent file, else none.
std::string DialogStartFolder(LogBook& logBook, Settings& settings) {
  std::string open = logBook.GetFilePath();
  if (!open.empty()) return fs::path(open).parent_path().string();
  auto recent = readRecentList(settings.dataDirectory());
  if (!recent.empty()) return fs::path(recent.front()).parent_path().string();
  return {};
}

// Filled by hand in handleFileDialog, which gives an empty mode or title its default; the other
// request types here go through from_json.
struct FileDialogRequest {
  std::string mode, filter, title;
};

struct BrowseRequest {
  std::string path, mode, filter;
};
// nlohmann::json finds this by argument-dependent lookup, so it must stay in the namespace of its
// type.
void from_json(const json& j, BrowseRequest& r) {
  RequireObject(j, "FileBrowseRequest");
  ReadKey(j, "path", r.path);
  ReadKey(j, "mode", r.mode);
  ReadKey(j, "filter", r.filter);
}

struct MkdirRequest {
  std::string path, name;
};
void from_json(const json& j, MkdirRequest& r) {
  RequireObject(j, "FileMkdirRequest");
  ReadKey(j, "path", r.path);
  ReadKey(j, "name", r.name);
}

}  // namespace

// The closures borrow this function's locals and its arguments by reference, so they may not be
// kept past its return. The order of the push_back calls is the order of the report.
diagnostics::DiagnosticsResult RunDiagnostics(const DiagnosticsSources& from, std::stop_token stop) {
  using diagnostics::DiagCheck;
  const auto cfg = from.settings.LoadConfig();
  const std::string dataDir = from.settings.dataDirectory();
  const std::string logDir = diagLogDir(dataDir);
  diagnostics::RunEnv env;
  // The cast brings the program clock's time point to the resolution that env.now returns.
  env.now = [&from] { return std::chrono::time_point_cast<std::chrono::system_clock::duration>(from.clock.now()); };
  auto& c = env.checks;
  c.push_back([&]() -> std::optional<DiagCheck> {
    diagnostics::EnvironmentInfo e;
    e.version = kRunningVersion;
    e.arch = diagnostics::buildArch();
    e.osProductName = desktop::osProductVersion();
    const auto browser = from.desktop.children.browser();
    e.browserPath = browser.path;
    // The base arguments go along with the path, because a Flatpak browser is not started by its
    // path alone.
    if (!e.browserPath.empty()) e.browserVersion = diagnostics::browserVersion(e.browserPath, browser.args);
    e.port = from.desktop.web.port.load();
    e.dataDir = dataDir;
    e.diagnosticLoggingSetting = cfg->diagnosticLogging;
    e.fileLogOpen = logger::FileLoggingEnabled();
    e.now = std::time(nullptr);
    return diagnostics::diagEnvironment(e);
  });
  c.push_back([&]() -> std::optional<DiagCheck> {
    return diagnostics::diagUpdateStatus(from.desktop.getUpdateResult(), kRunningVersion, kBuildCommitTime, kBuildCommitTime);
  });
  c.push_back([&]() -> std::optional<DiagCheck> { return diagnostics::diagCrashLog(logDir); });
  c.push_back([&]() -> std::optional<DiagCheck> {
    auto [host, port] = ClubServerTarget(from.roster.membershipEndpoint());
    return diagnostics::diagInternetReachability(host, port);
  });
  c.push_back([]() -> std::optional<DiagCheck> { return diagnostics::diagNetworkInterfaces(); });
  // Resolved once, before the two radio checks, and copied into both, so that they speak of the
  // same radio. Empty when the configuration holds no radio list.
  const std::optional<config::RadioConfig> radio =
      cfg->radioConfigs ? diagnostics::diagActiveRadio(*cfg->radioConfigs, cfg->activeRadioConfig) : std::nullopt;
  c.push_back([radio]() -> std::optional<DiagCheck> { return diagnostics::diagRadioConfig(radio); });
  c.push_back([&from, radio]() -> std::optional<DiagCheck> {
    // Without a status call a default RadioStatus stands in, since calling an empty std::function
    // would throw.
    return diagnostics::diagRadioConnection(radio, from.radioStatus ? from.radioStatus() : radio::RadioStatus{});
  });
  c.push_back([&]() -> std::optional<DiagCheck> {
    diagnostics::RosterInfo r;
    if (auto db = from.roster.GetMemberDB()) {
      r.loaded = true;
      r.members = db->Count();
    }
    r.lastDownloaded = cfg->membershipLastDownloaded;
    // Read whether or not a member database is loaded, so the report can show a file's date beside
    // a roster that is not in memory.
    r.fileModified = FileModified(from.settings.membershipDBPathForLoad());
    r.now = std::chrono::system_clock::now();
    return diagnostics::diagMembershipRoster(r);
  });
  c.push_back([&]() -> std::optional<DiagCheck> {
    diagnostics::RBNInfo r;
    r.grid = cfg->myGridsquare;
    r.spotterRadius = cfg->skimmerConfig.spotterRadius;
    r.distanceUnits = cfg->skimmerConfig.distanceUnits;
    r.radiusMiles = cfg->skimmerConfig.SpotterRadiusInMiles();
    r.feedConnected = from.rbnConnected && from.rbnConnected();
    rbn::SpotterListSource source;
    // Set only when the user configured an address; otherwise the source keeps its own default,
    // and SpotterListURL below resolves either case to the address whose host is reported.
    if (!cfg->rbnSpotterListURL.empty()) source.url = cfg->rbnSpotterListURL;
    source.stop = stop;
    r.rbnHost = ClubServerTarget(rbn::SpotterListURL(source)).first;
    // The lookup goes in as a callback that holds its own copy of source, stop token included, so
    // a stop can reach the download.
    return diagnostics::diagRBNSpotters(
        r, [source](const std::string& grid, int radiusMiles) -> std::expected<diagnostics::SpotterNumbers, std::string> {
          auto d = skimmer::ExportedDiscoverSpottersDetailed(grid, radiusMiles, source);
          if (!d) return std::unexpected(d.error());
          return diagnostics::SpotterNumbers{static_cast<int>(d->nearby.size()), d->total, d->miles};
        });
  });
  c.push_back([&]() -> std::optional<DiagCheck> {
    diagnostics::AwardLogInfo a;
    from.logBook.Read([&](const OpenLogView& v) {
      // A log with rows but no path yet still counts as open. The values are copied out inside the
      // callback, so nothing refers to the view after Read returns.
      a.logOpen = !v.path().empty() || !v.rows().empty();
      a.logPath = v.path();
      a.qsoCount = static_cast<std::int64_t>(v.rows().size());
    });
    a.mode = cfg->skimmerConfig.mode;
    a.watchLogPath = cfg->skimmerConfig.watchLogPath;
    return diagnostics::diagSkimmerAwardLog(a, [](const std::string& path) -> std::expected<std::int64_t, std::string> {
      auto log = loadWatchLogFile(path);
      if (!log) return std::unexpected(log.error());
      return static_cast<std::int64_t>(log->QSOs.size());
    });
  });
  c.push_back([&from]() -> std::optional<DiagCheck> {
    return from.teamsCheck ? from.teamsCheck() : std::nullopt;
  });
  // Wraps the checks so that the stop is looked at just before one starts; a skipped check gives
  // no result. This has to follow the last push_back, or a check added later would run despite a
  // stop.
  for (auto& check : c) {
    check = [stop, check = std::move(check)]() -> std::optional<DiagCheck> {
      return stop.stop_requested() ? std::nullopt : check();
    };
  }
  return diagnostics::RunDiagnostics(env);
}

// Reports what the logger is doing now, not the saved setting.
Handler handleDiagnosticLoggingStatus() {
  return [](Response& w, Request&) {
    jsonResponse(w, ordered_json{{"enabled", logger::FileLoggingEnabled()}, {"logDir", logger::LogDir()}});
  };
}

Handler handleSetDiagnosticLogging(Settings& settings) {
  return [&settings](Response& w, Request& r) {
    auto body = r.Body();
    if (!body) {
      httpError(w, "bad request: " + body.error(), 400);
      return;
    }
    // One JSON value; whatever follows it is ignored, as are unknown keys.
    if (util::JSONTooDeep(*body)) {
      httpError(w, "bad request: " + util::JSONDepthError(), 400);
      return;
    }
    // Stays false for a null body and for a missing or null key. A value of another type makes
    // get<bool> throw, which the catch below answers with 400.
    bool enabled = false;
    try {
      // Stream extraction stops after the first value, where json::parse would refuse trailing
      // text. An empty body makes it throw.
      std::istringstream in(*body);
      json j;
      in >> j;
      if (j.is_object()) {
        if (auto it = j.find("enabled"); it != j.end() && !it->is_null()) enabled = it->get<bool>();
      } else if (!j.is_null()) {
        throw std::runtime_error("cannot read " + std::string(j.type_name()) + " as a request object");
      }
    } catch (const std::exception& e) {
      httpError(w, std::string("bad request: ") + e.what(), 400);
      return;
    }
    const std::string dataDir = settings.dataDirectory();
    auto res = diagnostics::SetDiagnosticLogging(
        enabled, diagLogDir(dataDir),
        [&] { logDiagBanner("enabled from Help menu", dataDir, settings.configFilePath(), *settings.LoadConfig()); },
        [&settings](bool on) {
          return settings.UpdateConfig([on](Config& c) -> std::expected<void, std::string> {
            c.diagnosticLogging = on;
            return {};
          });
        });
    if (!res) {
      // A failure is a JSON answer rather than an HTTP error, and "enabled" is the logger's real
      // state, not the one asked for.
      jsonResponse(w, ordered_json{{"success", false}, {"enabled", logger::FileLoggingEnabled()}, {"message", res.error()}});
      return;
    }
    jsonResponse(w, ordered_json{{"success", true}, {"enabled", enabled}, {"logDir", logger::LogDir()}});
  };
}

Handler handleViewDebugLogs(Settings& settings) {
  return makeOpenFolderHandler(
      [&settings]() -> std::expected<std::string, std::string> {
        std::string dir = diagLogDir(settings.dataDirectory());
        // An empty folder name becomes an error here, so the opener is not handed an empty path.
        if (dir.empty()) return std::unexpected(std::string("no log folder available"));
        return dir;
      },
      "Could not access the logs folder: ");
}

// A run waits on its network checks: one at a time, so that repeated runs hold no more workers.
Handler handleRunDiagnostics(DiagnosticsSources from) {
  // The limit is behind a shared_ptr because a Handler can be copied: the copies must count
  // against the same single place.
  return [from = std::move(from), limit = std::make_shared<OutboundLimit>(1)](Response& w, Request& r) {
    auto slot = limit->TryEnter();
    if (!slot) return httpError(w, "busy: a diagnostic check is already running", 409);
    jsonResponse(w, diagnostics::ToJSON(RunDiagnostics(from, r.stop)));
  };
}

Handler handleFileDialog(Desktop& desktop, LogBook& logBook, Settings& settings) {
  return [&desktop, &logBook, &settings](Response& w, Request& r) {
    // Read leniently: a body that does not decode asks for an open dialog.
    FileDialogRequest req;
    if (auto body = r.Body(); body) {
      if (auto j = util::ParseJSON(*body); j && j->is_object()) {
        // A missing key and a value that is not a string both read as empty text.
        auto text = [&](const char* key) {
          const json* v = FindKey(*j, key);
          return v && v->is_string() ? v->get<std::string>() : std::string{};
        };
        req.mode = text("mode");
        req.filter = text("filter");
        req.title = text("title");
      }
    }
    // The mode is settled before the title, which depends on it: an empty body gives "open" with
    // "Open File", and a mode of "save" gives "Save File".
    if (req.mode.empty()) req.mode = "open";
    if (req.title.empty()) req.title = req.mode == "open" ? "Open File" : "Save File";
    desktop::DialogEnv env;
    env.stop = r.stop;  // the exit closes the dialog
    auto chosen =
        desktop::openFileDialogPlatform(req.mode, req.filter, req.title, DialogStartFolder(logBook, settings), env);
    ordered_json j;
    // Three outcomes: an error, an empty path when the user closed the dialog without a choice,
    // and a chosen path.
    if (!chosen) {
      j = {{"success", false}, {"path", ""}, {"error", chosen.error()}};
    } else if (chosen->empty()) {
      j = {{"success", false}, {"path", ""}, {"error", "cancelled"}};
    } else {
      // Only a path picked for opening is offered, and before the reply tells the page about it.
      if (req.mode == "open") desktop.web.offeredPaths.Offer(*chosen);
      j = {{"success", true}, {"path", *chosen}};
    }
    jsonResponse(w, j);
  };
}

Handler handleFileBrowse(LogBook& logBook, Settings& settings) {
  return [&logBook, &settings](Response& w, Request& r) {
    auto req = decodeJSON<BrowseRequest>(w, r);
    if (!req) return;
    const std::string home = desktop::userHomeDir();
    std::string firstRecent;
    if (auto recent = readRecentList(settings.dataDirectory()); !recent.empty()) firstRecent = recent.front();
    const std::string defaultDir = desktop::defaultFileBrowseDir(logBook.GetFilePath(), firstRecent, home);
    // The browse result is JSON text already, so it is written to the body directly with its
    // content type set by hand.
    w.Set("Content-Type", "application/json");
    w.body = desktop::browseFolderJSON(model::AsciiTrim(req->path), req->filter, home, defaultDir);
    w.body += '\n';
  };
}

Handler handleFileMkdir() {
  return [](Response& w, Request& r) {
    auto req = decodeJSON<MkdirRequest>(w, r);
    if (!req) return;
    // Path and name are trimmed first, so blanks around a typed name do not become part of the
    // folder.
    jsonResponse(w, desktop::ToJSON(desktop::makeFolder(model::AsciiTrim(req->path), model::AsciiTrim(req->name), desktop::userHomeDir())));
  };
}

// Answers from the stored result and starts no check of its own.
Handler handleGetUpdateStatus(Desktop& desktop) {
  return [&desktop](Response& w, Request&) { jsonResponse(w, ToJSON(desktop.getUpdateResult())); };
}

// The windows' checks wait on the release feed one at a time; the periodic check is not counted.
Handler handleCheckForUpdate(Desktop& desktop) {
  return [&desktop, limit = std::make_shared<OutboundLimit>(1)](Response& w, Request& r) {
    auto slot = limit->TryEnter();
    if (!slot) {
      // The busy answer has the shape of a normal result, so the page finds the reason in the
      // field it reads for other failures.
      CheckResult busy;
      busy.error = "busy: an update check is already running";
      return jsonResponse(w, ToJSON(busy));
    }
    // The check runs within the request; its outcome is read back from the desktop afterwards.
    desktop.checkForAppUpdate(r.stop);
    jsonResponse(w, ToJSON(desktop.getUpdateResult()));
  };
}

}  // namespace velt::app
