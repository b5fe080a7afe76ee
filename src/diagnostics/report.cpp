/*
 * Builds a diagnostics report in one pass: RunDiagnostics stamps the time, runs the supplied
 * checks in order, renders their results to text and hands that text to the log writer. Each diag
 * function turns a struct of facts, or a few plain values, into one DiagCheck, adding detail lines
 * as it goes and raising the status from Pass when something needs attention. The functions share
 * no state, so a check can be run alone. Slow or outside work, such as the spotter lookup and the
 * watch-log load, comes in as a callback, and a failed callback becomes part of the check's
 * result. Hints refer to other checks as "above" or "below", so the order in which the caller
 * lists the checks matters.
 */
#include "diagnostics/report.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "desktop/process.h"
#include "grid/locator.h"
#include "logger/logger.h"
#include "model/text.h"
#include "util/gcc_bugs.h"

namespace velt::diagnostics {

using ojson = nlohmann::ordered_json;
using namespace std::chrono;

namespace {

std::string Commas(std::int64_t n) { return model::FormatWithCommas(n); }

// The separator depends on what has been collected so far, so empty strings at the front add no
// line, while an empty string later on leaves a blank line.
std::string Lines(std::initializer_list<std::string> lines) {
  std::string out;
  for (const auto& l : lines) {
    if (!out.empty()) out += '\n';
    out += l;
  }
  return out;
}

// Checks start with a detail and grow it through this, which keeps the detail free of a trailing
// line break; the renderer would show one as an extra blank line.
void AddReportLine(std::string& detail, const std::string& line) {
  if (!detail.empty()) detail += '\n';
  detail += line;
}

// "YYYY-MM-DD HH:MM:SS" in UTC (sep between date and time).
std::string UTCSeconds(sys_seconds t, char sep = ' ') {
  // floor, unlike a plain cast, rounds towards the past, so the time of day stays between 00:00:00
  // and 23:59:59 even for times before 1970.
  auto day = floor<days>(t);
  year_month_day ymd(day);
  hh_mm_ss hms(t - day);
  return fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}", int(ymd.year()), unsigned(ymd.month()),
                     unsigned(ymd.day()), sep, hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

}  // namespace

// The switch has no default; a value outside the three enumerators falls through to "fail", so a
// damaged status is never shown as a pass. The JSON uses these words as they are and the text
// report puts them in capitals.
std::string_view StatusText(DiagStatus s) {
  switch (s) {
    case DiagStatus::Pass: return "pass";
    case DiagStatus::Warn: return "warn";
    case DiagStatus::Fail: return "fail";
  }
  return "fail";
}

// ordered_json keeps the keys in the order they are assigned here, so moving a line changes the
// output.
ojson ToJSON(const DiagCheck& c) {
  ojson j;
  j["name"] = c.name;
  j["status"] = StatusText(c.status);
  j["detail"] = c.detail;
  if (!c.hint.empty()) j["hint"] = c.hint;
  return j;
}

ojson ToJSON(const DiagnosticsResult& r) {
  ojson j;
  j["generatedAt"] = UTCSeconds(r.generatedAt, 'T') + "Z";
  // Set as an array first, so a report without checks yields [] and not null.
  j["checks"] = ojson::array();
  for (const auto& c : r.checks) j["checks"].push_back(ToJSON(c));
  j["text"] = r.text;
  j["logged"] = r.logged;
  if (!r.logPath.empty()) j["logPath"] = r.logPath;
  return j;
}

// Each check becomes a "[STATUS] name" line, its detail lines indented by four spaces, an optional
// hint and a blank line. The BEGIN and END macros enclose this one function and have to stay a
// pair around it.
VELT_GCC_BUG_105329_BEGIN
std::string renderDiagnosticsText(sys_seconds at, const std::vector<DiagCheck>& checks) {
  std::string out = "VeltLogger Diagnostics\nGenerated: " + UTCSeconds(at) + " UTC\n\n";
  for (const auto& c : checks) {
    out += "[" + model::AsciiUpper(std::string(StatusText(c.status))) + "] " + c.name + "\n";
    size_t start = 0;
    // The test is <= so that the piece after the last line break is written too. For "a\nb" (size
    // 3) start goes 0, 2, 4 and two lines come out; an empty detail still gives one line holding
    // only the indent.
    while (start <= c.detail.size()) {
      size_t end = c.detail.find('\n', start);
      if (end == std::string::npos) end = c.detail.size();
      out += "    " + c.detail.substr(start, end - start) + "\n";
      start = end + 1;
    }
    if (!c.hint.empty()) out += "    Hint: " + c.hint + "\n";
    out += "\n";
  }
  // The lines are joined with "\n" and the last is empty, so the text ends with one line break.
  out.pop_back();
  return out;
}
VELT_GCC_BUG_105329_END

DiagnosticsResult RunDiagnostics(const RunEnv& env) {
  // The order is fixed: the text needs the finished checks, and the log needs the finished text.
  // Each entry of env.checks must hold a callable, since calling an empty std::function throws.
  DiagnosticsResult r;
  // Cut to whole seconds once, so the text and the JSON show the same moment.
  r.generatedAt = floor<seconds>(env.now ? env.now() : system_clock::now());
  for (const auto& check : env.checks) {
    if (auto c = check()) r.checks.push_back(std::move(*c));
  }
  r.text = renderDiagnosticsText(r.generatedAt, r.checks);
  auto append = env.appendToLog ? env.appendToLog : [](std::string_view text) -> std::expected<std::string, std::string> {
    // The rendered text already ends with a line break, so the one added here makes the logged
    // report end with an empty line.
    if (auto w = logger::WriteDiagnostics(std::string(text) + "\n"); !w) return std::unexpected(w.error());
    return logger::LogFilePath();
  };
  // A failed write does not fail the report: logged stays false, logPath stays empty, and the
  // caller still gets the checks and the text.
  if (auto path = append(r.text)) {
    r.logged = true;
    r.logPath = *path;
  }
  return r;
}

// Trimming only decides whether the value counts as blank; a value that is not blank is returned
// with its surrounding spaces intact.
std::string valueOrNotSet(std::string_view v) { return model::AsciiTrim(v).empty() ? "(not set)" : std::string(v); }

// ---- Environment ----

std::string_view buildArch() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__arm__)
  return "arm";
#elif defined(__i386__)
  return "386";
#else
  return "unknown";
#endif
}

std::string osEnvironmentLine(std::string_view system, std::string_view arch, std::string_view product) {
  std::string line = std::string(system) + "/" + std::string(arch);
  if (!product.empty()) line += " (" + std::string(product) + ")";
  return line;
}

// The caller's base arguments go between the program and "--version". Standard error is merged in,
// so a version printed there is found as well, and the output kept is capped at 64 KiB.
std::string browserVersion(const std::string& path, const std::vector<std::string>& baseArgs,
                           std::chrono::milliseconds limit) {
  std::vector<std::string> argv = {path};
  argv.insert(argv.end(), baseArgs.begin(), baseArgs.end());
  argv.push_back("--version");
  auto o = desktop::runProcess(argv, {.limit = limit, .mergeStderr = true, .maxOutputBytes = 64 << 10});
  size_t start = 0;
  while (start < o.out.size()) {
    size_t end = o.out.find('\n', start);
    if (end == std::string::npos) end = o.out.size();
    std::string line = model::AsciiTrim(std::string_view(o.out).substr(start, end - start));
    if (!line.empty()) return line;
    start = end + 1;
  }
  return {};
}

std::string formatUTCOffset(long seconds) {
  // The sign is taken before labs drops it. For -19800 the minutes are 330, giving 330 / 60 = 5
  // and 330 % 60 = 30, hence "-05:30". Leftover seconds are cut off.
  char sign = seconds < 0 ? '-' : '+';
  long a = std::labs(seconds) / 60;
  return fmt::format("{}{:02}:{:02}", sign, a / 60, a % 60);
}

std::string diagTimeZoneLine(std::time_t at) {
  // localtime_r fills a local tm, so other threads calling the time functions cannot disturb it.
  // The name and offset are those in force at the given moment, so they follow daylight saving
  // time.
  std::tm tm{};
  localtime_r(&at, &tm);
  return "Time zone: " + std::string(tm.tm_zone ? tm.tm_zone : "") + " (UTC" + formatUTCOffset(tm.tm_gmtoff) + ")";
}

// Purely informative, so the status is always Pass. Logging is shown as "on" when either the
// setting is on or a log file is open.
DiagCheck diagEnvironment(const EnvironmentInfo& info) {
  std::string browser = info.browserPath.empty()
                            ? "(not launched by VeltLogger)"
                            : info.browserPath + (info.browserVersion.empty() ? " (version unknown)"
                                                                              : " (" + info.browserVersion + ")");
  return {"Environment", DiagStatus::Pass,
          Lines({"VeltLogger version: " + info.version,
                 "Operating system: " + osEnvironmentLine(info.system, info.arch, info.osProductName),
                 "Browser: " + browser, diagTimeZoneLine(info.now),
                 "App URL: http://127.0.0.1:" + std::to_string(info.port), "Data directory: " + info.dataDir,
                 std::string("Diagnostic logging: ") + (info.diagnosticLoggingSetting || info.fileLogOpen ? "on" : "off")}),
          {}};
}

// ---- Update status ----

DiagCheck diagUpdateStatus(const update::CheckResult& r, std::string_view version, std::string_view builtAt,
                           std::string_view buildDate) {
  DiagCheck c{"Update status", DiagStatus::Pass,
              "Installed: " + std::string(version) + " (built " + std::string(builtAt) + ")", {}};
  // The order of the cases matters: an error is reported whatever the other fields hold, and an
  // empty latestVersion means no answer has come yet, so it must be ruled out before the versions
  // are discussed.
  if (!r.error.empty()) {
    AddReportLine(c.detail, "Update check failed: " + r.error);
    c.status = DiagStatus::Warn;
    c.hint =
        "The release server could not be reached, so it is unknown whether a newer version exists. Harmless if this "
        "computer is offline; otherwise see the internet connectivity result below.";
  } else if (r.latestVersion.empty()) {
    AddReportLine(c.detail, "Update check: not completed yet (it runs shortly after startup).");
  } else if (r.available) {
    AddReportLine(c.detail, "A newer version is available: " + r.latestVersion + " (released " + r.latestDate + ").");
    c.status = DiagStatus::Warn;
    c.hint = "Install it from the Update Available button in the main window, or Help > Check for Updates.";
  } else {
    // Only buildDate is parsed for the comparison; builtAt is just display text. The build counts
    // as newer only when both dates parse and its own is strictly later; equal or unreadable dates
    // lead to the "latest release" line.
    auto built = update::ParseTimestamp(buildDate);
    auto released = update::ParseTimestamp(r.latestDate);
    if (built && released && *built > *released) {
      AddReportLine(c.detail, "This build is newer than the latest release (" + r.latestVersion +
                            "), so there is nothing to update to.");
    } else {
      AddReportLine(c.detail, "This is the latest release (" + r.latestVersion + ").");
    }
  }
  return c;
}

// ---- Membership roster ----

DiagCheck diagMembershipRoster(const RosterInfo& info) {
  constexpr const char* kStale =
      " It downloads automatically at startup when the internet is reachable; if this persists, check the internet "
      "connectivity result above.";
  DiagCheck c{"Membership roster", DiagStatus::Pass, {}, {}};
  // Without a loaded roster the count and the dates are not reported at all.
  if (!info.loaded) {
    c.status = DiagStatus::Warn;
    c.detail = "The membership roster is not loaded.";
    c.hint = std::string("Member lookups and award calculations need the roster.") + kStale;
    return c;
  }
  c.detail = "Members: " + Commas(info.members);
  if (!info.lastDownloaded.empty()) {
    std::string when = info.lastDownloaded;
    // Only a full RFC 3339 time is converted; a plain date or other text is shown as stored.
    if (info.lastDownloaded.size() > 10) {
      // The first 16 characters of "2026-01-05 14:03:22" are "2026-01-05 14:03", which drops the
      // seconds.
      if (auto t = update::ParseTimestamp(info.lastDownloaded)) when = UTCSeconds(*t).substr(0, 16) + " UTC";
    }
    AddReportLine(c.detail, "Last downloaded: " + when);
  }
  if (info.fileModified) {
    // Whole days, rounded down: a file 6 days and 23 hours old counts as 6 and does not warn yet.
    // A modification time in the future gives a negative age, which is raised to 0.
    auto age = floor<days>(info.now - *info.fileModified).count();
    if (age < 0) age = 0;
    AddReportLine(c.detail, "Roster file age: " + (age == 1 ? std::string("1 day") : std::to_string(age) + " days"));
    if (age >= 7) {
      c.status = DiagStatus::Warn;
      c.hint = std::string("The roster has not updated in over a week, so recent members and award dates may be "
                           "missing.") + kStale;
    }
  }
  return c;
}

// ---- RBN spotter coverage ----

std::string diagFormatDistance(int miles, std::string_view units) {
  std::int64_t n = miles;
  // For example 1234 miles times 1.609344 is about 1985.93, shown as "1,986 km". Any units text
  // other than "km" leaves the number in miles.
  if (units == "km") n = static_cast<std::int64_t>(std::llround(miles * 1.609344));
  return Commas(n) + " " + std::string(units);
}

std::vector<std::pair<std::string, int>> nearestSpotters(const std::unordered_map<std::string, int>& miles) {
  std::vector<std::pair<std::string, int>> all(miles.begin(), miles.end());
  // The map has no defined order, so equal distances are settled by call; otherwise the same data
  // could list different spotters from run to run.
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second < b.second : a.first < b.first;
  });
  if (all.size() > 3) all.resize(3);
  return all;
}

// The connection, grid and radius lines are written before anything can return, so they appear in
// every outcome. A missing or invalid grid ends the check before any lookup, because distances
// cannot be worked out without a position.
DiagCheck diagRBNSpotters(const RBNInfo& info, const DiscoverFn& discover) {
  DiagCheck c{"RBN spotter coverage", DiagStatus::Pass, {}, {}};
  std::string grid = model::AsciiNormalize(info.grid);
  std::string units = model::AsciiLower(info.distanceUnits) == "km" ? "km" : "mi";
  int radiusMiles = info.radiusMiles;
  std::string radiusText;
  // A radius below one mile means the default of 2,000 miles. The units switch to miles as well,
  // so that distances printed later match the radius text even when the setting says km.
  if (radiusMiles < 1) {
    radiusMiles = 2000;
    units = "mi";
    radiusText = "2,000 mi";
  } else {
    radiusText = Commas(info.spotterRadius) + " " + units;
  }
  c.detail = std::string("RBN connection: ") + (info.feedConnected ? "connected" : "not connected");
  std::string gridLine = "Grid square: " + (grid.empty() ? std::string("(not set)") : grid);
  if (!grid.empty() && !grid::GridToLatLon(grid).ok) gridLine += " (not a valid Maidenhead locator)";
  AddReportLine(c.detail, gridLine);
  AddReportLine(c.detail, "Spotter radius: " + radiusText + (info.radiusMiles < 1 ? " (default)" : ""));
  if (grid.empty()) {
    c.status = DiagStatus::Warn;
    c.hint = "No grid square is set, so the skimmer cannot tell which RBN spotters are near you: it accepts spots from "
             "every spotter worldwide and shows no distances. Enter your grid square in Settings.";
    return c;
  }
  if (!grid::GridToLatLon(grid).ok) {
    c.status = DiagStatus::Fail;
    c.hint = "The grid square is not a valid Maidenhead locator, so nearby spotters cannot be found. Fix it in "
             "Settings; a valid grid looks like CN87 or CN87TS.";
    return c;
  }
  SpotterNumbers nums;
  std::string mark;
  bool live = false;
  // The skimmer's own numbers are preferred, since they describe what it is filtering with. A
  // connected feed with no list, or with a total of 0, is treated as having none and a live lookup
  // is made instead.
  if (info.feedConnected && info.feed && info.feed->total > 0) {
    nums = *info.feed;
    mark = "from the connected skimmer";
  } else {
    live = true;
    mark = "from a live RBN lookup";
    auto found = discover ? discover(grid, radiusMiles) : std::unexpected(std::string("no spotter lookup available"));
    if (!found) {
      AddReportLine(c.detail, "Could not fetch the RBN spotter list: " + found.error());
      c.status = DiagStatus::Fail;
      c.hint = "The list of active RBN spotters could not be fetched from " + info.rbnHost +
               ". If the internet connectivity check above passed, the RBN website may be temporarily down. Until it "
               "recovers the skimmer cannot tell which spotters are nearby, so goal and target spots may not appear "
               "(your own call and friends still show); disconnect and reconnect the skimmer once RBN is back.";
      return c;
    }
    nums = std::move(*found);
  }
  AddReportLine(c.detail, "Nearby spotters: " + Commas(nums.nearby) + " of " + Commas(nums.total) +
                        " active RBN spotters within " + radiusText + " (" + mark + ")");
  if (info.feedConnected && live) {
    AddReportLine(c.detail,
            "Note: the connected skimmer could not load this list when it connected, so it is temporarily not "
            "filtering by distance; the numbers above are from a fresh lookup.");
  }
  // Tested before the nearby count, because with no active spotters that count is 0 too and the
  // advice to widen the radius would be misleading.
  if (nums.total == 0) {
    c.status = DiagStatus::Warn;
    c.hint = "RBN reported no active spotters at all, which points to a temporary RBN problem rather than a "
             "configuration problem. Try again later.";
  } else if (nums.nearby == 0) {
    c.status = DiagStatus::Warn;
    auto nearest = nearestSpotters(nums.miles);
    // The miles map holds only spotters with a known distance, so it can be empty although active
    // spotters exist; the hint then names no distance.
    if (nearest.empty()) {
      c.hint = "No active RBN spotters are inside the spotter radius, so the skimmer will show few or no spots. "
               "Increase the spotter radius in the skimmer's settings, and double-check that the grid square above "
               "is really yours.";
    } else {
      std::string list;
      for (const auto& [call, miles] : nearest) {
        if (!list.empty()) list += ", ";
        list += call + " (" + diagFormatDistance(miles, units) + ")";
      }
      AddReportLine(c.detail, "Nearest active spotters: " + list);
      // nearest is sorted by distance and not empty here, so its first entry gives the smallest
      // distance to suggest.
      c.hint = "No active RBN spotters are inside the spotter radius, so the skimmer will show few or no spots. "
               "Increase the spotter radius in the skimmer's settings to at least " +
               diagFormatDistance(nearest[0].second, units) +
               " to include the nearest one, and double-check that the grid square above is really yours.";
    }
  }
  return c;
}

// ---- Skimmer / Award log ----

DiagCheck diagSkimmerAwardLog(const AwardLogInfo& info, const LoadWatchLogFn& load) {
  DiagCheck c{"Skimmer / Award log", DiagStatus::Pass, {}, {}};
  std::string active = "Active Log (Logger): " + valueOrNotSet(info.logPath);
  if (!info.logOpen) {
    active = "Active Log (Logger): (not set)";
  } else {
    active += " (" + Commas(info.qsoCount) + " QSOs)";
  }
  // Only the exact text "standalone" selects that mode; anything else, including an empty setting,
  // is reported as Integrated. The watch log is then the logger's own, so there is no second file
  // to load.
  if (info.mode != "standalone") {
    c.detail = Lines({"Mode: Integrated (default)", active, "Watch Log (Skimmer): Same as Logger"});
    return c;
  }
  std::string watch = model::AsciiTrim(info.watchLogPath);
  c.detail = Lines({"Mode: Standalone", active, "Watch Log (Skimmer): " + (watch.empty() ? "(not set)" : watch)});
  if (watch.empty()) {
    c.status = DiagStatus::Warn;
    c.hint = "Standalone mode is selected but no watch-log file is set, so award counts fall back to the log open in "
             "the logger. Set the watch-log file on the skimmer settings tab, or switch to Integrated.";
    return c;
  }
  // The file is actually loaded, not just looked up, so an unreadable or malformed log shows up
  // here with the loader's error. The trimmed path is used for both display and loading.
  auto loaded = load ? load(watch) : std::unexpected(std::string("no watch-log loader"));
  if (loaded) {
    AddReportLine(c.detail, "Loadable: yes (" + Commas(*loaded) + " QSOs)");
  } else {
    AddReportLine(c.detail, "Loadable: no (" + loaded.error() + ")");
    c.status = DiagStatus::Warn;
    c.hint = "The Standalone watch-log file cannot be loaded right now, so award counts may be wrong or stale. "
             "Confirm the file exists, is reachable (a network share may be offline), and is a valid ADIF log, or "
             "pick a different file on the skimmer settings tab.";
  }
  return c;
}

}  // namespace velt::diagnostics
