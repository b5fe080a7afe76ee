// A large log in the program's own ADIF layout for benchmarks and tests: deterministic by seed,
// 25 fields a QSO, one field a line, CRLF line ends, names and towns with non-ASCII letters.
// The default (seed 1, 200,000 QSOs) is about 101.6 MB.
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace velt::bench {

// Builds a synthetic ADIF log as one string and can write it to a file. GenerateLog reserves the
// memory and calls AppendLog, which writes the header and then one record per QSO. All random
// choices come from a single generator seeded from the spec and passed by reference through the
// record code, so each draw shifts the ones after it. Adding, removing or reordering a draw
// therefore changes the rest of the log for the same seed. The QSO count must not be negative;
// zero gives a header without records.
struct LogSpec {
  std::uint64_t seed = 1;
  int qsos = 200'000;
};

namespace detail {

// splitmix64: small, fast and the same on every platform.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : s_(seed) {}
  std::uint64_t Next() {
    // The state moves on by a fixed step and z is a scrambled copy of it, so the mixing below
    // never feeds back into the state.
    std::uint64_t z = (s_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1. n must be positive, since zero would divide by zero.
  int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }
  template <class T, size_t N>
  const T& Pick(const std::array<T, N>& a) { return a[static_cast<size_t>(Below(static_cast<int>(N)))]; }

 private:
  std::uint64_t s_;
};

// An empty spcOrState is what marks a station with a state or province; AppendRecord then takes
// one from the lists below and leaves out cqz.
struct Entity {
  std::string_view prefix, country, spcOrState;  // SPC for DX, empty for stations with a state
  int dxcc, cqz;
};
inline constexpr std::array<Entity, 10> kEntities = {{
    {"K", "United States of America", "", 291, 5},
    {"W", "United States of America", "", 291, 4},
    {"VE", "Canada", "", 1, 4},
    {"DL", "Federal Republic of Germany", "DL", 230, 14},
    {"G", "England", "G", 223, 14},
    {"F", "France", "F", 227, 14},
    {"SM", "Sweden", "SM", 284, 14},
    {"OK", "Czech Republic", "OK", 503, 15},
    {"JA", "Japan", "JA", 339, 25},
    {"PY", "Brazil", "PY", 108, 11},
}};
inline constexpr std::array<std::string_view, 12> kUSStates = {"CT", "MA", "NY", "TX", "CA", "OH",
                                                                "MN", "WA", "FL", "CO", "VA", "AZ"};
inline constexpr std::array<std::string_view, 5> kProvinces = {"ON", "QC", "BC", "AB", "NS"};
inline constexpr std::array<std::string_view, 24> kNames = {
    "Jürgen", "José",  "Søren", "Łukasz", "François", "Zoë",     "Ágnes",  "Åsa",
    "Björn",  "Jiří",  "Noémi", "Grégoire", "Bob",    "Alice",   "Tom",    "Mary",
    "Hiroshi", "João", "Dag",   "Michał", "Ève",      "Renée",   "Karl",   "Ines"};
inline constexpr std::array<std::string_view, 20> kTowns = {
    "Köln",     "São Paulo", "Malmö",   "Zürich",  "Kraków",   "Besançon", "Göteborg",
    "Brno",     "Hartford",  "Boston",  "Toronto", "Montréal", "Sapporo",  "Düsseldorf",
    "Dallas",   "Reykjavík", "Plzeň",   "Aarhus",  "Nîmes",    "Ålesund"};
inline constexpr std::array<std::string_view, 8> kComments = {
    "Nice straight key, tnx fer QSO es 73",
    "Bug fist very smooth, cu agn",
    "QSB deep but solid copy here",
    "First QSO, great op, 73",
    "Sideswiper, nice rhythm, wx sunny",
    "Short QSO before the band closed",
    "Weak but readable, wire dipole",
    "Ragchew about old keys and rigs",
};
inline constexpr std::array<std::string_view, 3> kKeys = {"SK", "BUG", "SS"};
inline constexpr std::array<std::string_view, 4> kRst = {"599", "579", "559", "449"};
// Frequencies are drawn from lowKHz up to, but not including, lowKHz + spanKHz.
struct Band {
  std::string_view name;
  int lowKHz, spanKHz;
};
inline constexpr std::array<Band, 8> kBands = {{{"160m", 1800, 60}, {"80m", 3500, 100}, {"40m", 7000, 100},
                                                 {"30m", 10100, 50}, {"20m", 14000, 100}, {"17m", 18068, 40},
                                                 {"15m", 21000, 100}, {"10m", 28000, 200}}};

// The length is the value's size in bytes, not letters: José in UTF-8 is written as <NAME:5>José.
// A reader that counted letters would cut such values short.
inline void Field(std::string& out, std::string_view name, std::string_view value) {
  char len[16];
  auto r = std::to_chars(len, len + sizeof len, value.size());
  out += '<';
  out += name;
  out += ':';
  out.append(len, static_cast<size_t>(r.ptr - len));
  out += '>';
  out += value;
  out += "\r\n";
}

// Pads with zeros on the left, so 25300 at width 6 becomes 025300. A value already wider than that
// is kept whole, because the padding never goes below zero.
inline std::string Digits(int v, int width) {
  std::string s = std::to_string(v);
  return std::string(static_cast<size_t>(std::max(0, width - static_cast<int>(s.size()))), '0') + s;
}

// Two letters A to R, two digits, then two letters a to x. Each character is a statement of its
// own, which fixes the order of the draws.
inline std::string GridSquare(Rng& r) {
  std::string g;
  g += static_cast<char>('A' + r.Below(18));
  g += static_cast<char>('A' + r.Below(18));
  g += static_cast<char>('0' + r.Below(10));
  g += static_cast<char>('0' + r.Below(10));
  g += static_cast<char>('a' + r.Below(24));
  g += static_cast<char>('a' + r.Below(24));
  return g;
}

// m runs from 1 to 12. February has 29 days in 2024 and 2000, but 28 in 2100.
inline int DaysIn(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 29 : kDays[m - 1];
}

// One record, fields in the writer's order (ascending name).
inline void AppendRecord(std::string& out, Rng& r) {
  const Entity& e = r.Pick(kEntities);
  const bool hasState = e.spcOrState.empty();
  // A state is drawn for DX stations too, although it is not written for them, so the number of
  // draws here does not depend on the entity.
  const std::string_view state = e.dxcc == 1 ? r.Pick(kProvinces) : r.Pick(kUSStates);
  std::string call(e.prefix);
  call += static_cast<char>('0' + r.Below(10));
  // Two or three letters after the digit; n is drawn once, before the loop.
  for (int i = 0, n = 2 + r.Below(2); i < n; ++i) call += static_cast<char>('A' + r.Below(26));
  const std::string key(r.Pick(kKeys));
  const Band& band = r.Pick(kBands);
  const int hz = (band.lowKHz + r.Below(band.spanKHz)) * 1000 + r.Below(10) * 100;
  // The part below 1 MHz needs its leading zeros: 14025300 Hz becomes 14.025300, and without the
  // padding it would read 14.25300.
  const std::string freq = std::to_string(hz / 1'000'000) + "." + Digits(hz % 1'000'000, 6);
  // The day is drawn last because its upper limit depends on the year and month.
  const int year = 2012 + r.Below(14), month = 1 + r.Below(12), day = 1 + r.Below(DaysIn(year, month));
  // A QSO lasts 1 to 40 minutes and may pass midnight: a start at 86000 s plus 10 minutes wraps to
  // 200 s, written as 000320. Only the start date is recorded.
  const int on = r.Below(86400), off = (on + 60 * (1 + r.Below(40))) % 86400;
  const auto hms = [](int s) { return Digits(s / 3600, 2) + Digits(s / 60 % 60, 2) + Digits(s % 60, 2); };
  const std::string velt = std::to_string(1 + r.Below(30000)) + std::string(r.Pick(std::array<std::string_view, 4>{"", "C", "T", "S"}));
  const std::string_view comment = r.Pick(kComments);
  static constexpr std::string_view kMe = "K1VLT";

  // The same key goes into MY_MORSE_KEY_TYPE below, so the two fields agree.
  Field(out, "APP_VELTLOGGER_KEYTYPE", key);
  Field(out, "APP_VELTLOGGER_SPC", hasState ? state : e.spcOrState);
  Field(out, "BAND", band.name);
  Field(out, "CALL", call);
  Field(out, "COMMENT", comment);
  Field(out, "COUNTRY", e.country);
  if (!hasState) Field(out, "CQZ", std::to_string(e.cqz));  // a field the program does not map
  Field(out, "DXCC", std::to_string(e.dxcc));
  Field(out, "FREQ", freq);
  Field(out, "GRIDSQUARE", GridSquare(r));
  Field(out, "MODE", "CW");
  Field(out, "MY_GRIDSQUARE", "FN31pr");
  Field(out, "MY_MORSE_KEY_TYPE", key);
  Field(out, "NAME", r.Pick(kNames));
  Field(out, "OPERATOR", kMe);
  Field(out, "QSL_SENT", r.Below(4) == 0 ? "Y" : "N");
  Field(out, "QSO_DATE", Digits(year, 4) + Digits(month, 2) + Digits(day, 2));
  Field(out, "QTH", r.Pick(kTowns));
  Field(out, "RST_RCVD", r.Pick(kRst));
  Field(out, "RST_SENT", r.Pick(kRst));
  // STATE and CQZ exclude each other, which keeps each record at 25 fields.
  if (hasState) Field(out, "STATE", state);
  Field(out, "STATION_CALLSIGN", kMe);
  Field(out, "TIME_OFF", hms(off));
  Field(out, "TIME_ON", hms(on));
  Field(out, "TX_PWR", std::to_string(5 * (1 + r.Below(20))));
  Field(out, "VELT", velt);
  // The blank line after the end mark separates the records.
  out += "<EOR>\r\n\r\n";
}

}  // namespace detail

// The header the program writes, then the records.
inline void AppendLog(std::string& out, const LogSpec& spec) {
  // One generator for the whole log, so a longer log with the same seed repeats the records of a
  // shorter one and goes on from there.
  detail::Rng r(spec.seed);
  out += "ADIF Export from VeltLogger\r\nQSO Count: " + std::to_string(spec.qsos) + "\r\n";
  detail::Field(out, "ADIF_VER", "3.1.6");
  detail::Field(out, "PROGRAMID", "VELTLOGGER");
  detail::Field(out, "PROGRAMVERSION", "v2.0.0");
  detail::Field(out, "CREATED_TIMESTAMP", "20250101120000");
  // The count stands both in the opening text and in this field, and both come from the spec.
  detail::Field(out, "APP_VELTLOGGER_QSO_COUNT", std::to_string(spec.qsos));
  out += "<EOH>\r\nStation Callsign: K1VLT\r\nOperator Callsign: K1VLT\r\n\r\n";
  for (int i = 0; i < spec.qsos; ++i) detail::AppendRecord(out, r);
}

inline std::string GenerateLog(const LogSpec& spec = {}) {
  std::string out;
  // Records average about 508 bytes, so 520 each plus room for the header normally avoids
  // regrowing a string of some 100 MB.
  out.reserve(static_cast<size_t>(spec.qsos) * 520 + 512);
  AppendLog(out, spec);
  return out;
}

// Writes the log to path; false when the file cannot be written.
inline bool WriteLog(const std::string& path, const LogSpec& spec = {}) {
  const std::string text = GenerateLog(spec);
  // Binary mode keeps the CRLF line ends as they are on platforms that translate text files.
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // The file is closed first, even after a short write. Closing also flushes buffered data, so a
  // full disk may show up only here. On failure a partial file can remain.
  return std::fclose(f) == 0 && ok;
}

}  // namespace velt::bench
