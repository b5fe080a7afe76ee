// The reader as it was before it was made one-pass: two passes (record split, then field
// extraction per record) that follow the format's rules step by step. The fuzz target reads
// every input with both and requires the same log and notes.
#include "reference_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "dxcc/entities.h"
#include "model/fields.h"
#include "model/member_numbers.h"
#include "model/text.h"

namespace velt::adif::reference {
namespace {

// ---- Text helpers -------------------------------------------------------------------------

bool asciiSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool iequalsAscii(std::string_view a, std::string_view upper) {
  if (a.size() != upper.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (upperAscii(a[i]) != upper[i]) return false;
  return true;
}

bool isAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Trims Unicode white space from both ends without walking the middle of the text.
std::string_view trim(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    unsigned char c = s[b];
    if (c < 0x80) {
      if (!asciiSpace(c)) break;
      ++b;
      continue;
    }
    size_t len;
    if (!model::utf8::IsSpace(model::utf8::Decode(s, b, len))) break;
    b += len;
  }
  size_t e = s.size();
  while (e > b) {
    unsigned char c = s[e - 1];
    if (c < 0x80) {
      if (!asciiSpace(c)) break;
      --e;
      continue;
    }
    size_t start = e - 1;
    while (start > b && e - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
      --start;
    size_t len;
    char32_t r = model::utf8::Decode(s, start, len);
    if (start + len != e || !model::utf8::IsSpace(r)) break;
    e = start;
  }
  return s.substr(b, e - b);
}

std::string upper(std::string_view s) { return isAscii(s) ? model::AsciiUpper(s) : model::ToUpper(s); }
std::string lower(std::string_view s) { return isAscii(s) ? model::AsciiLower(s) : model::ToLower(s); }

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
  s = trim(s);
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
    if (!iequalsAscii(s.substr(i, 4), "VELT")) continue;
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
static_assert(std::ranges::is_sorted(kFieldNames));

int fieldOf(std::string_view upperName) {
  auto it = std::ranges::lower_bound(kFieldNames, upperName);
  if (it == kFieldNames.end() || *it != upperName) return -1;
  return static_cast<int>(it - kFieldNames.begin());
}

struct RecordSpan {
  size_t begin, end;
  int line;
};

struct Reader {
  bool withNotes;
  ImportSummary* summary;

  // Fills one QSO from a record's text, trimmed of white space.
  void parseRecord(std::string_view rt, int line, model::QSO& q) {
    std::array<std::optional<std::string_view>, fCount> f{};
    size_t pos = 0;
    auto candidate = [&](size_t at, std::string_view piece) {
      auto found = detectOrphanedData(piece);
      if (!found) return;
      summary->OrphanedFields++;
      summary->Notes.push_back(ImportNote{line + static_cast<int>(countLF(rt.substr(0, at))),
                                          kCategoryIgnored, std::move(found->Raw),
                                          std::move(found->Guess)});
    };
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
      const std::string_view value = trim(rt.substr(pos, take));
      pos += take;

      const std::string_view rawName = inner.substr(0, colon);
      char buf[24];
      int id = -1;
      if (rawName.size() <= sizeof buf && isAscii(rawName)) {
        for (size_t i = 0; i < rawName.size(); ++i) buf[i] = upperAscii(rawName[i]);
        id = fieldOf({buf, rawName.size()});
        if (id < 0) q.AppFields[std::string(buf, rawName.size())] = value;
      } else {
        std::string name = upper(rawName);
        id = fieldOf(name);
        if (id < 0) q.AppFields[std::move(name)] = value;
      }
      if (id >= 0) f[id] = value;
    }
    apply(f, q);
  }

  void apply(const std::array<std::optional<std::string_view>, fCount>& f, model::QSO& q) {
    auto text = [&](int id, model::FieldText& out) {
      if (f[id]) out = *f[id];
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
    if (f[fBand]) q.Band = lower(*f[fBand]);
    if (f[fDxcc]) q.DXCC = parseInt<int>(*f[fDxcc]).value_or(0);
    std::optional<double> freq;
    if (f[fFreq] && (freq = parseNumber(*f[fFreq]))) q.Freq = fmt::format("{:.6f}", *freq);
    auto power = [&](int id, double& w, bool& has) {
      if (!f[id]) return;
      auto v = parseNumber(*f[id]);
      if (v && *v >= 0) w = *v + 0.0, has = true;  // + 0.0 turns -0 into 0
    };
    power(fTxPwr, q.TXPower, q.HasTXPower);
    power(fRxPwr, q.RXPower, q.HasRXPower);
    if (f[fQsoDate]) q.Date = parseDate(*f[fQsoDate]);
    if (f[fQsoDateOff]) q.DateOff = parseDate(*f[fQsoDateOff]);
    if (f[fTimeOn]) q.TimeOn = parseTime(*f[fTimeOn]);
    if (f[fTimeOff]) q.TimeOff = parseTime(*f[fTimeOff]);
    // The program's own SPC field wins over the standard one.
    if (f[fAppSpc]) q.SPC = *f[fAppSpc];
    else if (f[fSpc]) q.SPC = *f[fSpc];
    if (f[fMyMorseKeyType] && !f[fMyMorseKeyType]->empty()) q.KeyType = *f[fMyMorseKeyType];
    else if (f[fAppKeyType]) q.KeyType = *f[fAppKeyType];
    if (f[fAppEvent] && !f[fAppEvent]->empty()) q.VeltEvent = *f[fAppEvent];
    else if (f[fAppVeltEvent]) q.VeltEvent = *f[fAppVeltEvent];

    // Club event from the contest id.
    const std::string_view contest = f[fContestId].value_or("");
    if (std::string c = velt::adif::CanonicalVeltEvent(contest); !c.empty()) {
      if (q.VeltEvent.empty()) q.VeltEvent = std::move(c);
    } else if (!contest.empty()) {
      q.ContestID = contest;
    }
    // Member number: VELT field, else comment, else SIG_INFO under a club SIG, else AWARD.
    if (q.VELT.empty() && !q.Comment.empty()) {
      q.VELT = findMemberNumber(q.Comment);
      if (!q.VELT.empty() && summary) summary->VELTFromComment++;
    }
    const std::string_view sig = f[fSig].value_or(""), sigInfo = f[fSigInfo].value_or("");
    const bool clubSig = iequalsAscii(sig, "VELT");
    if (!clubSig) {
      if (!sig.empty()) {
        q.AppFields["SIG"] = sig;
        if (!sigInfo.empty()) q.AppFields["SIG_INFO"] = sigInfo;
      }
    } else if (!sigInfo.empty() && q.VELT.empty()) {
      q.VELT = sigInfo;
      if (summary) summary->VELTFromSIG++;
    }
    if (q.VELT.empty()) {
      if (auto it = q.AppFields.find("AWARD"); it != q.AppFields.end() && !it->second.empty()) {
        q.VELT = findMemberNumber(it->second);
        if (!q.VELT.empty() && summary) summary->VELTFromAward++;
      }
    }
    q.IsVELTExchange = clubSig || !q.VeltEvent.empty() || (!q.VELT.empty() && !iequalsAscii(q.VELT, "NONE"));
    if (q.Band.empty() && freq && *freq > 0) q.Band = model::BandForMHz(*freq);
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
    if (l + 5 <= s.size() && iequalsAscii(s.substr(l + 1, 3), "EOH") && s[l + 4] == '>') return l;
    pos = l + 1;
  }
  return std::string_view::npos;
}

// Where the header's "<EOH>" stands, or npos for a text without header. A text that begins with
// a tag (after white space) is records unless an "<EOH>" tag comes before the first "<EOR>";
// its tags are read as the record split reads them, so a value is never searched. Any other text
// has a header up to its first "<EOH>".
size_t findHeaderEnd(std::string_view s) {
  size_t pos = 0;
  while (pos < s.size() && asciiSpace(s[pos])) ++pos;
  if (pos == s.size() || s[pos] != '<') return findEOH(s);
  while (pos < s.size()) {
    const size_t l = s.find('<', pos);
    if (l == std::string_view::npos) break;
    const size_t g = s.find_first_of("<>\r\n", l + 1);
    if (g == std::string_view::npos) break;
    if (s[g] != '>') {
      pos = l + 1;
      continue;
    }
    const std::string_view inner = s.substr(l + 1, g - l - 1);
    pos = g + 1;
    if (iequalsAscii(inner, "EOR")) break;
    if (iequalsAscii(inner, "EOH")) return l;
    const size_t colon = inner.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view lenText = inner.substr(colon + 1);
    lenText = trim(lenText.substr(0, lenText.find(':')));
    const auto len = parseInt<int64_t>(lenText);
    if (len && *len >= 0 && static_cast<uint64_t>(*len) <= s.size() - pos) pos += *len;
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

// Splits the record text at "<EOR>" tags, skipping field values by their declared length so that
// a value is never searched for tags. Only records that are not blank are returned.
std::vector<RecordSpan> splitRecords(std::string_view r, bool lineNumbers, int firstLine,
                                     size_t lfShift, int& total) {
  std::vector<RecordSpan> out;
  size_t pos = 0, start = 0, lfCounted = 0, lfAt = 0;
  auto emit = [&](size_t end) {
    if (trim(r.substr(start, end - start)).empty()) return;
    if (lineNumbers) {  // only notes carry line numbers
      lfCounted += countLF(r.substr(lfAt, start - lfAt));
      lfAt = start;
    }
    const size_t line = start == 0 ? firstLine : firstLine + lfShift + lfCounted;
    out.push_back({start, end, static_cast<int>(std::min<size_t>(line, INT32_MAX))});
    ++total;
  };
  while (pos < r.size()) {
    const char* lt = static_cast<const char*>(std::memchr(r.data() + pos, '<', r.size() - pos));
    if (!lt) break;
    const size_t l = static_cast<size_t>(lt - r.data());
    size_t g = l + 1;
    while (g < r.size() && r[g] != '>' && r[g] != '<' && r[g] != '\r' && r[g] != '\n') ++g;
    if (g >= r.size()) break;  // no ">" anywhere after this "<"
    if (r[g] != '>') {         // "<" that opens no tag
      pos = l + 1;
      continue;
    }
    const std::string_view inner = r.substr(l + 1, g - l - 1);
    pos = g + 1;
    if (iequalsAscii(inner, "EOR")) {
      emit(l);
      start = pos;
      continue;
    }
    const size_t colon = inner.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view lenText = inner.substr(colon + 1);
    lenText = trim(lenText.substr(0, lenText.find(':')));
    const auto len = parseInt<int64_t>(lenText);
    if (len && *len >= 0 && static_cast<uint64_t>(*len) <= r.size() - pos) pos += *len;
  }
  // Text after the last end tag is a record of its own only when it holds a field tag: a last
  // record that lost its "<EOR>" counts, a trailing note or statistics block does not.
  if (start < r.size() && holdsFieldTag(r.substr(start))) emit(r.size());
  return out;
}

}  // namespace

ParseOutcome parseReaderInternal(std::string_view text, bool withNotes) {
  ParseOutcome out;
  if (withNotes) out.Summary.emplace();
  model::LogFile& log = out.Log;

  // A UTF-8 byte-order mark first is no part of the text.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);

  // Header: everything up to its "<EOH>".
  size_t k = 0;
  std::string_view body = text;
  if (size_t eoh = findHeaderEnd(text); eoh != std::string_view::npos) {
    k = countLF(text.substr(0, eoh));
    body = text.substr(eoh + 5);
  }

  // Pseudo-header lines: plain lines before the first line that begins with "<".
  size_t n = 0, tailStart = std::string_view::npos;
  bool consumedAny = false;
  std::vector<std::string_view> kept;
  for (size_t p = 0;;) {
    const size_t lf = body.find('\n', p);
    const std::string_view piece = body.substr(p, lf == std::string_view::npos ? body.size() - p : lf - p);
    const std::string_view t = trim(piece);
    if (!t.empty() && t[0] == '<') {
      tailStart = p;
      break;
    }
    ++n;
    auto rest = [&](std::string_view prefix) { return trim(t.substr(prefix.size())); };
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
      log.TeamLog = lower(rest("Team Log:")) == "yes";
      consumedAny = true;
    } else {
      kept.push_back(piece);
    }
    if (lf == std::string_view::npos) break;
    p = lf + 1;
  }
  const int firstLine = static_cast<int>(std::min<size_t>(k + n + 1, INT32_MAX));

  // The record text: the kept lines joined again with line feeds. It is the body itself unless
  // some lines were consumed; blank kept lines before the records then only shift line numbers.
  std::string joined;
  std::string_view r = body;
  size_t lfShift = 0;
  if (consumedAny) {
    std::string prefix;
    for (size_t i = 0; i < kept.size(); ++i) {
      if (i) prefix += '\n';
      prefix += kept[i];
    }
    if (tailStart == std::string_view::npos) {
      joined = std::move(prefix);
      r = joined;
    } else if (kept.empty()) {
      r = body.substr(tailStart);
    } else if (trim(prefix).empty()) {
      r = body.substr(tailStart);
      lfShift = countLF(prefix) + 1;
    } else {
      joined = std::move(prefix);
      joined += '\n';
      joined += body.substr(tailStart);
      r = joined;
    }
  }

  int total = 0;
  const std::vector<RecordSpan> spans = splitRecords(r, withNotes, firstLine, lfShift, total);
  log.QSOs.reserve(spans.size());
  Reader reader{withNotes, withNotes ? &*out.Summary : nullptr};
  for (const RecordSpan& s : spans) {
    model::QSO& q = log.QSOs.emplace_back();
    q.OriginalIndex = static_cast<int>(log.QSOs.size() - 1);
    reader.parseRecord(trim(r.substr(s.begin, s.end - s.begin)), s.line, q);
  }
  if (withNotes) {
    out.Summary->TotalRecords = total;
    out.Summary->LoadedRecords = static_cast<int>(log.QSOs.size());
  }
  return out;
}

}  // namespace velt::adif::reference
