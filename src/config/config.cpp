/*
 * Supplies the default settings, repairs a loaded record and answers queries about radios and
 * window sizes. Validate works in place, either pulling a value into range or putting back a fixed
 * default. One table of window sizes serves both Validate, which derives minimum sizes from it,
 * and FittedSize, which grows the base sizes with the available area. The radio look-ups return
 * pointers into the radioConfigs vector, so adding or removing a radio can leave such a pointer
 * dangling.
 */
#include "config/config.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <string_view>
#include <utility>

#include "model/text.h"

namespace velt::config {

namespace {

// A base size and the share of the available area it may grow to. FittedSize tests widthFraction
// alone, so a zero there stops growth in both directions.
struct WindowSize {
  std::string_view type;
  int width;
  int height;
  double widthFraction;  // 0: not grown
  double heightFraction;
};

// The count must match the rows: with too few rows the rest would be entries with an empty type,
// and FittedWindows would list them as a window.
constexpr std::array<WindowSize, 22> kWindowSizes{{
    {"main", 1200, 800, 0.843, 0.95},
    {"logentry", 612, 475, 0.319, 0.383},
    {"logentry-compact", 464, 360, 0.241, 0.291},
    {"logedit", 612, 500, 0.263, 0.383},
    {"settings", 745, 611, 0.388, 0.592},
    {"radiosetup", 655, 593, 0.341, 0.575},
    {"notes", 429, 300, 0.223, 0.291},
    {"qsotimer", 400, 270, 0, 0},
    {"spcdetails", 423, 500, 0.22, 0.484},
    {"vaunt", 560, 462, 0.261, 0.448},
    {"awards", 546, 502, 0.284, 0.487},
    {"accessibility", 600, 700, 0.313, 0.679},
    {"userguide", 800, 750, 0.417, 0.73},
    {"whatsnew", 690, 640, 0.36, 0.62},
    {"recover", 650, 515, 0.34, 0.5},
    {"recoversession", 650, 515, 0.34, 0.5},
    {"config-details", 680, 420, 0, 0},
    {"teams", 820, 620, 0.43, 0.62},
    {"member-search", 860, 560, 0.448, 0.54},
    {"sprint-submit", 640, 600, 0.333, 0.58},
    {"sprint-history", 640, 380, 0.333, 0.37},
    {"jum", 900, 700, 0, 0},
}};

const WindowSize* FindWindowSize(std::string_view type) {
  for (const auto& w : kWindowSizes)
    if (w.type == type) return &w;
  return nullptr;
}

constexpr std::array<int, 4> kFontSizes{12, 14, 16, 18};

constexpr std::array<std::string_view, 8> kFontFamilies{
    "IBM Plex Mono", "JetBrains Mono", "Source Code Pro", "Fira Mono",
    "Roboto Mono",   "Inconsolata",    "Ubuntu Mono",     "Red Hat Mono"};

int Round(double v) { return static_cast<int>(std::round(v)); }  // halves away from zero

}  // namespace

std::map<std::string, bool> DefaultColumnVisibility() {
  std::map<std::string, bool> m;
  for (const char* c : {"lineNum", "date", "timeOn", "call", "timeOff", "name", "freq", "band", "mode",
                        "rstSent", "rstRcvd", "velt", "city", "state", "country", "spc", "dxcc", "qsl",
                        "grid", "txPower", "rxPower", "keyType", "modified", "comment", "event"})
    m[c] = true;
  m["stationCall"] = false;
  m["operatorCall"] = false;
  return m;
}

Config DefaultConfig() { return Config{}; }

void SkimmerConfig::Normalize() {
  // Standalone mode survives only with a watch path that is not blank; any other mode text, an
  // unknown one included, becomes "integrated".
  if (!(mode == "standalone" && !model::AsciiTrimView(watchLogPath).empty())) mode = "integrated";
  int& s = sked.checkSeconds;
  // Zero is kept because it has a meaning of its own. Otherwise -5 becomes 0, 7 becomes 15 and 900
  // becomes 600.
  if (s < 0)
    s = 0;
  else if (s >= 1 && s <= 14)
    s = 15;
  else if (s > 600)
    s = 600;
}

int SkimmerConfig::SpotterRadiusInMiles() const {
  // 500 km gives 310.69, rounded to 311 miles. Any unit other than "km" returns the radius
  // unchanged.
  if (model::AsciiLower(distanceUnits) == "km") return Round(spotterRadius * 0.621371192237334);
  return spotterRadius;
}

void Config::Validate() {
  skimmerConfig.Normalize();
  maxRecentLogs = std::clamp(maxRecentLogs, 2, 25);
  // This must come before the clamp, which would turn 0 into 1 instead of the default 50.
  if (maxUploadMb < 1) maxUploadMb = 50;
  maxUploadMb = std::clamp(maxUploadMb, 1, 500);
  if (defaultTXPwr) defaultTXPwr = std::clamp(*defaultTXPwr, 0.0, 2000.0);
  // The pairs hold pointers, so the loop writes to the fields themselves. A negative value takes
  // its default, 0 stays 0 and 5000 is cut to 1000.
  for (auto [points, def] : {std::pair{&sprintKestPtsPerBand, 5}, std::pair{&sprintOsprPtsPerBand, 10},
                              std::pair{&sprintFalPtsPerBand, 15}, std::pair{&sprintBonusStationPtsPerBand, 25}}) {
    if (*points < 0) *points = def;
    *points = std::min(*points, kMaxSprintPoints);
  }
  // The empty text of a fresh Config also becomes "none" here.
  if (freqLeadingPad != "none" && freqLeadingPad != "zero" && freqLeadingPad != "space") freqLeadingPad = "none";
  freqTrailingDigits = std::clamp(freqTrailingDigits, 0, 3);
  spcDetailsColumns = std::clamp(spcDetailsColumns, 1, 10);
  if (std::find(kFontSizes.begin(), kFontSizes.end(), fontSize) == kFontSizes.end()) fontSize = 14;
  if (std::find(kFontFamilies.begin(), kFontFamilies.end(), fontFamily) == kFontFamilies.end())
    fontFamily = "IBM Plex Mono";
  if (windows) {
    for (auto& [type, g] : *windows) {
      // The floor is 400 by 300, lowered where the base size is smaller: "qsotimer" may shrink to
      // 400 by 270.
      int minW = 400, minH = 300;
      if (const WindowSize* ws = FindWindowSize(type)) {
        minW = std::min(ws->width, 400);
        minH = std::min(ws->height, 300);
      }
      g.width = std::max(g.width, minW);
      g.height = std::max(g.height, minH);
      // One coordinate out of range resets both, so x = -32000, y = 50 becomes 0,0.
      if (g.x < -31999 || g.x > 31999 || g.y < -31999 || g.y > 31999) g.x = g.y = 0;
      // Zero means not set and must bypass the clamp, which would make it 0.5.
      if (g.cssZoom != 0) g.cssZoom = std::clamp(g.cssZoom, 0.5, 3.0);
    }
  }
  if (columnOrder && !columnOrder->empty()) {
    // Keeps the first occurrence of each column in its place. The set stores its own copy, so
    // moving the string afterwards is fine.
    std::set<std::string> seen;
    std::vector<std::string> out;
    for (auto& c : *columnOrder)
      if (seen.insert(c).second) out.push_back(std::move(c));
    *columnOrder = std::move(out);
  }
  if (columnWidths)
    for (auto& [k, w] : *columnWidths) w = std::max(w, 30);
}

std::optional<WindowMap> Config::CloneWindows() const { return windows; }

RadioConfig* Config::FindRadioConfig(const std::string& id) {
  if (!radioConfigs) return nullptr;
  for (auto& rc : *radioConfigs)
    if (rc.id == id) return &rc;
  return nullptr;
}

const RadioConfig* Config::FindRadioConfig(const std::string& id) const {
  // The cast holds only while the other overload leaves the record unmodified.
  return const_cast<Config*>(this)->FindRadioConfig(id);
}

RadioConfig* Config::ActiveRadioConfigOrNil() { return FindRadioConfig(activeRadioConfig); }
const RadioConfig* Config::ActiveRadioConfigOrNil() const { return FindRadioConfig(activeRadioConfig); }

const RadioConfig* Config::AutoConnectConfig() const {
  if (!radioConfigs) return nullptr;
  const RadioConfig* first = nullptr;
  for (const auto& rc : *radioConfigs)
    if (rc.autoConnect) {
      first = &rc;
      break;
    }
  if (!first) return nullptr;
  // A mark on any radio turns the start-up connection on, but the active radio takes precedence if
  // it has a model, even when it is not marked itself. With A active and B marked, A is returned.
  if (const RadioConfig* active = ActiveRadioConfigOrNil(); active && !active->model.empty()) return active;
  return first;
}

bool Config::DeleteRadioConfig(const std::string& id) {
  if (!radioConfigs) return false;
  auto it = std::find_if(radioConfigs->begin(), radioConfigs->end(), [&](const RadioConfig& rc) { return rc.id == id; });
  if (it == radioConfigs->end()) return false;
  radioConfigs->erase(it);
  // Keeps the active id from naming a radio that has just been removed.
  if (activeRadioConfig == id) activeRadioConfig.clear();
  return true;
}

std::string NewID() {
  unsigned char b[16] = {};
  (void)RAND_bytes(b, sizeof b);
  // The top bits carry the UUID version and variant: 0xAB becomes 0x4B here, and 0xFF becomes 0xBF
  // in byte 8.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Hyphens before these bytes give groups of 8-4-4-4-12 digits, which makes the 36 characters
    // reserved.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0xF];
  }
  return out;
}

std::pair<int, int> FittedSize(const std::string& windowType, int availWidth, int availHeight) {
  const WindowSize* ws = FindWindowSize(windowType);
  int w = ws ? ws->width : 750;
  int h = ws ? ws->height : 600;
  // "main" on 1920 by 1080 grows to 1619 by 1026. On 1000 by 700 the base size exceeds the
  // fractions and is then cut to the area, which is why the cut comes last.
  if (availWidth > 0 && availHeight > 0) {
    if (ws && ws->widthFraction > 0) {
      w = std::max(w, Round(ws->widthFraction * availWidth));
      h = std::max(h, Round(ws->heightFraction * availHeight));
    }
    w = std::min(w, availWidth);
    h = std::min(h, availHeight);
  }
  return {w, h};
}

WindowMap FittedWindows(int availWidth, int availHeight) {
  WindowMap m;
  for (const auto& ws : kWindowSizes) {
    auto [w, h] = FittedSize(std::string(ws.type), availWidth, availHeight);
    m[std::string(ws.type)] = WindowGeometry{0, 0, w, h, 0};
  }
  return m;
}

}  // namespace velt::config
