#include "roster/cache_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velt::roster {
namespace {

using json = nlohmann::ordered_json;  // writing: keys in the order they are set
using rjson = nlohmann::json;        // reading

std::string Errno(std::string_view op, const std::string& path, int err) {
  return fmt::format("{} {}: {}", op, path, std::strerror(err));
}

int Digits(std::string_view s, size_t at, size_t n, bool& ok) {
  int v = 0;
  if (at + n > s.size()) {
    ok = false;
    return 0;
  }
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') ok = false;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

std::string FormatSeconds(std::chrono::sys_seconds secs) {
  using namespace std::chrono;
  auto day = floor<days>(secs);
  year_month_day ymd{day};
  hh_mm_ss hms{secs - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

std::expected<TimePoint, std::string> TimeAt(const rjson& v, std::string_view what) {
  if (!v.is_string()) return std::unexpected(fmt::format("{} is not a time text", what));
  auto t = ParseRFC3339(v.get_ref<const std::string&>());
  if (!t) return std::unexpected(fmt::format("{} {} is not an RFC 3339 time", what, v.dump()));
  return *t;
}

std::expected<MemberAward, std::string> DecodeEntry(const rjson& v) {
  MemberAward a;
  a.Level = 0;
  a.Endorsements = std::nullopt;
  if (v.is_null()) return a;
  if (!v.is_object()) return std::unexpected(std::string("a roster entry is not an object"));
  if (auto it = v.find("level"); it != v.end() && !it->is_null()) {
    if (!it->is_number_integer()) return std::unexpected(std::string("\"level\" is not a whole number"));
    a.Level = it->get<int>();
  }
  if (auto it = v.find("endorsements"); it != v.end() && !it->is_null()) {
    if (!it->is_object()) return std::unexpected(std::string("\"endorsements\" is not an object"));
    BandCounts bands;
    for (const auto& [band, count] : it->items()) {
      if (!count.is_number_integer()) return std::unexpected(std::string("an endorsement count is not a whole number"));
      bands[band] = count.get<int>();
    }
    a.Endorsements = std::move(bands);
  }
  return a;
}

}  // namespace

std::string FormatRFC3339(TimePoint t) {
  return FormatSeconds(std::chrono::floor<std::chrono::seconds>(t)) + "Z";
}

std::string FormatRFC3339Nano(TimePoint t) {
  using namespace std::chrono;
  auto secs = floor<seconds>(t);
  auto nanos = duration_cast<nanoseconds>(t - secs).count();
  std::string out = FormatSeconds(secs);
  if (nanos != 0) {
    std::string frac = fmt::format("{:09}", nanos);
    while (frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  return out + "Z";
}

std::optional<TimePoint> ParseRFC3339(std::string_view s) {
  using namespace std::chrono;
  bool ok = true;
  int y = Digits(s, 0, 4, ok), mo = Digits(s, 5, 2, ok), d = Digits(s, 8, 2, ok);
  int hh = Digits(s, 11, 2, ok), mm = Digits(s, 14, 2, ok), ss = Digits(s, 17, 2, ok);
  if (!ok || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') || s[13] != ':' || s[16] != ':')
    return std::nullopt;
  size_t i = 19;
  nanoseconds frac{0};
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t start = i;
    long long scale = 100000000, n = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (scale > 0) n += (s[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == start) return std::nullopt;
    frac = nanoseconds(n);
  }
  if (i >= s.size()) return std::nullopt;
  minutes offset{0};
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    int oh = Digits(s, i + 1, 2, ok), om = Digits(s, i + 4, 2, ok);
    if (!ok || s[i + 3] != ':' || oh > 23 || om > 59) return std::nullopt;
    offset = hours(oh) + minutes(om);
    if (s[i] == '-') offset = -offset;
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok() || hh > 23 || mm > 59 || ss > 60) return std::nullopt;
  auto t = sys_days{ymd} + hours{hh} + minutes{mm} + seconds{ss} + frac - offset;
  return time_point_cast<TimePoint::duration>(t);
}

std::expected<std::string, std::string> EncodeCache(const AllRosters& set) {
  json doc = json::object();
  json rosters = json::object();
  for (const auto& [award, roster] : set.Rosters) {
    json entries = json::object();
    if (roster)
      for (const auto& [key, a] : *roster) {
        json e = json::object();
        e["level"] = a.Level;
        if (a.Endorsements) {
          json bands = json::object();
          for (const auto& [band, count] : *a.Endorsements) bands[band] = count;
          e["endorsements"] = std::move(bands);
        } else {
          e["endorsements"] = nullptr;
        }
        entries[key] = std::move(e);
      }
    rosters[award] = std::move(entries);
  }
  doc["rosters"] = std::move(rosters);
  if (!set.LastModified.empty()) {
    json lm = json::object();
    for (const auto& [award, t] : set.LastModified) lm[award] = FormatRFC3339Nano(t);
    doc["lastModified"] = std::move(lm);
  }
  doc["updatedAt"] = FormatRFC3339Nano(set.UpdatedAt);
  // Bytes of a page that are not UTF-8 are written as U+FFFD.
  return doc.dump(2, ' ', false, json::error_handler_t::replace);
}

std::expected<AllRosters, std::string> DecodeCache(std::string_view text) {
  auto doc = rjson::parse(text, nullptr, false);
  if (doc.is_discarded()) return std::unexpected(std::string("roster: the cache is not valid JSON"));
  if (!doc.is_object()) return std::unexpected(std::string("roster: the cache is not a JSON object"));
  AllRosters set;
  if (auto it = doc.find("rosters"); it != doc.end() && !it->is_null()) {
    if (!it->is_object()) return std::unexpected(std::string("roster: \"rosters\" is not an object"));
    for (auto& [award, entries] : it->items()) {
      auto roster = std::make_shared<Roster>();
      if (!entries.is_null()) {
        if (!entries.is_object()) return std::unexpected(fmt::format("roster: roster {} is not an object", award));
        for (auto& [key, v] : entries.items()) {
          auto a = DecodeEntry(v);
          if (!a) return std::unexpected(fmt::format("roster: {} {}: {}", award, key, a.error()));
          roster->emplace(key, std::move(*a));
        }
      }
      set.Rosters[award] = std::move(roster);
    }
  }
  if (auto it = doc.find("lastModified"); it != doc.end() && !it->is_null()) {
    if (!it->is_object()) return std::unexpected(std::string("roster: \"lastModified\" is not an object"));
    for (auto& [award, v] : it->items()) {
      auto t = TimeAt(v, "lastModified");
      if (!t) return std::unexpected("roster: " + t.error());
      set.LastModified[award] = *t;
    }
  }
  if (auto it = doc.find("updatedAt"); it != doc.end() && !it->is_null()) {
    auto t = TimeAt(*it, "updatedAt");
    if (!t) return std::unexpected("roster: " + t.error());
    set.UpdatedAt = *t;
  }
  return set;
}

std::expected<void, std::string> SaveCache(const AllRosters& set, const std::filesystem::path& path) {
  auto text = EncodeCache(set);
  if (!text) return std::unexpected(text.error());
  const std::string tmp = path.string() + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected("roster: create tmp: " + Errno("open", tmp, errno));
  auto fail = [&](std::string_view step, std::string_view op, int err) {
    ::unlink(tmp.c_str());
    return std::unexpected(fmt::format("roster: {}: {}", step, Errno(op, tmp, err)));
  };
  const char* p = text->data();
  size_t left = text->size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : EIO;
      ::close(fd);
      return fail("write tmp", "write", err);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return fail("fsync tmp", "sync", err);
  }
  if (::close(fd) != 0) return fail("close tmp", "close", errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(fmt::format("roster: rename: rename {} {}: {}", tmp, path.string(), std::strerror(err)));
  }
  // The rename itself reaches the disk with the folder; a failure here changes nothing.
  auto dir = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

std::expected<AllRosters, std::string> LoadCache(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(Errno("open", path.string(), errno));
  std::string text;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(Errno("read", path.string(), err));
    }
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return DecodeCache(text);
}

}  // namespace velt::roster
