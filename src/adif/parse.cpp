#include "adif/parse.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "util/huge_pages.h"
#include "dxcc/entities.h"
#include "model/fields.h"
#include "model/member_numbers.h"
#include "model/text.h"

namespace velt::adif {
namespace {

// ---- Text helpers -------------------------------------------------------------------------

size_t countLF(std::string_view s) {
  size_t n = 0;
  for (const char *p = s.data(), *end = p + s.size();
       (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p))));) {
    ++n;
    ++p;
  }
  return n;
}

// A decimal integer with an optional sign, as ADIF lengths and DXCC codes are read.
template <typename Int>
std::optional<Int> parseInt(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s[0] == '+' || s[0] == '-') return std::nullopt;
  Int v{};
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return neg ? -v : v;
}

std::optional<double> parseNumber(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+') return std::nullopt;
  double v{};
  auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

int twoDigits(std::string_view s, size_t at) {
  char a = s[at], b = s[at + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
  return (a - '0') * 10 + (b - '0');
}

// YYYYMMDD from the first 8 characters; what follows them is ignored.
std::optional<model::Date> parseDate(std::string_view s) {
  if (s.size() < 8) return std::nullopt;
  int hi = twoDigits(s, 0), lo = twoDigits(s, 2), m = twoDigits(s, 4), d = twoDigits(s, 6);
  if (hi < 0 || lo < 0 || m < 1 || m > 12 || d < 1) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year(hi * 100 + lo),
                                        std::chrono::month(static_cast<unsigned>(m)),
                                        std::chrono::day(static_cast<unsigned>(d))};
  if (!ymd.ok()) return std::nullopt;
  return model::Date{hi * 100 + lo, m, d};
}

// HHMM (4 or 5 characters) or HHMMSS (6 or more), after trimming.
std::optional<model::TimeOfDay> parseTime(std::string_view s) {
  s = model::TrimView(s);
  if (s.size() < 4) return std::nullopt;
  int h = twoDigits(s, 0), m = twoDigits(s, 2), sec = 0;
  if (s.size() >= 6) sec = twoDigits(s, 4);
  if (h < 0 || h > 23 || m < 0 || m > 59 || sec < 0 || sec > 59) return std::nullopt;
  return model::TimeOfDay{h * 3600 + m * 60 + sec};
}

// The first match of (?i)VELT\s*[#:]\s*(\d+[CST]?), giving the captured member number.
std::string findMemberNumber(std::string_view s) {
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  for (size_t i = 0; i + 4 <= s.size(); ++i) {
    if (!model::AsciiEqualFold(s.substr(i, 4), "VELT")) continue;
    size_t p = i + 4;
    while (p < s.size() && sp(s[p])) ++p;
    if (p >= s.size() || (s[p] != '#' && s[p] != ':')) continue;
    ++p;
    while (p < s.size() && sp(s[p])) ++p;
    size_t d = p;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p;
    if (p == d) continue;
    if (p < s.size() && s[p] != '\0' && std::strchr("CSTcst", s[p])) ++p;
    return std::string(s.substr(d, p - d));
  }
  return {};
}

// ---- Fields the reader maps ----------------------------------------------------------------

enum Field {
  fAppEvent, fAppKeyType, fAppSpc, fAppVeltEvent, fBand, fCall, fComment, fContestId, fCountry,
  fDxcc, fFreq, fGridsquare, fMode, fMyGridsquare, fMyMorseKeyType, fName, fOperator, fQslRcvd,
  fQslSent, fQsoDate, fQsoDateOff, fQth, fRstRcvd, fRstSent, fRxPwr, fSig, fSigInfo, fSpc, fState,
  fStationCallsign, fTimeOff, fTimeOn, fTxPwr, fVelt, fCount
};

constexpr std::array<std::string_view, fCount> kFieldNames = {
    "APP_VELTLOGGER_EVENT", "APP_VELTLOGGER_KEYTYPE", "APP_VELTLOGGER_SPC", "APP_VELT_EVENT",
    "BAND", "CALL", "COMMENT", "CONTEST_ID", "COUNTRY", "DXCC", "FREQ", "GRIDSQUARE", "MODE",
    "MY_GRIDSQUARE", "MY_MORSE_KEY_TYPE", "NAME", "OPERATOR", "QSL_RCVD", "QSL_SENT", "QSO_DATE",
    "QSO_DATE_OFF", "QTH", "RST_RCVD", "RST_SENT", "RX_PWR", "SIG", "SIG_INFO", "SPC", "STATE",
    "STATION_CALLSIGN", "TIME_OFF", "TIME_ON", "TX_PWR", "VELT"};

// A perfect hash over the mapped names: length, first, middle and last letter pick one slot, and
// one compare confirms it. Letters count in either case (the case bit is set on every byte).
constexpr unsigned nameHash(size_t len, char first, char mid, char last) {
  auto f = [](char c) { return static_cast<unsigned>(static_cast<unsigned char>(c) | 0x20); };
  return (static_cast<unsigned>(len) * 10 + f(first) * 41 + f(last) * 2 + f(mid)) & 63;
}
constexpr unsigned nameHash(std::string_view s) { return nameHash(s.size(), s.front(), s[s.size() / 2], s.back()); }

constexpr std::array<signed char, 64> kNameSlots = [] {
  std::array<signed char, 64> slots{};
  for (auto& s : slots) s = -1;
  for (int i = 0; i < fCount; ++i) {
    const unsigned h = nameHash(kFieldNames[i]);
    if (slots[h] >= 0) throw "two field names share a slot";
    slots[h] = static_cast<signed char>(i);
  }
  return slots;
}();

int fieldOf(std::string_view upperName) {
  if (upperName.empty() || upperName.size() > 22) return -1;
  const int id = kNameSlots[nameHash(upperName)];
  return id >= 0 && kFieldNames[id] == upperName ? id : -1;
}

// The mapped fields of one record: the last value of each name, trimmed.
struct Fields {
  std::array<std::string_view, fCount> value;
  uint64_t present = 0;
  void set(int id, std::string_view v) {
    value[id] = v;
    present |= uint64_t{1} << id;
  }
  bool has(int id) const { return (present >> id) & 1; }
  std::optional<std::string_view> get(int id) const {
    return has(id) ? std::optional<std::string_view>(value[id]) : std::nullopt;
  }
};

// The field a tag names: its id, or -1 with the upper-case name for the extra fields.
int nameOf(std::string_view rawName, std::string& appName) {
  char buf[24];
  if (rawName.size() <= sizeof buf && model::IsAscii(rawName)) {
    for (size_t i = 0; i < rawName.size(); ++i) buf[i] = model::AsciiUpper(rawName[i]);
    const std::string_view name(buf, rawName.size());
    const int id = fieldOf(name);
    if (id < 0) appName.assign(name);
    return id;
  }
  appName = model::ToUpper(rawName);
  const int id = fieldOf(appName);
  if (id >= 0) appName.clear();
  return id;
}

// Text that "{:.6f}" would write back unchanged: an integer part without a leading zero (or a
// single 0) of at most 9 digits, a point and six digits. Below 10^9 a double keeps every one of
// these digits, so the text is its own canonical form.
bool canonicalFreq(std::string_view s) {
  const size_t dot = s.size() - 7;
  if (s.size() < 8 || s.size() > 16 || s[dot] != '.' || (s[0] == '0' && dot != 1)) return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (i != dot && (s[i] < '0' || s[i] > '9')) return false;
  return true;
}

struct Reader {
  bool withNotes;
  ImportSummary* summary;

  // Fills one QSO from a record's text, trimmed of white space, following the extraction rules
  // step by step. The scan below takes this road only for records it cannot read on its own.
  void parseRecord(std::string_view rt, int line, model::QSO& q) {
    Fields f;
    size_t pos = 0;
    auto candidate = [&](size_t at, std::string_view piece) {
      auto found = detectOrphanedData(piece);
      if (!found) return;
      summary->OrphanedFields++;
      summary->Notes.push_back(ImportNote{line + static_cast<int>(countLF(rt.substr(0, at))),
                                          kCategoryIgnored, std::move(found->Raw),
                                          std::move(found->Guess)});
    };
    std::string appName;
    while (pos < rt.size()) {
      const char* lt = static_cast<const char*>(std::memchr(rt.data() + pos, '<', rt.size() - pos));
      if (!lt) {
        if (withNotes) candidate(pos, rt.substr(pos));
        break;
      }
      const size_t l = static_cast<size_t>(lt - rt.data());
      if (withNotes && l > pos) candidate(pos, rt.substr(pos, l - pos));
      const char* gt = static_cast<const char*>(std::memchr(lt + 1, '>', rt.size() - l - 1));
      if (!gt) break;
      const size_t g = static_cast<size_t>(gt - rt.data());
      const std::string_view inner = rt.substr(l + 1, g - l - 1);
      pos = g + 1;
      const size_t colon = inner.find(':');
      if (colon == std::string_view::npos) continue;
      std::string_view lenText = inner.substr(colon + 1);
      lenText = lenText.substr(0, lenText.find(':'));
      const auto len = parseInt<int64_t>(lenText);
      if (!len || *len < 0) continue;
      const size_t take = std::min(static_cast<size_t>(*len), rt.size() - pos);
      const std::string_view value = model::TrimView(rt.substr(pos, take));
      pos += take;
      const int id = nameOf(inner.substr(0, colon), appName);
      if (id >= 0) f.set(id, value);
      else q.AppFields.insert_or_assign(std::move(appName), std::string(value));
    }
    apply(f, q);
  }

  void apply(const Fields& f, model::QSO& q) {
    auto text = [&](int id, model::FieldText& out) {
      if (f.has(id)) out = f.value[id];
    };
    text(fCall, q.Call);
    text(fName, q.Name);
    text(fQth, q.QTH);
    text(fState, q.State);
    text(fCountry, q.Country);
    text(fMode, q.Mode);
    text(fRstSent, q.RSTSent);
    text(fRstRcvd, q.RSTRcvd);
    text(fQslSent, q.QSLSent);
    text(fQslRcvd, q.QSLRcvd);
    text(fComment, q.Comment);
    text(fOperator, q.Operator);
    text(fStationCallsign, q.StationCallsign);
    text(fGridsquare, q.Grid);
    text(fMyGridsquare, q.MyGrid);
    text(fVelt, q.VELT);
    if (f.has(fBand)) q.Band = model::ToLower(f.value[fBand]);
    if (f.has(fDxcc)) q.DXCC = parseInt<int>(f.value[fDxcc]).value_or(0);
    // The frequency is parsed only when the text is not already written with six decimals or
    // when the band has to come from it.
    std::optional<double> freq;
    if (f.has(fFreq)) {
      const std::string_view v = f.value[fFreq];
      if (canonicalFreq(v)) q.Freq = v;
      else if ((freq = parseNumber(v))) q.Freq = fmt::format("{:.6f}", *freq);
    }
    auto power = [&](int id, double& w, bool& has) {
      if (!f.has(id)) return;
      auto v = parseNumber(f.value[id]);
      if (v && *v >= 0) w = *v + 0.0, has = true;  // + 0.0 turns -0 into 0
    };
    power(fTxPwr, q.TXPower, q.HasTXPower);
    power(fRxPwr, q.RXPower, q.HasRXPower);
    if (f.has(fQsoDate)) q.Date = parseDate(f.value[fQsoDate]);
    if (f.has(fQsoDateOff)) q.DateOff = parseDate(f.value[fQsoDateOff]);
    if (f.has(fTimeOn)) q.TimeOn = parseTime(f.value[fTimeOn]);
    if (f.has(fTimeOff)) q.TimeOff = parseTime(f.value[fTimeOff]);
    // The program's own SPC field wins over the standard one.
    if (f.has(fAppSpc)) q.SPC = f.value[fAppSpc];
    else if (f.has(fSpc)) q.SPC = f.value[fSpc];
    if (f.has(fMyMorseKeyType) && !f.value[fMyMorseKeyType].empty()) q.KeyType = f.value[fMyMorseKeyType];
    else if (f.has(fAppKeyType)) q.KeyType = f.value[fAppKeyType];
    if (f.has(fAppEvent) && !f.value[fAppEvent].empty()) q.VeltEvent = f.value[fAppEvent];
    else if (f.has(fAppVeltEvent)) q.VeltEvent = f.value[fAppVeltEvent];

    // Club event from the contest id.
    const std::string_view contest = f.get(fContestId).value_or("");
    if (!contest.empty()) {
      if (std::string c = CanonicalVeltEvent(contest); !c.empty()) {
        if (q.VeltEvent.empty()) q.VeltEvent = std::move(c);
      } else {
        q.ContestID = contest;
      }
    }
    // Member number: VELT field, else comment, else SIG_INFO under a club SIG, else AWARD.
    if (q.VELT.empty() && !q.Comment.empty()) {
      q.VELT = findMemberNumber(q.Comment);
      if (!q.VELT.empty() && summary) summary->VELTFromComment++;
    }
    const std::string_view sig = f.get(fSig).value_or(""), sigInfo = f.get(fSigInfo).value_or("");
    const bool clubSig = model::AsciiEqualFold(sig, "VELT");
    if (!clubSig) {
      if (!sig.empty()) {
        q.AppFields["SIG"] = sig;
        if (!sigInfo.empty()) q.AppFields["SIG_INFO"] = sigInfo;
      }
    } else if (!sigInfo.empty() && q.VELT.empty()) {
      q.VELT = sigInfo;
      if (summary) summary->VELTFromSIG++;
    }
    if (q.VELT.empty() && !q.AppFields.empty()) {
      if (auto it = q.AppFields.find("AWARD"); it != q.AppFields.end() && !it->second.empty()) {
        q.VELT = findMemberNumber(it->second);
        if (!q.VELT.empty() && summary) summary->VELTFromAward++;
      }
    }
    q.IsVELTExchange = clubSig || !q.VeltEvent.empty() || (!q.VELT.empty() && !model::AsciiEqualFold(q.VELT, "NONE"));
    if (q.Band.empty() && !q.Freq.empty()) {
      if (!freq) freq = parseNumber(f.value[fFreq]);
      if (freq && *freq > 0) q.Band = model::BandForMHz(*freq);
    }
    if (q.Country.empty() && q.DXCC != 0) q.Country = dxcc::GetEntityName(q.DXCC);
    if (q.SPC.empty() || (q.SPC == "UNK" && (!q.State.empty() || !q.Country.empty()))) {
      q.SPC = model::ComputeSPC(q.State, q.Country);
      if (summary) summary->SPCComputed++;
    }
    if (!q.DateOff && q.Date && q.TimeOn && q.TimeOff && q.TimeOff->seconds < q.TimeOn->seconds)
      q.DateOff = model::DateFromSysDays(model::ToSysDays(*q.Date) + std::chrono::days(1));
  }
};

// Finds the first "<EOH>" in any case.
size_t findEOH(std::string_view s) {
  for (size_t pos = 0; pos + 5 <= s.size();) {
    const char* lt = static_cast<const char*>(std::memchr(s.data() + pos, '<', s.size() - pos));
    if (!lt) break;
    const size_t l = static_cast<size_t>(lt - s.data());
    if (l + 5 <= s.size() && model::AsciiEqualFold(s.substr(l + 1, 3), "EOH") && s[l + 4] == '>') return l;
    pos = l + 1;
  }
  return std::string_view::npos;
}

// Whether the text holds "<", a name, ":" and ">" on one line.
bool holdsFieldTag(std::string_view s) {
  for (size_t pos = 0;;) {
    const size_t l = s.find('<', pos);
    if (l == std::string_view::npos) return false;
    const size_t e = s.find_first_of("<>\r\n", l + 1);
    if (e == std::string_view::npos) return false;
    if (s[e] == '>' && s.substr(l + 1, e - l - 1).find(':') != std::string_view::npos) return true;
    pos = e;
  }
}

bool asciiBlank(char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; }

// Trims, without a call, the usual value that starts and ends with a printable ASCII letter.
std::string_view trimValue(std::string_view s) {
  if (s.empty()) return s;
  const auto a = static_cast<unsigned char>(s.front()), z = static_cast<unsigned char>(s.back());
  if (a > 0x20 && a < 0x80 && z > 0x20 && z < 0x80) return s;
  return model::TrimView(s);
}

// Bytes that end a tag's name: ":" and ">", and "<", CR and LF, which mean the "<" opens no tag.
constexpr std::array<bool, 256> kNameStop = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {':', '>', '<', '\r', '\n'}) t[c] = true;
  return t;
}();
constexpr std::array<bool, 256> kTagStop = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {'>', '<', '\r', '\n'}) t[c] = true;
  return t;
}();

// Line feeds in a stretch of text, sixteen bytes a step: byte counters in one vector, summed
// before they can overflow.
size_t countLFWide(const char* p, size_t n) {
  typedef unsigned char Bytes16 __attribute__((vector_size(16)));
  size_t count = 0, i = 0;
  while (n - i >= 16) {
    Bytes16 counts = {};
    const size_t end = i + std::min<size_t>((n - i) / 16, 255) * 16;
    for (; i < end; i += 16) {
      Bytes16 x;
      std::memcpy(&x, p + i, 16);
      counts -= reinterpret_cast<Bytes16>(x == '\n');  // a match is all ones: minus one adds one
    }
    for (int k = 0; k < 16; ++k) count += counts[k];
  }
  for (; i < n; ++i) count += p[i] == '\n';
  return count;
}

// The text being read, as a window that moves forward through it. Over text already in memory
// the window is the whole text; over a stream it is a buffer that keeps the text from the start
// of the current record on and reads more when a look goes past its end. Offsets count from the
// start of the text; a pointer into the window is good until the next read.
class Window {
 public:
  explicit Window(std::string_view text) : view_(text.data()), lim_(text.size()), ended_(true) {}
  Window(const ReadMore& read, size_t firstRead)
      : read_(&read), cap_(std::max<size_t>(firstRead, 64)), buf_(new char[cap_]), view_(buf_.get()) {}

  char at(size_t off) const { return view_[off - base_]; }
  const char* ptr(size_t off) const { return view_ + (off - base_); }
  std::string_view view(size_t from, size_t to) const { return {ptr(from), to - from}; }
  size_t offsetOf(const char* p) const { return base_ + static_cast<size_t>(p - view_); }
  size_t limit() const { return lim_; }
  // Whether the byte at off exists, reading as far as needed.
  bool has(size_t off) { return off < lim_ || fill(off); }
  // The text before off will not be looked at again.
  void keepFrom(size_t off) { keep_ = off; }

  // Reads once more; false at the end of the text or on a read error.
  bool more() {
    if (ended_) return false;
    const size_t kept = lim_ - keep_;
    if (keep_ > base_) {
      std::memmove(buf_.get(), buf_.get() + (keep_ - base_), kept);
      base_ = keep_;
    }
    if (cap_ - kept < cap_ / 2) {
      const size_t cap = cap_ * 2;
      std::unique_ptr<char[]> grown(new char[cap]);
      std::memcpy(grown.get(), buf_.get(), kept);
      buf_ = std::move(grown);
      cap_ = cap;
    }
    view_ = buf_.get();
    const size_t got = (*read_)(buf_.get() + kept, cap_ - kept);
    lim_ = base_ + kept + got;
    ended_ = got == 0;
    return got != 0;
  }

 private:
  bool fill(size_t off) {
    while (off >= lim_)
      if (!more()) return false;
    return true;
  }

  const ReadMore* read_ = nullptr;
  size_t cap_ = 0;
  std::unique_ptr<char[]> buf_;
  const char* view_;  // the byte at offset base_
  size_t base_ = 0, lim_ = 0, keep_ = 0;
  bool ended_ = false;
};

// Where a value lies in the text.
struct Span {
  size_t off = 0, len = 0;
};

// The mapped fields of one record as spans of the text: the last value of each name, trimmed.
struct FieldSpans {
  std::array<Span, fCount> at;
  uint64_t present = 0;
  void set(int id, Span s) {
    at[id] = s;
    present |= uint64_t{1} << id;
  }
};

// Eight bytes of text as one word, in the machine's byte order.
uint64_t loadWord(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The position of the first byte whose top bit is set in a word of flags.
size_t firstFlagged(uint64_t flags) {
  if constexpr (std::endian::native == std::endian::little) return static_cast<size_t>(std::countr_zero(flags)) / 8;
  else return static_cast<size_t>(std::countl_zero(flags)) / 8;
}

// Each mapped name as three words for a compare eight bytes at a time: a byte matches when,
// with its case bit set where the name has a letter, it equals the name's byte so folded.
struct NameWords {
  std::array<uint64_t, 3> want{}, fold{}, care{};
};
constexpr std::array<NameWords, fCount> kNameWords = [] {
  std::array<NameWords, fCount> out{};
  for (int id = 0; id < fCount; ++id) {
    const std::string_view name = kFieldNames[id];
    for (size_t k = 0; k < name.size(); ++k) {
      const unsigned shift = std::endian::native == std::endian::little ? 8 * (k % 8) : 56 - 8 * (k % 8);
      const bool letter = name[k] >= 'A' && name[k] <= 'Z';
      const uint64_t fold = letter ? 0x20 : 0;
      out[id].want[k / 8] |= (static_cast<uint64_t>(static_cast<unsigned char>(name[k])) | fold) << shift;
      out[id].fold[k / 8] |= fold << shift;
      out[id].care[k / 8] |= uint64_t{0xFF} << shift;
    }
  }
  return out;
}();

// The mapped field a tag names, found without copying when the name is one of them in any case.
// wide: 24 bytes from p may be read.
int quickField(const char* p, size_t len, bool wide) {
  if (len == 0 || len > 22) return -1;
  const int id = kNameSlots[nameHash(len, p[0], p[len / 2], p[len - 1])];
  if (id < 0 || kFieldNames[id].size() != len) return -1;
  if (wide) {
    const NameWords& n = kNameWords[id];
    uint64_t diff = 0;
    for (size_t w = 0; w < 3; ++w) diff |= ((loadWord(p + 8 * w) | n.fold[w]) ^ n.want[w]) & n.care[w];
    return diff ? -1 : id;
  }
  const std::string_view name = kFieldNames[id];
  for (size_t i = 0; i < len; ++i)
    if (model::AsciiUpper(p[i]) != name[i]) return -1;
  return id;
}

// One forward pass over the record text: it splits records at "<EOR>" exactly as the record
// split does (values skipped by their declared length) and collects each record's fields on the
// way. Where the split and the field extraction could read a record differently (a "<" that opens
// no tag, a length written with blanks or longer than the text, a value that runs into the
// record's trailing blanks) or, with notes, where text other than blanks stands between tags, the
// record is read again by Reader::parseRecord, which follows the extraction rules step by step.
class Scanner {
 public:
  Scanner(Window& w, size_t r0, size_t sizeHint, Reader& reader, std::vector<model::QSO>& out, int firstLine,
          size_t lfShift)
      : w_(w), r0_(r0), sizeHint_(sizeHint), reader_(reader), out_(out), firstLine_(firstLine), lfShift_(lfShift),
        start_(r0), lfAt_(r0) {
    w_.keepFrom(r0);
  }

  int Run() {
    Window& w = w_;
    size_t pos = r0_;
    // Each turn reads one tag from a pointer into the window; a tag cut by the window's end is
    // read again from its "<" once more text is in.
    auto more = [&](size_t from) {
      pos = from;
      return w.more();
    };
    for (;;) {
      const char* s = w.ptr(pos);
      const size_t m = w.limit() - pos;
      // The next "<": usually right after the line break that follows a value.
      size_t l = 0;
      if (m > 2 && s[0] == '\r' && s[1] == '\n') l = 2;
      while (l < m && asciiBlank(s[l])) ++l;
      if (l < m && s[l] != '<') {
        if (reader_.withNotes) slow_ = true;
        const void* lt = std::memchr(s + l, '<', m - l);
        l = lt ? static_cast<size_t>(static_cast<const char*>(lt) - s) : m;
      }
      if (l == m) {
        if (more(pos + m)) continue;
        break;
      }
      // The tag's name runs to ":" or ">"; "<", CR or LF first means this "<" opens no tag.
      size_t i = l + 1;
      // Eight bytes at a time while they are all letters, "_" or other bytes from "@" to DEL:
      // none of them ends a name.
      for (; i + 8 <= m; i += 8) {
        const uint64_t x = loadWord(s + i);
        if (const uint64_t low = ((x - 0x4040404040404040) | x) & 0x8080808080808080) {
          i += firstFlagged(low);
          break;
        }
      }
      while (i < m && !kNameStop[static_cast<unsigned char>(s[i])]) ++i;
      if (i == m) {
        if (more(pos + l)) continue;
        break;  // no ">" after this "<"
      }
      if (s[i] != ':' && s[i] != '>') {
        slow_ = true;
        pos += l + 1;
        continue;
      }
      if (s[i] == '>') {
        const size_t tagEnd = pos + i + 1;
        if (i - l == 4 && model::AsciiEqualFold({s + l + 1, 3}, "EOR")) {
          finish(pos + l);
          startRecord(tagEnd);
        }
        pos = tagEnd;
        continue;
      }
      const size_t colon = i;
      size_t j = colon + 1, digits = 0;
      uint64_t len = 0;
      while (j < m && digits < 18 && s[j] >= '0' && s[j] <= '9')
        len = len * 10 + static_cast<uint64_t>(s[j++] - '0'), ++digits;
      size_t g = j;
      while (g < m && !kTagStop[static_cast<unsigned char>(s[g])]) ++g;
      if (g == m) {
        if (more(pos + l)) continue;
        break;
      }
      if (s[g] != '>') {
        slow_ = true;
        pos += l + 1;
        continue;
      }
      const size_t nameFrom = pos + l + 1, nameTo = pos + colon, valueFrom = pos + g + 1;
      const int quick = quickField(s + l + 1, colon - l - 1, l + 1 + 24 <= m);
      const bool plain = digits > 0 && (j == g || s[j] == ':');
      std::optional<int64_t> split, own;
      if (!plain) {
        std::string_view lenText(s + colon + 1, g - colon - 1);
        lenText = lenText.substr(0, lenText.find(':'));
        split = parseInt<int64_t>(model::TrimView(lenText));
        own = parseInt<int64_t>(lenText);
      }
      // From here on the window may move: only offsets are used.
      pos = valueFrom;
      // Whether the text holds n more bytes after the tag.
      auto fits = [&](uint64_t n) { return n == 0 || (pos + n > pos && w.has(pos + n - 1)); };
      if (plain) {
        // The length is plain digits: both readings agree, unless it runs past the text.
        if (!fits(len)) {
          slow_ = true;
          continue;
        }
      } else {
        const bool takes = own && *own >= 0;  // the extraction takes a value here
        if (!split || *split < 0 || !fits(static_cast<uint64_t>(*split))) {
          if (takes) slow_ = true;  // ... that the split does not skip
          continue;
        }
        len = static_cast<uint64_t>(*split);
        if (!takes) {
          slow_ = true;  // the split skips a value that the extraction reads for tags
          pos += len;
          continue;
        }
      }
      if (!slow_) {
        const std::string_view value = trimValue(w.view(pos, pos + len));
        const Span span{w.offsetOf(value.data()), value.size()};
        const int id = quick >= 0 ? quick : nameOf(w.view(nameFrom, nameTo), appName_);
        if (id >= 0) fields_.set(id, span);
        else extra_.emplace_back(std::move(appName_), span);
      }
      pos += len;
      valueEnd_ = pos;
    }
    // Text after the last end tag is a record of its own only when it holds a field tag: a last
    // record that lost its "<EOR>" counts, a trailing note or statistics block does not.
    if (start_ < w.limit() && holdsFieldTag(w.view(start_, w.limit()))) {
      slow_ = true;
      const size_t before = out_.size();
      finish(w.limit());
      unterminated_ = out_.size() > before;
    }
    return total_;
  }

  bool unterminated() const { return unterminated_; }

 private:
  void startRecord(size_t at) {
    start_ = at;
    if (reader_.withNotes) lineOf(at);  // line feeds are counted before the text is let go
    w_.keepFrom(at);
  }

  void finish(size_t end) {
    const std::string_view rt = model::TrimView(w_.view(start_, end));
    if (!rt.empty()) {
      ++total_;
      if (out_.size() == kEstimateAfter) reserveEstimate();
      model::QSO& q = out_.emplace_back();
      q.OriginalIndex = static_cast<int>(out_.size() - 1);
      // The extraction ends a value at the record's trimmed end.
      if (valueEnd_ > w_.offsetOf(rt.data() + rt.size())) slow_ = true;
      if (slow_) {
        reader_.parseRecord(rt, reader_.withNotes ? lineOf(start_) : 0, q);
      } else {
        values_.present = fields_.present;
        for (uint64_t bits = fields_.present; bits; bits &= bits - 1) {
          const int id = std::countr_zero(bits);
          values_.value[id] = w_.view(fields_.at[id].off, fields_.at[id].off + fields_.at[id].len);
        }
        for (auto& [name, s] : extra_)
          q.AppFields.insert_or_assign(std::move(name), std::string(w_.view(s.off, s.off + s.len)));
        reader_.apply(values_, q);
      }
    }
    fields_.present = 0;
    extra_.clear();
    slow_ = false;
    valueEnd_ = 0;
  }

  // The line, in the file, where the record text from offset at begins.
  int lineOf(size_t at) {
    lfCount_ += countLFWide(w_.ptr(lfAt_), at - lfAt_);
    lfAt_ = at;
    const size_t line = at == r0_ ? firstLine_ : firstLine_ + lfShift_ + lfCount_;
    return static_cast<int>(std::min<size_t>(line, INT32_MAX));
  }

  // Room for the whole log at the size of the records read so far, so the array is neither
  // regrown nor touched twice. Where the length is unknown (a stream still being read) the
  // array grows as usual.
  void reserveEstimate() {
    if (sizeHint_ <= start_) return;
    const size_t perRecord = std::max<size_t>((start_ - r0_) / out_.size(), 64);
    const size_t records = (sizeHint_ - r0_) / perRecord;
    const size_t estimate = records + records / 8 + kEstimateAfter;
    if (estimate <= out_.capacity()) return;
    out_.reserve(estimate);
    util::adviseHugePages(out_.data(), out_.capacity() * sizeof(model::QSO));
  }

  static constexpr size_t kEstimateAfter = 256;

  Window& w_;
  size_t r0_;        // where the record text begins
  size_t sizeHint_;  // where it ends, when known; 0 otherwise
  Reader& reader_;
  std::vector<model::QSO>& out_;
  int firstLine_;
  size_t lfShift_;

  size_t start_;         // where the current record began
  size_t valueEnd_ = 0;  // end of the record's last value
  bool slow_ = false;    // the record is read again step by step
  FieldSpans fields_;
  Fields values_;
  std::vector<std::pair<std::string, Span>> extra_;
  std::string appName_;
  int total_ = 0;
  bool unterminated_ = false;
  size_t lfAt_, lfCount_ = 0;
};

// Where the text begins: after a UTF-8 byte-order mark, which some loggers write first. The file
// then reads as the same file without it.
size_t textStart(Window& w) {
  return w.has(2) && w.at(0) == '\xEF' && w.at(1) == '\xBB' && w.at(2) == '\xBF' ? 3 : 0;
}

// Where the header's "<EOH>" stands, or npos for a text without header. A text that begins with
// a tag (after white space) is records unless an "<EOH>" tag comes before the first "<EOR>";
// its tags are read as the record split reads them, so a value is never searched (a journal or a
// team record whose comment holds "<EOH>" keeps every record). Any other text has a header up to
// its first "<EOH>". The window keeps the whole text read so far: nothing is let go yet.
size_t findHeaderEnd(Window& w, size_t start) {
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  size_t pos = start;
  while (w.has(pos) && space(w.at(pos))) ++pos;
  if (!w.has(pos) || w.at(pos) != '<') {
    for (size_t from = start;;) {
      if (size_t eoh = findEOH(w.view(from, w.limit())); eoh != std::string_view::npos) return from + eoh;
      const size_t seen = w.limit();
      if (!w.more()) return std::string_view::npos;
      from = seen >= 4 ? seen - 4 : 0;  // a tag cut at the end of what was seen
    }
  }
  while (w.has(pos)) {
    const void* lt = std::memchr(w.ptr(pos), '<', w.limit() - pos);
    if (!lt) {
      pos = w.limit();
      continue;
    }
    const size_t l = w.offsetOf(static_cast<const char*>(lt));
    size_t g = l + 1;
    while (w.has(g) && !kTagStop[static_cast<unsigned char>(w.at(g))]) ++g;
    if (!w.has(g)) break;  // no ">" after this "<"
    if (w.at(g) != '>') {  // a "<" that opens no tag
      pos = l + 1;
      continue;
    }
    const std::string_view inner = w.view(l + 1, g);
    pos = g + 1;
    if (model::AsciiEqualFold(inner, "EOR")) break;
    if (model::AsciiEqualFold(inner, "EOH")) return l;
    const size_t colon = inner.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view lenText = inner.substr(colon + 1);
    lenText = model::TrimView(lenText.substr(0, lenText.find(':')));
    const auto len = parseInt<int64_t>(lenText);
    if (!len || *len < 0) continue;
    const uint64_t n = static_cast<uint64_t>(*len);
    if (n == 0 || (pos + n > pos && w.has(pos + n - 1))) pos += n;
  }
  return std::string_view::npos;
}

ParseOutcome parseWindow(Window& w, bool withNotes, size_t sizeHint) {
  ParseOutcome out;
  if (withNotes) out.Summary.emplace();
  model::LogFile& log = out.Log;

  // Header: everything up to its "<EOH>".
  const size_t start = textStart(w);
  size_t k = 0, bodyStart = start;
  if (size_t eoh = findHeaderEnd(w, start); eoh != std::string_view::npos) {
    k = countLF(w.view(0, eoh));
    bodyStart = eoh + 5;
    w.keepFrom(bodyStart);
  }

  // Pseudo-header lines: plain lines before the first line that begins with "<".
  size_t n = 0, tailStart = std::string_view::npos;
  bool consumedAny = false;
  std::vector<Span> kept;
  for (size_t p = bodyStart, searched = bodyStart;;) {
    size_t lf;
    for (;;) {
      const void* at = std::memchr(w.ptr(searched), '\n', w.limit() - searched);
      if (at) {
        lf = w.offsetOf(static_cast<const char*>(at));
        break;
      }
      searched = w.limit();
      if (!w.more()) {
        lf = std::string_view::npos;
        break;
      }
    }
    const size_t pieceEnd = lf == std::string_view::npos ? w.limit() : lf;
    const std::string_view piece = w.view(p, pieceEnd);
    const std::string_view t = model::TrimView(piece);
    if (!t.empty() && t[0] == '<') {
      tailStart = p;
      break;
    }
    ++n;
    auto rest = [&](std::string_view prefix) { return model::TrimView(t.substr(prefix.size())); };
    if (t.starts_with("Sprint Bonus:")) {
      if (auto v = parseInt<int>(rest("Sprint Bonus:"))) log.SprintAddlBonusPoints = *v;
      consumedAny = true;
    } else if (t.starts_with("Sprint Bonus Station:")) {
      log.SprintBonusStation = rest("Sprint Bonus Station:");
      consumedAny = true;
    } else if (t.starts_with("Station Callsign:")) {
      log.StationCallsign = rest("Station Callsign:");
      consumedAny = true;
    } else if (t.starts_with("Operator Callsign:")) {
      log.OperatorCall = rest("Operator Callsign:");
      consumedAny = true;
    } else if (t.starts_with("Team Log:")) {
      log.TeamLog = model::ToLower(rest("Team Log:")) == "yes";
      consumedAny = true;
    } else {
      kept.push_back({p, piece.size()});
    }
    if (lf == std::string_view::npos) break;
    p = searched = lf + 1;
  }
  const int firstLine = static_cast<int>(std::min<size_t>(k + n + 1, INT32_MAX));

  // The record text: the kept lines joined again with line feeds. It is the rest of the text
  // itself unless some lines were consumed; blank kept lines before the records then only shift
  // line numbers.
  std::string joined;
  bool ownText = false;
  size_t r0 = bodyStart, lfShift = 0;
  if (consumedAny) {
    std::string prefix;
    for (size_t i = 0; i < kept.size(); ++i) {
      if (i) prefix += '\n';
      prefix += w.view(kept[i].off, kept[i].off + kept[i].len);
    }
    if (tailStart == std::string_view::npos) {
      joined = std::move(prefix);
      ownText = true;
    } else if (kept.empty()) {
      r0 = tailStart;
    } else if (model::TrimView(prefix).empty()) {
      r0 = tailStart;
      lfShift = countLF(prefix) + 1;
    } else {
      w.keepFrom(tailStart);
      while (w.more()) {
      }
      joined = std::move(prefix);
      joined += '\n';
      joined += w.view(tailStart, w.limit());
      ownText = true;
    }
  }

  Reader reader{withNotes, withNotes ? &*out.Summary : nullptr};
  Window own(joined);
  std::vector<model::QSO> read;
  Scanner scanner(ownText ? own : w, ownText ? 0 : r0, ownText ? joined.size() : sizeHint, reader, read,
                  firstLine, lfShift);
  const int total = scanner.Run();
  out.LastUnterminated = scanner.unterminated();
  log.QSOs = model::QSOList(std::move(read));
  if (withNotes) {
    out.Summary->TotalRecords = total;
    out.Summary->LoadedRecords = static_cast<int>(log.QSOs.size());
  }
  return out;
}

}  // namespace

std::string CanonicalVeltEvent(std::string_view text) {
  const std::string t = model::ToUpper(model::TrimView(text));
  std::string_view u = t;
  if (u.starts_with("VELT")) u.remove_prefix(4);
  while (!u.empty() && (u.front() == ' ' || u.front() == '-')) u.remove_prefix(1);
  while (!u.empty() && (u.back() == ' ' || u.back() == '-')) u.remove_suffix(1);
  for (std::string_view code : {"VQP", "MIV", "JOR", "ZAV", "JORA", "JORE"})
    if (u == code) return fmt::format("VELT-{}", u);
  if (u == "JOR-A") return "VELT-JORA";
  if (u == "JOR-E") return "VELT-JORE";
  if (t.size() >= 5 && t.starts_with("VELT-")) return t;
  return {};
}

ParseOutcome parseReaderInternal(std::string_view text, bool withNotes) {
  Window w(text);
  return parseWindow(w, withNotes, text.size());
}

ParseOutcome parseReaderInternal(const ReadMore& read, bool withNotes, size_t firstRead, size_t sizeHint) {
  Window w(read, firstRead);
  return parseWindow(w, withNotes, sizeHint);
}

model::LogFile ParseReader(std::string_view text) { return std::move(parseReaderInternal(text, false).Log); }

LogWithNotes ParseReaderWithNotes(std::string_view text, std::string_view fileName) {
  ParseOutcome o = parseReaderInternal(text, true);
  o.Summary->FileName = fileName;
  return LogWithNotes{std::move(o.Log), std::move(*o.Summary)};
}

}  // namespace velt::adif
