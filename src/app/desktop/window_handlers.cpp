#include "app/desktop/window_handlers.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/log.h"
#include "app/version.h"
#include "app/web/request_io.h"
#include "app/desktop/shell_files.h"
#include "model/fields.h"
#include "model/member_numbers.h"
#include "model/validation.h"
#include "util/background.h"
#include "util/json_text.h"
#include "util/quote.h"

namespace velt::app {

namespace fs = std::filesystem;

namespace {

#ifndef VELT_COMMIT_SHA
#define VELT_COMMIT_SHA "0000000"
#endif
#ifndef VELT_TREE_SHA
#define VELT_TREE_SHA "0000000"
#endif
#ifndef VELT_BUILD_DATE
#define VELT_BUILD_DATE "2026-09-18T21:42:01Z"
#endif

constexpr const char* kVersion = kRunningVersion;
constexpr const char* kCommitDate = kBuildCommitTime;

#if defined(__aarch64__)
constexpr const char* kArch = "arm64";
#elif defined(__x86_64__)
constexpr const char* kArch = "amd64";
#elif defined(__arm__)
constexpr const char* kArch = "arm";
#else
constexpr const char* kArch = "unknown";
#endif

std::string ExecutablePath() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string{} : p.string();
}

const std::string& PlatformVariant() {
  static const std::string v = [] {
    std::ifstream in("/etc/os-release");
    std::stringstream ss;
    if (in) ss << in.rdbuf();
    return classifyDownloadVariant("linux", kArch, ss.str(), "");
  }();
  return v;
}

std::string Trim(std::string s) {
  const char* ws = " \t\r\n\v\f";
  s.erase(0, s.find_first_not_of(ws));
  auto e = s.find_last_not_of(ws);
  s.erase(e == std::string::npos ? 0 : e + 1);
  return s;
}

struct OpenWindowRequest {
  std::string path;
  int width = 0;
  int height = 0;
  bool switchLayout = false;
};
void from_json(const json& j, OpenWindowRequest& r) {
  RequireObject(j, "OpenWindowRequest");
  ReadKey(j, "path", r.path);
  ReadKey(j, "width", r.width);
  ReadKey(j, "height", r.height);
  ReadKey(j, "switchLayout", r.switchLayout);
}

struct OpenURLRequest {
  std::string url;
  bool system = false;
};
void from_json(const json& j, OpenURLRequest& r) {
  RequireObject(j, "OpenURLRequest");
  ReadKey(j, "url", r.url);
  ReadKey(j, "system", r.system);
}

struct ValidateRequest {
  model::QSOFieldTexts f;
};
void from_json(const json& j, ValidateRequest& r) {
  RequireObject(j, "ValidateQSORequest");
  ReadKey(j, "call", r.f.Call);
  ReadKey(j, "date", r.f.Date);
  ReadKey(j, "timeOn", r.f.TimeOn);
  ReadKey(j, "timeOff", r.f.TimeOff);
  ReadKey(j, "freq", r.f.Freq);
  ReadKey(j, "band", r.f.Band);
  ReadKey(j, "txPower", r.f.TXPower);
  ReadKey(j, "rxPower", r.f.RXPower);
  ReadKey(j, "grid", r.f.Grid);
  ReadKey(j, "rstSent", r.f.RSTSent);
  ReadKey(j, "rstRcvd", r.f.RSTRcvd);
  ReadKey(j, "velt", r.f.VELT);
  ReadKey(j, "dxcc", r.f.DXCC);
}

std::string OtherLayout(const std::string& id) {
  if (id == "logentry") return "logentry-compact";
  if (id == "logentry-compact") return "logentry";
  return {};
}

// A window is open while the hub has it registered or the process launched
// for it still runs. A Chromium that is already running takes the new window
// over and the launched process ends at once, so a launched process alone
// says nothing once it has ended; its entry is then forgotten.
bool ChildOpenLocked(App& app, const std::string& id) {
  if (app.wsHub.HasWindowType(id)) return true;
  auto it = app.childProcs.find(id);
  if (it == app.childProcs.end()) return false;
  if (processRunning(it->second)) return true;
  app.childPIDs.erase(it->second);
  app.childProcs.erase(it);
  return false;
}

// A body these handlers read on their own; failures throw DecodeError.
json ParseBody(std::string_view body) {
  auto j = util::ParseJSON(body);
  if (!j) throw DecodeError(j.error());
  return std::move(*j);
}

}  // namespace

std::string FormatCurrentTime(Instant t) {
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  auto day = std::chrono::floor<std::chrono::days>(secs);
  std::chrono::hh_mm_ss hms(secs - day);
  return fmt::format("{:02}:{:02}:{:02}Z", hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

std::string FormatCurrentDate(Instant t) {
  std::chrono::year_month_day ymd(std::chrono::floor<std::chrono::days>(t));
  return fmt::format("{}/{}/{}", static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     static_cast<int>(ymd.year()));
}

std::expected<std::string, std::string> launchChildWindow(App& app, const std::string& path, int width, int height,
                                                          bool switchLayout) {
  std::lock_guard lk(app.childMu);
  if (app.browserPath.empty()) return std::unexpected("no Chromium browser found. Install Google Chrome or Microsoft Edge");
  std::string id = windowIDFromPath(path);
  if (ChildOpenLocked(app, id)) return id;
  if (std::string other = OtherLayout(id); !switchLayout && !other.empty() && ChildOpenLocked(app, other)) return other;
  auto cfg = app.LoadConfig();
  if (cfg->windows) {
    if (auto it = cfg->windows->find(id); it != cfg->windows->end() && (it->second.width > 0 || it->second.height > 0)) {
      if (it->second.width > 0) width = it->second.width;
      if (it->second.height > 0) height = it->second.height;
    }
  }
  // The address with the token must stay on this origin: a path that does
  // not begin with "/" would become part of the host.
  if (path.empty() || path.front() != '/') return std::unexpected("invalid window path: " + path);
  std::string url = "http://127.0.0.1:" + std::to_string(app.port.load()) + path;
  std::vector<std::string> args;
  for (const auto& a : app.browserArgs) {
    if (a.rfind("--window-size=", 0) == 0 || a.rfind("--window-position=", 0) == 0) continue;
    args.push_back(a);
  }
  args.push_back("--window-size=" + std::to_string(width) + "," + std::to_string(height));
  auto addr = MakeWindowAddress(app.accessToken.get(), app.windowPages.get(), id, appendBootstrapParams(url, id, *cfg));
  args.push_back("--app=" + addr.open);
  auto pid = startProcess(app.browserPath, args);
  if (!pid) return std::unexpected("failed to launch child window: " + pid.error());
  app.childProcs[id] = *pid;
  app.childPIDs[*pid] = true;
  return std::string{};
}

bool bringChildToFront(App& app, const std::string& windowID) {
  int pid = 0;
  {
    std::lock_guard lk(app.childMu);
    auto it = app.childProcs.find(windowID);
    if (it == app.childProcs.end()) return false;
    pid = it->second;
  }
  auto ran = startProcess("xdotool", {"search", "--pid", std::to_string(pid), "windowactivate"});
  if (!ran) return false;
  Logf("window focus: raised {}", windowID);
  return true;
}

std::expected<void, std::string> openExternalURL(App& app, const std::string& url) {
  if (app.browserPath.empty()) return openFileWithSystem(url);
  std::vector<std::string> args = app.browserArgs;
  args.push_back(url);
  auto pid = startProcess(app.browserPath, args);
  if (!pid) return std::unexpected(pid.error());
  return {};
}

Handler handleGetVersion(App& app) {
  int year = static_cast<int>(
      std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())).year());
  std::string notice = fmt::format("Copyright © 2024-{} the VeltLogger developers", year);
  return [&app, notice](Response& w, Request&) {
    ordered_json j;
    j["version"] = kVersion;
    j["commitSHA"] = VELT_COMMIT_SHA;
    j["commitDate"] = kCommitDate;
    j["treeSHA"] = VELT_TREE_SHA;
    j["buildDate"] = VELT_BUILD_DATE;
    j["appVersion"] = kVersion;
    j["appName"] = kTitle;
    j["description"] = "Log Manager for VELT";
    j["copyright"] = notice;
    j["platform"] = std::string("linux-") + kArch;
    std::string exe = ExecutablePath();
    j["executablePath"] = exe.empty() ? "unknown" : exe;
    std::error_code ec;
    auto awards = fs::absolute(fs::path(app.dataDirectory()) / "AwardApplications", ec);
    j["awardApplicationsPath"] = ec ? std::string{} : awards.string();
    j["settingsFilePath"] = app.configFilePath();
    j["logFilePath"] = app.GetFilePath();
    auto cfg = app.LoadConfig();
    std::string watch = Trim(cfg->skimmerConfig.watchLogPath);
    bool standalone = cfg->skimmerConfig.mode == "standalone" && !watch.empty();
    j["awardLogMode"] = standalone ? "standalone" : "integrated";
    j["awardLogPath"] = standalone ? watch : std::string{};
    j["platformVariant"] = PlatformVariant();
    jsonResponse(w, j);
  };
}

Handler handleGetConstants() {
  ordered_json c;
  ordered_json ranges = ordered_json::object();
  ordered_json valid = ordered_json::array();
  for (const auto& b : model::kBands) {
    ranges[std::string(b.Name)] = {{"min", b.FromMHz}, {"max", b.ToMHz}};
    valid.push_back(b.Name);
  }
  ordered_json standard = ordered_json::array();
  for (int i = 10; i >= 0; --i) standard.push_back(model::kBands[i].Name);
  standard.push_back("ALL");
  auto sorted = [](auto span) {
    std::vector<std::string> v(span.begin(), span.end());
    std::sort(v.begin(), v.end());
    return v;
  };
  c["bandFreqRanges"] = ranges;
  c["validBands"] = valid;
  c["standardBands"] = standard;
  c["usStates"] = sorted(model::USStateCodes());
  c["canadianProvinces"] = sorted(model::CanadianCodes());
  c["spcCountryMap"] = {{"GU", {{"country", "Guam"}, {"dxcc", "103"}}},
                        {"PR", {{"country", "Puerto Rico"}, {"dxcc", "202"}}},
                        {"VI", {{"country", "Virgin Is."}, {"dxcc", "285"}}},
                        {"usDefault", {{"country", "United States"}, {"dxcc", "291"}}},
                        {"caDefault", {{"country", "Canada"}, {"dxcc", "1"}}}};
  return [c = std::move(c)](Response& w, Request&) { jsonResponse(w, c); };
}

Handler handleValidateQSO(App& app) {
  return [&app](Response& w, Request& r) {
    auto req = decodeJSON<ValidateRequest>(w, r);
    if (!req) return;
    req->f.Band = model::NormalizeBand(req->f.Band);
    if (std::string f = Trim(req->f.Freq); !f.empty()) req->f.Freq = f;
    auto res = model::ValidateQSOFull(std::chrono::time_point_cast<std::chrono::system_clock::duration>(app.now()), req->f);
    json j = res;
    jsonResponse(w, j);
  };
}

Handler handleGetCurrentTime(App& app) {
  return [&app](Response& w, Request&) { jsonResponse(w, ordered_json{{"time", FormatCurrentTime(app.now())}}); };
}

Handler handleGetCurrentDate(App& app) {
  return [&app](Response& w, Request&) { jsonResponse(w, ordered_json{{"date", FormatCurrentDate(app.now())}}); };
}

Handler handleExit(OneShot& shutdown) {
  return [&shutdown](Response& w, Request&) {
    jsonResponse(w, ordered_json{{"success", true}, {"message", "Shutting down..."}});
    std::thread([&shutdown] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      shutdown.Close();
    }).detach();
  };
}

Handler handleOpenWindow(App& app) {
  return [&app](Response& w, Request& r) {
    auto req = decodeJSON<OpenWindowRequest>(w, r);
    if (!req) return;
    if (req->path.empty()) {
      httpError(w, "path is required", 400);
      return;
    }
    if (req->width < 1 || req->height < 1) {
      auto [bw, bh] = config::FittedSize(windowIDFromPath(req->path), 0, 0);
      if (req->width < 1) req->width = bw;
      if (req->height < 1) req->height = bh;
    }
    auto id = launchChildWindow(app, req->path, req->width, req->height, req->switchLayout);
    if (!id) {
      jsonResponse(w, ordered_json{{"success", false}, {"error", id.error()}});
      return;
    }
    bool raised = !id->empty() && bringChildToFront(app, *id);
    ordered_json j;
    j["success"] = true;
    j["alreadyOpen"] = !id->empty();
    j["openWindowId"] = *id;
    j["raised"] = raised;
    j["accessibilityNeeded"] = false;
    j["accessibilityPane"] = "";
    j["automationNeeded"] = false;
    j["automationPane"] = "";
    jsonResponse(w, j);
  };
}

Handler handleOpenExternalURL(App& app) {
  return [&app](Response& w, Request& r) {
    auto req = decodeJSON<OpenURLRequest>(w, r);
    if (!req) return;
    if (req->url.rfind("https://", 0) != 0) {
      httpError(w, "Only https:// URLs are allowed", 400);
      return;
    }
    auto res = req->system ? openFileWithSystem(req->url) : openExternalURL(app, req->url);
    if (!res) {
      jsonResponse(w, ordered_json{{"success", false}, {"error", res.error()}});
      return;
    }
    jsonResponse(w, ordered_json{{"success", true}});
  };
}

Handler handleSaveWindowGeometry(App& app) {
  return [&app](Response& w, Request& r) {
    constexpr std::uint64_t kLimit = 16384;
    if (!r.bodyLimit || *r.bodyLimit > kLimit) r.bodyLimit = kLimit;
    auto body = r.Body();
    if (!body) {
      if (body.error().find("too large") != std::string::npos) {
        httpError(w, "Geometry payload too large", 413);
      } else {
        httpError(w, "Failed to read body", 400);
      }
      return;
    }
    std::string id;
    int x = 0, y = 0, width = 0, height = 0;
    try {
      auto j = ParseBody(*body);
      if (!j.is_object()) throw DecodeError("not an object");
      ReadKey(j, "windowId", id);
      ReadKey(j, "x", x);
      ReadKey(j, "y", y);
      ReadKey(j, "width", width);
      ReadKey(j, "height", height);
    } catch (const std::exception&) {
      httpError(w, "Invalid JSON", 400);
      return;
    }
    if (id.empty()) {
      httpError(w, "windowId is required", 400);
      return;
    }
    w.WriteHeader(204);
    if (width <= 0 || height <= 0) return;
    if (x < -31999 || x > 31999 || y < -31999 || y > 31999) {
      Logf("geometry save rejected for {}: off-screen/parked position ({},{})", GoQuote(id), x, y);
      return;
    }
    app.SaveWindowGeometry(id, x, y, width, height);
  };
}

Handler handleResetWindowGeometry(App& app) {
  return [&app](Response& w, Request& r) {
    auto body = r.Body();
    int aw = 0, ah = 0;
    if (!body) {
      httpError(w, "invalid request body", 400);
      return;
    }
    if (!Trim(*body).empty()) {
      try {
        auto j = ParseBody(*body);
        if (!j.is_object() && !j.is_null()) throw DecodeError("not an object");
        if (j.is_object()) {
          ReadKey(j, "availWidth", aw);
          ReadKey(j, "availHeight", ah);
        }
      } catch (const std::exception&) {
        httpError(w, "invalid request body", 400);
        return;
      }
    }
    app.ResetWindowGeometry(aw, ah);
    jsonResponse(w, ordered_json{{"success", true}});
  };
}

Handler handleClientLog() {
  return [](Response& w, Request& r) {
    if (!LogEnabled()) {
      w.WriteHeader(204);
      return;
    }
    auto body = r.Body();
    json events;
    try {
      if (!body) throw DecodeError(body.error());
      auto j = ParseBody(*body);
      if (!j.is_object()) throw DecodeError("not an object");
      auto it = j.find("events");
      if (it != j.end() && !it->is_null()) {
        if (!it->is_array()) throw DecodeError("events");
        events = *it;
      }
    } catch (const std::exception&) {
      w.WriteHeader(400);
      return;
    }
    for (const auto& e : events) {
      if (!e.is_object()) continue;
      // nlohmann::json keeps object keys sorted, which is the order wanted here.
      Logf("CLIENT: {}", RedactToken(e.dump(-1, ' ', false, json::error_handler_t::replace)));
    }
    w.WriteHeader(204);
  };
}

}  // namespace velt::app
