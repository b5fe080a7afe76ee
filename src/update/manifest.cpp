/*
 * Decides from a manifest reply whether a newer build exists, and turns a result into JSON.
 * evaluateManifest checks the status, then the JSON, then each field, and returns at the first
 * fault with just an error text. If all is well it compares the manifest's date with the build
 * date, both read by ParseTimestamp as instants in UTC. The date helpers never throw on bad input:
 * they return no value, and the comparison then falls back to the plain texts.
 */
#include "update/check.h"

#include <cctype>

#include "util/json_text.h"

namespace velt::update {

using ojson = nlohmann::ordered_json;

ojson ToJSON(const CheckResult& r) {
  ojson j;
  j["available"] = r.available;
  if (!r.latestVersion.empty()) j["latestVersion"] = r.latestVersion;
  if (!r.latestDate.empty()) j["latestDate"] = r.latestDate;
  if (!r.downloadURL.empty()) j["downloadURL"] = r.downloadURL;
  if (!r.releaseNotes.empty()) j["releaseNotes"] = r.releaseNotes;
  if (!r.downloads.is_null() && !r.downloads.empty()) j["downloads"] = r.downloads;
  if (!r.error.empty()) j["error"] = r.error;
  return j;
}

namespace {

// Reads exactly n digits at pos.
bool Digits(std::string_view s, size_t pos, size_t n, int& out) {
  // Callers may ask for digits beyond the end of the text and simply get false. out is written
  // only on success.
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

// Looks at the first ten bytes and ignores what follows, because RFC3339 goes on reading from
// there. Callers that want a bare date have to check the length themselves.
std::optional<std::chrono::sys_days> Date(std::string_view s) {
  int y = 0, m = 0, d = 0;
  if (s.size() < 10 || !Digits(s, 0, 4, y) || s[4] != '-' || !Digits(s, 5, 2, m) || s[7] != '-' ||
      !Digits(s, 8, 2, d))
    return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(unsigned(m)), std::chrono::day(unsigned(d))};
  // The digits alone would let 2026-02-30 through; ok() checks the month and the length of that
  // month, leap years included.
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days(ymd);
}

std::optional<Instant> RFC3339(std::string_view s) {
  auto day = Date(s);
  // The shortest full form, "2026-10-01T00:00:00Z", has 20 bytes. The length test also makes the
  // fixed positions up to s[19] exist.
  if (!day || s.size() < 20 || (s[10] != 'T' && s[10] != 't')) return std::nullopt;
  int hh = 0, mm = 0, ss = 0;
  if (!Digits(s, 11, 2, hh) || s[13] != ':' || !Digits(s, 14, 2, mm) || s[16] != ':' || !Digits(s, 17, 2, ss))
    return std::nullopt;
  // Second 60 is let through for leap seconds and rolls over in the sum: 23:59:60Z becomes
  // midnight of the next day.
  if (hh > 23 || mm > 59 || ss > 60) return std::nullopt;
  size_t pos = 19;
  if (s[pos] == '.') {  // a fraction of a second: read, then dropped
    size_t start = ++pos;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) ++pos;
    if (pos == start) return std::nullopt;
  }
  if (pos >= s.size()) return std::nullopt;
  int offset = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh = 0, om = 0;
    // The order matters: the index is checked against the length before the colon is read.
    if (!Digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !Digits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59)
      return std::nullopt;
    // Seconds east of UTC: "+02:00" gives 7200 and "-05:30" gives -19800.
    offset = (oh * 60 + om) * 60 * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  // Text after the zone makes the whole timestamp invalid.
  if (pos != s.size()) return std::nullopt;
  // The offset is subtracted to get to UTC and may move the day: 2026-10-01T01:30:00+02:00 is 5400
  // - 7200 = -1800 seconds from midnight, so 23:30 on 30 September.
  return Instant(*day) + std::chrono::seconds(hh * 3600 + mm * 60 + ss - offset);
}

}  // namespace

std::optional<Instant> ParseTimestamp(std::string_view text) {
  if (auto t = RFC3339(text)) return t;
  // Date ignores trailing bytes, so without this length test "2026-10-01 noon" would count as a
  // date.
  if (text.size() == 10) {
    if (auto d = Date(text)) return Instant(*d);
  }
  return std::nullopt;
}

// Errors go into r and the manifest's values into m, so a manifest that fails halfway through does
// not pass on the fields already read.
CheckResult evaluateManifest(int status, std::string_view body, std::string_view buildDate) {
  CheckResult r;
  if (status != 200) {
    r.error = "HTTP " + std::to_string(status);
    return r;
  }
  auto parsed = util::ParseJSON(body);
  if (!parsed) {
    // The parser's message quotes the bytes it stopped at; anything outside ASCII becomes "?" so the
    // result always encodes as JSON.
    std::string why = parsed.error();
    for (auto& c : why) {
      if (static_cast<unsigned char>(c) >= 0x80 || static_cast<unsigned char>(c) < 0x20) c = '?';
    }
    r.error = "invalid manifest: " + why;
    return r;
  }
  if (!parsed->is_object()) {
    r.error = "invalid manifest: not a JSON object";
    return r;
  }
  const auto& j = *parsed;
  CheckResult m;
  // A key of the wrong kind spoils the whole manifest; null counts as absent.
  for (auto [key, field] : {std::pair{"version", &m.latestVersion}, std::pair{"date", &m.latestDate},
                            std::pair{"notes", &m.releaseNotes}, std::pair{"url", &m.downloadURL}}) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) continue;
    if (!it->is_string()) {
      r.error = std::string("invalid manifest: ") + key + " is not a text";
      return r;
    }
    *field = it->get<std::string>();
  }
  if (auto it = j.find("downloads"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) {
      r.error = "invalid manifest: downloads is not an object";
      return r;
    }
    m.downloads = ojson::object();
    for (const auto& [k, v] : it->items()) {
      if (!v.is_string()) {
        r.error = "invalid manifest: downloads." + k + " is not a text";
        return r;
      }
      m.downloads[k] = v.get<std::string>();
    }
  }
  // Covers a version that is absent, null or an empty text.
  if (m.latestVersion.empty()) {
    r.error = "manifest missing version";
    return r;
  }
  auto released = ParseTimestamp(m.latestDate);
  auto built = ParseTimestamp(buildDate);
  // If both dates parse, only a strictly later release counts: "2026-10-01T00:00:00Z" against a
  // build date of "2026-10-01" is the same instant and no update, though the texts differ. If
  // either does not parse, any difference between the two texts counts as an update.
  m.available = released && built ? *released > *built : m.latestDate != buildDate;
  return m;
}

}  // namespace velt::update
