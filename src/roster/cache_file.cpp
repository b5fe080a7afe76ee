/*
 * Converts the roster set to and from JSON text and keeps that text in a file. SaveCache encodes
 * the set and hands the text to an atomic file write; LoadCache reads the whole file and passes it
 * to DecodeCache, where CacheReader walks the text once with a single cursor. The encoder prints
 * times with FormatRFC3339Nano and the reader parses them with ParseRFC3339, so the two must stay
 * in step.
 */
#include "roster/cache_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <map>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "model/text.h"
#include "util/files.h"

namespace velt::roster {
namespace {

using json = nlohmann::ordered_json;  // keys in the order they are set

std::string Errno(std::string_view op, const std::string& path, int err) {
  return fmt::format("{} {}: {}", op, path, std::strerror(err));
}

// Clears ok on a failure and never sets it, so several calls can share one flag that starts true.
// The length check also covers the caller: once Digits(s, 17, 2, ok) has passed, s holds at least
// 19 characters and the separators before that can be indexed.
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

// Writes no zone, which lets callers add a fraction before the "Z". Flooring to days keeps the
// time of day from going negative before 1970: -1 s is day -1 plus 86399 s, printed as
// 1969-12-31T23:59:59.
std::string FormatSeconds(std::chrono::sys_seconds secs) {
  using namespace std::chrono;
  auto day = floor<days>(secs);
  year_month_day ymd{day};
  hh_mm_ss hms{secs - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

// An object of the map's entries, each key written as valid UTF-8 and in the order of what is
// written: the order the reader's maps hold, so the file reads back and is written again the
// same. Keys that differ only in bytes that are not UTF-8 become one, the last kept.
template <class Map, class F>
json KeyedObject(const Map& entries, F&& value) {
  json out = json::object();
  if (std::ranges::all_of(entries, [](const auto& entry) { return model::utf8::IsValid(entry.first); })) {
    for (const auto& [key, v] : entries) out[key] = value(v);
    return out;
  }
  // Replacing bytes can change where a key sorts and can make two keys equal, so the entries pass
  // through a sorted map before they are written.
  std::map<std::string, json> sorted;
  for (const auto& [key, v] : entries) sorted.insert_or_assign(model::utf8::ReplaceInvalid(key), value(v));
  for (auto& [key, v] : sorted) out[key] = std::move(v);
  return out;
}

// Reads the cache file in one pass straight into the records; a general JSON tree first would
// cost several times the time for a file of 90,000 entries. Keys the record does not have are
// skipped whatever their value; everything else must have the record's type.
class CacheReader {
 public:
  // Keeps pointers into the text and copies nothing, so the text must outlive the reader.
  explicit CacheReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  std::expected<AllRosters, std::string> Read() {
    AllRosters set;
    bool ok = Object([&](const std::string& key) {
      if (key == "rosters") return Rosters(set);
      if (key == "lastModified") return LastModified(set);
      if (key == "updatedAt") return Time(set.UpdatedAt, "updatedAt");
      return Skip(0);
    });
    // Object stops after the closing brace, so trailing data is caught here; whitespace such as a
    // last newline passes.
    if (ok) {
      Ws();
      if (p_ != end_) ok = Fail("data after the JSON value");
    }
    if (!ok) return std::unexpected(fmt::format("roster: cache: {} at offset {}", err_, offset_));
    return set;
  }

 private:
  bool Fail(std::string what) {
    // The first failure wins, so a later call on the way out cannot replace its text and offset.
    if (err_.empty()) {
      err_ = std::move(what);
      offset_ = static_cast<size_t>(p_ - begin_);
    }
    return false;
  }
  void Ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool Take(char c) {
    Ws();
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }
  // Consumes only whitespace unless it matches, so callers can try null first and then the real
  // type. For "nullx" it takes four bytes and the caller's next check rejects the x.
  bool Null() {
    Ws();
    if (end_ - p_ >= 4 && std::string_view(p_, 4) == "null") {
      p_ += 4;
      return true;
    }
    return false;
  }

  // An object: calls member(key) with the cursor at each value.
  template <class F>
  bool Object(F&& member) {
    // The callback must consume exactly one value, and must have called Fail when it returns
    // false. Repeated keys each reach it, so the callback decides which one counts.
    if (!Take('{')) return Fail("expected an object");
    if (Take('}')) return true;
    std::string key;
    for (;;) {
      Ws();
      if (!String(key)) return false;
      if (!Take(':')) return Fail("expected ':'");
      if (!member(key)) return false;
      if (Take(',')) continue;
      if (Take('}')) return true;
      return Fail("expected ',' or '}'");
    }
  }

  // Does not skip whitespace itself; the cursor must already be at the quote.
  bool String(std::string& out) {
    out.clear();
    if (p_ >= end_ || *p_ != '"') return Fail("expected a string");
    ++p_;
    for (;;) {
      // Plain characters are appended as one run. The unsigned cast in the loop matters where char
      // is signed: the bytes of UTF-8 sequences would be negative there and look like control
      // characters.
      const char* run = p_;
      while (p_ < end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20) ++p_;
      out.append(run, p_);
      if (p_ >= end_) return Fail("unterminated string");
      if (*p_ == '"') {
        ++p_;
        return true;
      }
      if (*p_ != '\\') return Fail("control character in a string");
      if (++p_ >= end_) return Fail("unterminated string");
      switch (*p_++) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          char32_t c = 0;
          if (!Hex4(c)) return false;
          if (c >= 0xD800 && c <= 0xDBFF && end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
            p_ += 2;
            char32_t low = 0;
            if (!Hex4(low)) return false;
            c = (low >= 0xDC00 && low <= 0xDFFF) ? 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00) : 0xFFFD;
          } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
          }
          model::utf8::Append(out, c);
          break;
        }
        default:
          return Fail("bad escape in a string");
      }
    }
  }
  bool Hex4(char32_t& c) {
    if (end_ - p_ < 4) return Fail("bad \\u escape");
    for (int i = 0; i < 4; ++i) {
      char h = *p_++;
      int v = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
      if (v < 0) return Fail("bad \\u escape");
      // Builds on the value c came in with, so callers must pass 0: "00e9" goes 0, 0, 14, 233.
      c = c * 16 + static_cast<char32_t>(v);
    }
    return true;
  }

  // A whole number that fits an int; "1.0" and "1e2" are not.
  bool Int(int& out, const char* what) {
    Ws();
    const char* start = p_;
    if (p_ < end_ && *p_ == '-') ++p_;
    const char* digits = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    if (p_ == digits || (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')))
      return Fail(fmt::format("{} is not a whole number", what));
    // Parsed wider than int so that 3000000000 is read whole and then refused by the range check;
    // a number too long even for long long is caught through ec.
    long long v = 0;
    auto [q, ec] = std::from_chars(start, p_, v);
    if (ec != std::errc() || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
      return Fail(fmt::format("{} is out of range", what));
    out = static_cast<int>(v);
    return true;
  }

  bool Time(TimePoint& out, std::string_view what) {
    if (Null()) return true;
    Ws();
    std::string text;
    if (!String(text)) return false;
    auto t = ParseRFC3339(text);
    if (!t) return Fail(fmt::format("{} \"{}\" is not an RFC 3339 time", what, text));
    out = *t;
    return true;
  }

  bool Rosters(AllRosters& set) {
    if (Null()) return true;
    return Object([&](const std::string& award) {
      auto roster = std::make_shared<Roster>();
      if (!Null() && !Entries(*roster)) return false;
      set.Rosters.insert_or_assign(award, std::move(roster));
      return true;
    });
  }

  bool Entries(Roster& roster) {
    return Object([&](const std::string& key) {
      MemberAward a{0, std::nullopt};  // what an entry without its keys holds
      if (!Null()) {
        bool ok = Object([&](const std::string& field) {
          if (field == "level") return Null() || Int(a.Level, "\"level\"");
          if (field == "endorsements") {
            if (Null()) {
              // Clears what an earlier "endorsements" key of the same entry may have set, so the
              // last one wins.
              a.Endorsements.reset();
              return true;
            }
            BandCounts bands;
            if (!Object([&](const std::string& band) {
                  int n = 0;
                  // A band with a null count gets no entry, rather than a count of 0.
                  if (Null()) return true;
                  if (!Int(n, "an endorsement count")) return false;
                  bands.insert_or_assign(band, n);
                  return true;
                }))
              return false;
            // Reached for {} too, which gives a present but empty map; that is distinct from null
            // and is written back as {}.
            a.Endorsements = std::move(bands);
            return true;
          }
          return Skip(0);
        });
        if (!ok) return false;
      }
      // The file lists keys in order, so the hint makes each insert constant time.
      roster.insert_or_assign(roster.end(), key, std::move(a));
      return true;
    });
  }

  bool LastModified(AllRosters& set) {
    if (Null()) return true;
    return Object([&](const std::string& award) {
      // Checked before Time, which would accept null and leave t at its default; this way an award
      // with a null time gets no entry.
      if (Null()) return true;
      TimePoint t{};
      if (!Time(t, "lastModified")) return false;
      set.LastModified.insert_or_assign(award, t);
      return true;
    });
  }

  // Any JSON value.
  bool Skip(int depth) {
    // Bounds the recursion, since objects and arrays call back into Skip one level deeper.
    if (depth > 64) return Fail("nesting too deep");
    Ws();
    if (p_ >= end_) return Fail("unexpected end");
    switch (*p_) {
      case '{':
        return Object([&](const std::string&) { return Skip(depth + 1); });
      case '[': {
        ++p_;
        if (Take(']')) return true;
        for (;;) {
          if (!Skip(depth + 1)) return false;
          if (Take(',')) continue;
          if (Take(']')) return true;
          return Fail("expected ',' or ']'");
        }
      }
      case '"': {
        std::string ignored;
        return String(ignored);
      }
      default: {
        for (std::string_view word : {"true", "false", "null"})
          if (static_cast<size_t>(end_ - p_) >= word.size() && std::string_view(p_, word.size()) == word) {
            p_ += word.size();
            return true;
          }
        // The loop takes every character a number may contain and from_chars then judges the span.
        // "1-2" is taken whole, but from_chars stops after the 1, so q != p_ and it is refused.
        // 1e999 does not fit a double and fails too, even though the value is ignored.
        const char* start = p_;
        if (p_ < end_ && *p_ == '-') ++p_;
        while (p_ < end_ && ((*p_ >= '0' && *p_ <= '9') || *p_ == '.' || *p_ == 'e' || *p_ == 'E' || *p_ == '+' || *p_ == '-'))
          ++p_;
        double ignored = 0;
        auto [q, ec] = std::from_chars(start, p_, ignored);
        if (p_ == start || ec != std::errc() || q != p_) return Fail("invalid value");
        return true;
      }
    }
  }

  const char* p_;
  const char* end_;
  // Initialised from p_, so it must stay declared after it: members are initialised in declaration
  // order.
  const char* begin_ = p_;
  std::string err_;
  size_t offset_ = 0;
};

}  // namespace

std::string FormatRFC3339(TimePoint t) {
  return FormatSeconds(std::chrono::floor<std::chrono::seconds>(t)) + "Z";
}

std::string FormatRFC3339Nano(TimePoint t) {
  using namespace std::chrono;
  // Flooring keeps the remainder at 0 or above: 0.25 s before the epoch is second -1 plus
  // 750000000 ns, printed as 1969-12-31T23:59:59.75Z.
  auto secs = floor<seconds>(t);
  auto nanos = duration_cast<nanoseconds>(t - secs).count();
  std::string out = FormatSeconds(secs);
  if (nanos != 0) {
    // Padded to nine digits before the zeros are cut, so 5 ms becomes "005000000" and then ".005".
    // The cutting loop stops because nanos is not 0.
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
      // The first digit counts 100000000 ns, so ".5" gives 500000000. Digits past the ninth are
      // consumed but add nothing, as scale has reached 0.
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
    // Subtracted further down, because a "+" zone is ahead of UTC: 12:00:00+02:00 becomes
    // 10:00:00Z.
    offset = hours(oh) + minutes(om);
    if (s[i] == '-') offset = -offset;
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // ymd.ok() refuses dates such as February 30. Second 60, a leap second, is let through and rolls
  // over: 23:59:60 becomes 00:00:00 of the next day.
  if (!ymd.ok() || hh > 23 || mm > 59 || ss > 60) return std::nullopt;
  // Whole seconds first: a year the clock cannot hold is refused, not wrapped.
  const sys_seconds secs = sys_days{ymd} + hours{hh} + minutes{mm} + seconds{ss} - offset;
  // The two end seconds are refused as well: the clock may hold only part of them, and adding the
  // fraction to the last one could overflow.
  if (secs <= floor<seconds>(TimePoint::min()) || secs >= floor<seconds>(TimePoint::max())) return std::nullopt;
  return TimePoint(secs) + duration_cast<TimePoint::duration>(frac);
}

std::expected<std::string, std::string> EncodeCache(const AllRosters& set) {
  json doc = json::object();
  doc["rosters"] = KeyedObject(set.Rosters, [](const std::shared_ptr<const Roster>& roster) {
    // A null pointer is written as {}, so it reads back as an empty roster.
    if (!roster) return json::object();
    return KeyedObject(*roster, [](const MemberAward& a) {
      json e = json::object();
      e["level"] = a.Level;
      if (a.Endorsements)
        e["endorsements"] = KeyedObject(*a.Endorsements, [](int count) { return json(count); });
      else
        e["endorsements"] = nullptr;
      return e;
    });
  });
  if (!set.LastModified.empty())
    doc["lastModified"] = KeyedObject(set.LastModified, [](TimePoint t) { return json(FormatRFC3339Nano(t)); });
  doc["updatedAt"] = FormatRFC3339Nano(set.UpdatedAt);
  // Every key is valid UTF-8 by now; the handler keeps the write from throwing regardless.
  return doc.dump(2, ' ', false, json::error_handler_t::replace);
}

std::expected<AllRosters, std::string> DecodeCache(std::string_view text) { return CacheReader(text).Read(); }

std::expected<void, std::string> SaveCache(const AllRosters& set, const std::filesystem::path& path) {
  auto text = EncodeCache(set);
  if (!text) return std::unexpected(text.error());
  if (auto w = util::WriteFileAtomic(path.string(), *text, 0644); !w) {
    const util::FileError& e = w.error();
    // A failed rename is named as it is and other steps are tied to the temporary file: "write"
    // would give "write tmp", and an empty op gives "create tmp".
    const std::string step = e.op == "rename" ? "rename" : (e.op.empty() ? "create" : e.op) + " tmp";
    return std::unexpected(fmt::format("roster: {}: {}", step, e.message));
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
      // Saved first, because close may overwrite errno.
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
