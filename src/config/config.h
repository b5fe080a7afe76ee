// The settings record: every persistent preference of the program, its
// defaults and the repairs applied before a copy is published.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velt::config {

inline constexpr const char* kDefaultComment =
    "VeltLogger settings. Edit only when the program is not running, otherwise your changes will be "
    "overwritten.";

// The highest sprint point value per band the settings keep; the defaults are 5 to 25.
inline constexpr int kMaxSprintPoints = 1000;

// Transport of a stored radio: "serial", "k4tcp", "rigctld", "flrig" or "flex".
using TransportType = std::string;

// One stored radio configuration (the radio subsystem owns its meaning).
struct RadioConfig {
  std::string id{};
  std::string name{};
  TransportType transportType{};
  std::string model{};
  std::string port{};
  int baud = 0;
  std::string civAddr{};
  bool dtr = false;
  bool rts = false;
  std::string parity{};
  std::string stopBits{};
  std::string tcpHost{};
  int tcpPort = 0;
  std::string vfo{};
  bool flexDiscover = false;
  std::string flexSlice{};
  std::string flexLastIP{};
  int pollMs = 0;
  bool autoConnect = false;
  bool operator==(const RadioConfig&) const = default;
};

struct HighWPMSettings {
  std::string action;  // "always-display", "warn" or "suppress"
  int threshold = 0;
  bool operator==(const HighWPMSettings&) const = default;
};

struct OffFreqSettings {
  std::string action;  // "suppress" or "warn"
  int tolerance = 0;
  bool operator==(const OffFreqSettings&) const = default;
};

struct NotifySettings {
  bool enabled = false;
  std::optional<std::vector<std::string>> condition;  // "goals", "targets", "friends"
  int renotificationDelaySeconds = 0;
  std::string sound;
  bool muted = false;
  bool operator==(const NotifySettings&) const = default;
};

struct SpotWindowSettings {
  bool enabled = false;
  int seconds = 0;
  bool operator==(const SpotWindowSettings&) const = default;
};

struct SkedSettings {
  bool enabled = false;
  int checkSeconds = 0;  // 0 means 60
  bool operator==(const SkedSettings&) const = default;
};

// Spot-filter settings of the skimmer window.
struct SkimmerConfig {
  int spotterRadius = 0;
  std::optional<std::vector<int>> bands;
  bool monitorCurrentBand = false;
  std::optional<std::vector<std::string>> exclusions;
  std::optional<std::vector<std::string>> friends;
  std::string distanceUnits;
  int spotPersistenceMinutes = 0;
  HighWPMSettings highWPM;
  OffFreqSettings offFrequency;
  NotifySettings notification;
  SpotWindowSettings spotWindow{true, 10};
  SkedSettings sked{true, 60};
  std::optional<std::vector<std::string>> hiddenColumns;
  bool importedFromCfg = false;
  std::string mode;  // "integrated" or "standalone"
  std::string watchLogPath;

  // Repairs mode and sked.checkSeconds in place.
  void Normalize();
  // The spotter radius converted to miles when distanceUnits is "km".
  int SpotterRadiusInMiles() const;
  bool operator==(const SkimmerConfig&) const = default;
};

// Saved placement of one window.
struct WindowGeometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  double cssZoom = 0;  // 0: not set
  bool operator==(const WindowGeometry&) const = default;
};

using WindowMap = std::map<std::string, WindowGeometry>;

// The 27 columns of the main log table with their default visibility.
std::map<std::string, bool> DefaultColumnVisibility();

// The settings snapshot: 92 JSON keys, declared in file order.
struct Config {
  std::string comment = kDefaultComment;  // "_comment"
  std::string defaultRSTRcvd = "599";
  std::string defaultRSTSent = "599";
  std::optional<double> defaultTXPwr = 100;
  std::string myCallsign;
  std::string myGridsquare;
  std::string operatorCall;
  std::string keyType;
  bool checkForUpdates = true;
  bool openLastLogOnStartup = true;
  bool autoLaunchSkimmer = false;
  bool copyVELTToComment = true;
  bool dupeAlertSound = false;
  bool scrollToLastOnResize = true;
  bool immediateSaveQso = true;
  int maxRecentLogs = 10;
  int maxUploadMb = 50;
  std::string csvDelimiter = "comma";
  std::string fontFamily = "IBM Plex Mono";
  int fontSize = 14;
  bool fontBold = false;
  bool darkMode = false;
  double cssZoom = 0;
  std::string dateFormat;
  std::string freqLeadingPad;
  int freqTrailingDigits = 0;
  bool showClockSeconds = false;
  int spcDetailsColumns = 5;
  std::optional<std::map<std::string, bool>> columnVisibility = DefaultColumnVisibility();
  std::optional<std::vector<std::string>> columnOrder;
  std::optional<std::map<std::string, int>> columnWidths;
  std::string apMyCallsign;
  std::string apMyVELT;
  std::string apMyFirstName;
  std::string apMyLastName;
  std::string apMyQTH;
  std::string apMySPC;
  std::string apMbrDate;
  std::string apKestDate;
  std::string apTX8Date;
  int sprintKestPtsPerBand = 5;
  int sprintOsprPtsPerBand = 10;
  int sprintFalPtsPerBand = 15;
  int sprintBonusStationPtsPerBand = 25;
  std::string currentSprintKey;
  std::string leftSprintKey;
  std::optional<std::vector<std::string>> dismissedSprintNotices;
  std::string teamsResumeCode;
  std::string teamsResumeEvent;
  std::optional<std::string> teamsResumeLog;
  bool teamsChimeMuted = false;
  std::optional<std::vector<std::string>> eventPreferences;
  bool eventRemindersEnabled = true;
  std::optional<std::vector<std::string>> dismissedEventReminders;
  int defaultWindowWidth = 1200;
  int defaultWindowHeight = 800;
  std::optional<WindowMap> windows = WindowMap{{"main", WindowGeometry{0, 0, 1200, 800, 0}}};
  int decorationOffsetX = 0;
  int decorationOffsetY = 0;
  bool decorationCalibrated = false;
  std::string membershipLastDownloaded;
  // The club's membership roster address; empty means the built-in one. Tests point it at 127.0.0.1.
  std::string membershipURL;
  // The RBN telnet service as "host" or "host:port" (port 7000 when left out),
  // the RBN spotter list and the club sked page; empty means the built-in
  // addresses. Tests point them at 127.0.0.1.
  std::string rbnHost;
  std::string rbnSpotterListURL;
  std::string skedURL;
  // The club's web site, whose event pages the sprint submission list links; empty means the
  // built-in address. Tests point it at 127.0.0.1.
  std::string clubSiteURL;
  std::optional<std::vector<RadioConfig>> radioConfigs;
  std::string activeRadioConfig;
  std::string lastConnectedConfigId;
  bool leUsePcTime = true;
  bool leReadVfo = false;
  bool leResetAllFieldsOnLog = false;
  bool leAutoFill = true;
  bool leShowPartialMatches = false;
  bool leAutoLog = true;
  bool leEndTimeWhenLogged = false;
  bool leRunMode = false;
  bool leQsyAutoClear = false;
  bool leEnableNonCwModes = false;
  std::string leLoggingMode = "normal";
  bool hideAwardEmailReminder = false;
  std::string snapshotDir;
  int sessionExpirationDays = 0;
  std::optional<std::vector<std::string>> skimmerGoals;
  std::optional<std::vector<std::string>> skimmerTargets;
  SkimmerConfig skimmerConfig;
  bool skimmerLookupOpen = false;
  bool skimmerSkedPaneOpen = true;
  bool qrzEnabled = false;
  std::string qrzUsername;
  std::string qrzPasswordFile;
  bool diagnosticLogging = false;
  bool dpiNativeMigrated = false;

  // Repairs every out-of-range value in place; never fails.
  void Validate();
  // An independent copy of windows; absent when windows is absent.
  std::optional<WindowMap> CloneWindows() const;
  // The first stored radio with that id, or nullptr. Changes through the
  // pointer change this record.
  RadioConfig* FindRadioConfig(const std::string& id);
  const RadioConfig* FindRadioConfig(const std::string& id) const;
  RadioConfig* ActiveRadioConfigOrNil();
  const RadioConfig* ActiveRadioConfigOrNil() const;
  // The radio to connect at start-up, or nullptr when none is marked.
  const RadioConfig* AutoConnectConfig() const;
  // Removes the first radio with that id; false when there is none.
  bool DeleteRadioConfig(const std::string& id);

  bool operator==(const Config&) const = default;
};

// Every key at its default.
Config DefaultConfig();

// A random version-4 UUID in lower-case hexadecimal (36 characters).
std::string NewID();

// The size a window of that type gets on an available area; the base size
// when the area is not positive.
std::pair<int, int> FittedSize(const std::string& windowType, int availWidth, int availHeight);

// One entry per known window type at 0,0 with its fitted size and no zoom.
WindowMap FittedWindows(int availWidth, int availHeight);

}  // namespace velt::config
