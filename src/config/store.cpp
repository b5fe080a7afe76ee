/*
 * Loads and saves the settings record as JSON and keeps timestamped copies of the earlier file.
 * Loading starts from the defaults, merges the file over them and then migrates values of older
 * editions, so callers get a record in current form. Saving reads the existing file once and uses
 * that one reading both to protect a stored callsign and as the content of the backup, then
 * replaces the file atomically. Backups carry their time in the file name; listing and thinning
 * rely on that name alone, so the writer's format and the reader's pattern must change together.
 */
#include "config/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <set>

#include <fmt/format.h>
#include <re2/re2.h>

#include "config/json.h"
#include "logger/logger.h"
#include "util/files.h"
#include "util/quote.h"

namespace velt::config {

namespace fs = std::filesystem;

namespace {

// A missing file sets missing and also takes its error text from the failed read, so callers test
// missing before error.
struct ReadResult {
  bool missing = false;
  std::string error;  // empty on success
  std::string data;
};

// Only a regular file, opened without blocking: a FIFO or a folder in the
// settings' place must not hold the start-up.
ReadResult ReadWholeFile(const std::string& path) {
  ReadResult r;
  auto text = util::ReadRegularFile(path, util::kMaxSettingsFileBytes);
  if (!text) {
    r.missing = text.error().kind == util::FileError::Kind::Missing;
    r.error = text.error().message;
    return r;
  }
  r.data = std::move(*text);
  return r;
}

// Builds the path level by level, so "a/b" tries "a" and then "a/b". EEXIST is accepted because
// upper levels usually exist already and another process may create one in between.
std::expected<void, std::string> MakeDirs(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  // Create each missing level with mode 0755 (subject to the umask).
  fs::path built;
  for (const auto& part : dir) {
    built /= part;
    if (::mkdir(built.c_str(), 0755) != 0 && errno != EEXIST)
      return std::unexpected(fmt::format("mkdir {}: {}", built.string(), std::strerror(errno)));
  }
  return {};
}

// ---------------------------------------------------------------------------
// Backups.

struct BackupFile {
  std::string path;
  std::time_t time = 0;
  // The number after the stamp when several backups share one second; 0 when the name has none.
  long long collision = 0;
};

// Fields are range-checked by hand because mktime would silently roll a bad date over into the
// next month. 20240229 passes, while 20230229 is rejected since 2023 is no leap year.
bool ParseLocalStamp(std::string_view s, std::time_t& out) {
  // YYYYMMDD-HHMMSS, already checked to be digits in place.
  auto num = [&](size_t pos, size_t len) {
    int v = 0;
    for (size_t i = pos; i < pos + len; ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  int year = num(0, 4), month = num(4, 2), day = num(6, 2);
  int hour = num(9, 2), minute = num(11, 2), second = num(13, 2);
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int maxDay = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day > maxDay || hour > 23 || minute > 59 || second > 59) return false;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // A negative value lets mktime work out whether daylight saving applied; the stamp itself does
  // not record it.
  tm.tm_isdst = -1;
  out = std::mktime(&tm);
  return true;
}

// Appends to out, so several folders can be gathered into one list. A folder that can't be opened
// adds nothing, and a failure midway keeps what was found so far.
void CollectBackups(const fs::path& dir, const std::string& base, std::vector<BackupFile>& out) {
  static const RE2 kPattern(R"(\.(\d{8}-\d{6})(?:-(\d+))?\.bak$)");
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  const std::string prefix = base + ".";
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    std::string name = it->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    std::string stamp, number;
    // For "settings.json.20240131-120000-2.bak" stamp becomes "20240131-120000" and number "2";
    // without a suffix number is empty and collision stays 0.
    if (!RE2::PartialMatch(name, kPattern, &stamp, &number)) continue;
    BackupFile b;
    if (!ParseLocalStamp(stamp, b.time)) continue;
    if (!number.empty()) std::from_chars(number.data(), number.data() + number.size(), b.collision);
    b.path = it->path().string();
    out.push_back(std::move(b));
  }
}

// Looks in the backup folder and also beside the settings file. The result is newest first, which
// ThinBackups depends on; within one second the higher suffix counts as newer, and the path
// settles the remaining ties so the order is stable between runs.
std::vector<BackupFile> FindBackups(const std::string& path) {
  fs::path p(path);
  fs::path folder = p.parent_path().empty() ? fs::path(".") : p.parent_path();
  std::string base = p.filename().string();
  std::vector<BackupFile> all;
  CollectBackups(folder / kBackupFolderName, base, all);
  CollectBackups(folder, base, all);
  std::sort(all.begin(), all.end(), [](const BackupFile& a, const BackupFile& b) {
    if (a.time != b.time) return a.time > b.time;
    if (a.collision != b.collision) return a.collision > b.collision;
    return a.path < b.path;
  });
  return all;
}

// The tag keeps hour, day and week keys apart, as ThinBackups stores them in one set.
std::string Bucket(const char* tag, const char* format, std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(tag) + std::string(buf, n);
}

// Writes the bytes Save has already read instead of reading again, so the backup matches what the
// callsign check saw. With no earlier file there is nothing to copy, and that counts as success.
std::expected<void, std::string> RotateBackups(const std::string& path, const ReadResult& current) {
  if (current.missing) return {};
  if (!current.error.empty()) return std::unexpected(current.error);
  fs::path folder = fs::path(path).parent_path();
  if (folder.empty()) folder = ".";
  fs::path backups = folder / kBackupFolderName;
  if (auto r = MakeDirs(backups); !r) return r;

  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  std::string stem = (backups / fs::path(path).filename()).string() + "." + stamp;
  std::string target = stem + ".bak";
  struct stat st{};
  // A name is free only when stat reports ENOENT; any other failure counts as taken, so an
  // existing backup is not overwritten by mistake. The first copy has no suffix, the next ones in
  // that second get -2, -3 and so on, up to -999.
  for (int n = 2; !(::stat(target.c_str(), &st) != 0 && errno == ENOENT); ++n) {
    if (n > 999) return std::unexpected(fmt::format("rotateBackups: {} collisions in one second for {}", 1000, util::Quote(path)));
    target = fmt::format("{}-{}.bak", stem, n);
  }
  // A whole copy or none; a backup is not flushed to disk on its own.
  if (auto r = util::WriteFileAtomic(target, current.data, util::AtomicWriteOptions{.mode = 0644, .sync = false}); !r)
    return std::unexpected(r.error().message);
  // Runs after the write, so the new backup is counted among the newest ones.
  ThinBackups(path, std::time(nullptr));
  return {};
}

// ---------------------------------------------------------------------------
// Migrations of older editions.

// The year and month of an RFC 3339 time that is set (not the zero time).
bool SprintMonthOf(const std::string& rfc3339, std::string& yearMonth) {
  static const RE2 kTime(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(\.\d+)?(Z|[+-]\d{2}:\d{2})$)");
  std::string y, mo, d, h, mi, s, frac, zone;
  if (!RE2::FullMatch(rfc3339, kTime, &y, &mo, &d, &h, &mi, &s, &frac, &zone)) return false;
  int month = std::stoi(mo), day = std::stoi(d);
  if (month < 1 || month > 12 || day < 1 || day > 31 || std::stoi(h) > 23 || std::stoi(mi) > 59 || std::stoi(s) > 59)
    return false;
  // An absent fraction also passes as zero, because find_first_not_of on an empty string returns
  // npos.
  bool zeroFrac = frac.find_first_not_of(".0") == std::string::npos;
  bool utc = zone == "Z" || zone == "+00:00" || zone == "-00:00";
  if (y == "0001" && mo == "01" && d == "01" && h == "00" && mi == "00" && s == "00" && zeroFrac && utc) return false;
  // "2023-05-06T00:00:00Z" gives "2023-05", taken from the text as written without converting the
  // zone.
  yearMonth = y + "-" + mo;
  return true;
}

// Runs on each load of an existing file, so every step must leave an already migrated record
// unchanged. The raw text is needed because the older keys are not part of Config.
void Migrate(Config& c, const std::string& text) {
  c.comment = kDefaultComment;
  if (c.leLoggingMode == "contest") c.leLoggingMode = "compact";
  if (c.windows) {
    auto& w = *c.windows;
    if (auto it = w.find("logentry-contest"); it != w.end()) {
      // try_emplace keeps an existing "logentry-compact" entry; the old entry is dropped either
      // way.
      w.try_emplace("logentry-compact", it->second);
      w.erase("logentry-contest");
    }
  }
  if (c.eventPreferences &&
      std::find(c.eventPreferences->begin(), c.eventPreferences->end(), "UQP") != c.eventPreferences->end()) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& e : *c.eventPreferences) {
      // Renaming can create a duplicate: VQP, UQP becomes a single VQP. The first occurrence keeps
      // its place in the order.
      std::string code = e == "UQP" ? "VQP" : e;
      if (seen.insert(code).second) out.push_back(code);
    }
    c.eventPreferences = std::move(out);
  }

  std::optional<LegacyKeys> legacy;
  // Parses the text a second time only when a step below needs an older key, and at most once.
  auto old = [&]() -> const LegacyKeys& {
    if (!legacy) legacy = ReadLegacyKeys(text);
    return *legacy;
  };
  // The first listed participation wins; the active sprint is used only when that list is absent
  // or empty, and gives its type, a dash and the year and month.
  if (c.currentSprintKey.empty()) {
    const auto& l = old();
    std::string ym;
    if (l.sprintParticipations && !l.sprintParticipations->empty())
      c.currentSprintKey = l.sprintParticipations->front();
    else if (l.activeSprint && !l.activeSprint->sprintType.empty() && SprintMonthOf(l.activeSprint->startUtc, ym))
      c.currentSprintKey = l.activeSprint->sprintType + "-" + ym;
  }

  if (!c.columnVisibility) c.columnVisibility.emplace();
  // Adds only the missing columns, so stored choices stay as they are.
  for (const auto& [k, v] : DefaultColumnVisibility()) c.columnVisibility->try_emplace(k, v);

  // From here on windows holds a value, which the zoom loops below rely on when they dereference
  // it.
  if (!c.windows) {
    c.windows = WindowMap{{"main", WindowGeometry{0, 0, 1200, 800, 0}}};
    if (c.defaultWindowWidth > 0 && c.defaultWindowHeight > 0)
      (*c.windows)["main"] = WindowGeometry{0, 0, c.defaultWindowWidth, c.defaultWindowHeight, 0};
  }
  // Hands the global zoom to windows that have none of their own, then clears it so that it is not
  // applied again.
  if (c.cssZoom > 0 && c.cssZoom != 1)
    for (auto& [k, g] : *c.windows)
      if (g.cssZoom == 0) g.cssZoom = c.cssZoom;
  c.cssZoom = 0;
  // Must follow the step above: a record without the flag loses all window zooms, including those
  // just copied, while one with the flag keeps them.
  if (!c.dpiNativeMigrated) {
    for (auto& [k, g] : *c.windows) g.cssZoom = 0;
    c.decorationCalibrated = false;
    c.dpiNativeMigrated = true;
  }

  // The single older radio becomes a list entry only when no list is stored, so it can't displace
  // newer entries.
  if (!c.radioConfigs || c.radioConfigs->empty()) {
    const auto& l = old();
    if (!l.radioModel.empty()) {
      RadioConfig rc;
      rc.id = NewID();
      rc.name = l.radioModel;
      rc.model = l.radioModel;
      rc.transportType = "serial";
      rc.port = l.radioPort;
      rc.baud = l.radioBaud;
      rc.civAddr = l.radioCIVAddr;
      rc.dtr = l.radioDTR;
      rc.rts = l.radioRTS;
      rc.pollMs = l.radioPollMs;
      rc.autoConnect = l.radioAutoConnect;
      // The id is copied before rc is moved into the list below.
      c.activeRadioConfig = rc.id;
      c.radioConfigs = std::vector<RadioConfig>{std::move(rc)};
    }
  }
  if (c.radioConfigs)
    for (auto& rc : *c.radioConfigs)
      if (rc.flexSlice == "active") rc.flexSlice = "tx";

  // Both calls come last so that they work on the migrated values.
  c.skimmerConfig.Normalize();
  c.Validate();
}

}  // namespace

// Only a missing file yields plain defaults. A read or parse error is returned instead, so the
// caller can tell a damaged file from a first start.
std::expected<Config, std::string> Load(const std::string& path) {
  ReadResult r = ReadWholeFile(path);
  if (r.missing) return DefaultConfig();
  if (!r.error.empty()) return std::unexpected(r.error);
  Config c = DefaultConfig();
  if (auto ok = ReadJSON(r.data, c); !ok) return std::unexpected(ok.error());
  Migrate(c, r.data);
  return c;
}

std::expected<void, std::string> Save(const std::string& path, const Config& c) {
  ReadResult current = ReadWholeFile(path);
  // An empty callsign may not replace a stored one. A file that can't be read or parsed does not
  // block the save.
  if (current.error.empty() && c.myCallsign.empty()) {
    Config stored = DefaultConfig();
    if (ReadJSON(current.data, stored) && !stored.myCallsign.empty())
      return std::unexpected(
          fmt::format("refusing to save: would clear callsign {} from {}", util::Quote(stored.myCallsign), path));
  }
  // Encoding comes before any change on disk, so a failure here, such as a NaN value, leaves the
  // file and its backups untouched.
  auto text = MarshalConfig(c);
  if (!text) return std::unexpected(text.error());
  fs::path folder = fs::path(path).parent_path();
  if (!folder.empty())
    if (auto r = MakeDirs(folder); !r) return r;
  // A failed backup is logged and the save goes on.
  if (auto r = RotateBackups(path, current); !r)
    logger::Printf("settings backup rotation failed for {}: {}", path, r.error());

  if (auto r = util::WriteFileAtomic(path, *text, 0644); !r) return std::unexpected(r.error().message);
  return {};
}

std::vector<std::string> ListTimestampedBackups(const std::string& path) {
  std::vector<std::string> out;
  for (auto& b : FindBackups(path)) out.push_back(std::move(b.path));
  return out;
}

// Keeps the 20 newest backups, then one per hour up to 48 hours of age, one per day up to 30 days,
// one per ISO week up to 84 days, and none beyond. As the list runs newest first, the newest
// backup of a bucket survives.
void ThinBackups(const std::string& path, std::time_t now) {
  constexpr std::time_t kHours48 = 172800, kDays30 = 2592000, kDays84 = 7257600;
  std::vector<BackupFile> all = FindBackups(path);
  if (all.size() <= 20) return;
  std::set<std::string> claimed;
  for (size_t i = 0; i < all.size(); ++i) {
    const BackupFile& b = all[i];
    std::string hour = Bucket("h:", "%Y-%m-%d-%H", b.time);
    std::string day = Bucket("d:", "%Y-%m-%d", b.time);
    std::string week = Bucket("w:", "%G-%V", b.time);
    if (i < 20) {
      // The 20 newest claim all three buckets, so an older backup from the same hour, day or week
      // as one of them is dropped when that bucket is tested.
      claimed.insert({hour, day, week});
      continue;
    }
    std::time_t age = now - b.time;
    std::string bucket;
    if (age <= kHours48) {
      bucket = hour;
    } else if (age <= kDays30) {
      bucket = day;
    } else if (age > kDays84) {
      ::unlink(b.path.c_str());
      continue;
    } else {
      bucket = week;
    }
    // A survivor claims only its own kind of bucket. A backup aged three days, 259200 seconds,
    // tests its day, and an hourly survivor from that day does not count against it.
    if (!claimed.insert(bucket).second) ::unlink(b.path.c_str());
  }
}

}  // namespace velt::config
