/*
 * Turns the JSON of an entry or edit into an input struct, checks and parses it, and writes it
 * onto a QSO record; the later functions count and choose calls across a whole log. For an edit,
 * UpdateQSO compares the input as sent with the stored row, validates the cleaned input, applies
 * it and then puts back what was unchanged. That last step is required, because validation leaves
 * parsed values empty for several unchanged fields and applying writes them regardless. The
 * functions keep no state between calls, so callers protect the row themselves.
 */
#include "app/logbook/qso_input.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "adif/parse.h"
#include "app/web/request_io.h"
#include "model/fields.h"
#include "model/member_numbers.h"
#include "model/text.h"
#include "util/json_text.h"

namespace velt::app {

void from_json(const nlohmann::json& j, AddQSOInput& in) {
  RequireObject(j, "AddQSOInput");
  ReadKey(j, "date", in.Date);
  ReadKey(j, "timeOn", in.TimeOn);
  ReadKey(j, "timeOff", in.TimeOff);
  ReadKey(j, "call", in.Call);
  ReadKey(j, "name", in.Name);
  ReadKey(j, "freq", in.Freq);
  ReadKey(j, "band", in.Band);
  ReadKey(j, "mode", in.Mode);
  ReadKey(j, "rstSent", in.RSTSent);
  ReadKey(j, "rstRcvd", in.RSTRcvd);
  ReadKey(j, "velt", in.VELT);
  ReadKey(j, "qth", in.QTH);
  ReadKey(j, "state", in.State);
  ReadKey(j, "spc", in.SPC);
  ReadKey(j, "country", in.Country);
  ReadTextOrNumberKey(j, "dxcc", in.DXCC);
  ReadKey(j, "grid", in.Grid);
  ReadTextOrNumberKey(j, "txPower", in.TXPower);
  ReadTextOrNumberKey(j, "rxPower", in.RXPower);
  ReadKey(j, "keyType", in.KeyType);
  ReadKey(j, "qslSent", in.QSLSent);
  ReadKey(j, "qslRcvd", in.QSLRcvd);
  ReadKey(j, "comment", in.Comment);
  ReadKey(j, "contestId", in.ContestID);
  ReadKey(j, "confirmSelfQSO", in.ConfirmSelfQSO);
}

void from_json(const nlohmann::json& j, UpdateQSOInput& in) {
  RequireObject(j, "UpdateQSOInput");
  // The cast selects the base overload; passing the derived object directly would call this
  // function again without end.
  from_json(j, static_cast<AddQSOInput&>(in));
  // The update handler overwrites this with the index from the URL. RowID has no key here, as the
  // handler takes it from the query.
  ReadKey(j, "index", in.Index);
  ReadKey(j, "deferSort", in.DeferSort);
  ReadKey(j, "stationCallsign", in.StationCallsign);
  ReadKey(j, "operator", in.Operator);
  ReadKey(j, "myGrid", in.MyGrid);
}

// An edit must be compared with its row before this runs. A stored accented name, once folded in
// the input, would no longer match and would count as changed.
void sanitizeQSOTextFields(AddQSOInput& in) {
  in.Name = model::FoldAccentsToASCII(in.Name);
  in.QTH = model::FoldAccentsToASCII(in.QTH);
  in.Country = model::NormalizeTextToASCII(in.Country);
  in.Comment = model::NormalizeTextToASCII(in.Comment);
}

namespace {

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Has no error report, so callers check the text first; parseEntryTime passes one or two digits,
// which cannot overflow.
int Num(std::string_view s) {
  int v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

// A decimal integer with an optional sign.
std::optional<int> ParseSignedInt(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool neg = false;
  if (s.front() == '+' || s.front() == '-') {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  // Checking after the sign is removed rejects a lone sign and doubled ones such as "+-5".
  if (!AllDigits(s)) return std::nullopt;
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The magnitude must fit an int by itself, so a value too large for one gives no result instead
  // of a wrapped number.
  if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
  return neg ? -v : v;
}

}  // namespace

std::optional<model::TimeOfDay> parseEntryTime(std::string_view s) {
  const size_t c1 = s.find(':');
  if (c1 == std::string_view::npos) return std::nullopt;
  std::string_view h = s.substr(0, c1);
  std::string_view rest = s.substr(c1 + 1);
  std::string_view m = rest;
  std::string_view sec = "00";
  if (size_t c2 = rest.find(':'); c2 != std::string_view::npos) {
    m = rest.substr(0, c2);
    sec = rest.substr(c2 + 1);
  }
  // Text after a second colon all lands in sec, so "12:34:56:7" fails the two-digit test. "9:05"
  // passes with sec "00" and gives 9 * 3600 + 5 * 60 = 32700 seconds.
  if (h.empty() || h.size() > 2 || !AllDigits(h) || m.size() != 2 || !AllDigits(m) || sec.size() != 2 ||
      !AllDigits(sec))
    return std::nullopt;
  const int hh = Num(h), mm = Num(m), ss = Num(sec);
  if (hh > 23 || mm > 59 || ss > 59) return std::nullopt;
  return model::TimeOfDay{hh * 3600 + mm * 60 + ss};
}

UnchangedFields unchangedFields(const UpdateQSOInput& in, const model::QSO& q) {
  auto sameTime = [](const std::string& sent, const std::optional<model::TimeOfDay>& stored) {
    if (sent == model::FormatTime(stored)) return true;
    // Accepts another spelling of the same time, such as "9:05" for 09:05:00. The test on stored
    // matters: without it, unreadable text would equal a missing time, since both are empty
    // optionals.
    return stored && parseEntryTime(sent) == stored;
  };
  auto samePower = [](const std::string& sent, bool has, double stored) {
    // A blank text matches only a row without a power. A stored power of 0 with its flag set is a
    // different state.
    if (model::TrimView(sent).empty()) return !has;
    return has && model::ParsePowerLenient(sent) == stored;
  };
  // A stored text that is not UTF-8 (a log read from a Latin-1 file) reached the window with
  // U+FFFD in its place; sent back so, the stored bytes stay.
  auto same = [](std::string_view sent, std::string_view stored) {
    return sent == stored || (!model::utf8::IsValid(stored) && sent == util::JSONShownText(stored));
  };
  auto sameOptional = [&same](const std::optional<std::string>& sent, std::string_view stored) {
    // An absent override counts as not unchanged, which is harmless: applyLoggedAsInput does not
    // write it either, so the row keeps its value.
    return sent && same(*sent, stored);
  };
  UnchangedFields u;
  const bool sameDate = in.Date == model::FormatDate(q.Date) || (q.Date && model::ParseDate(in.Date) == q.Date);
  // The three texts stand or fall together because the end date is derived from them. Changing
  // just the start time makes validation parse the date and both times again.
  u.dateTime = sameDate && sameTime(in.TimeOn, q.TimeOn) && sameTime(in.TimeOff, q.TimeOff);
  u.call = same(in.Call, q.Call);
  u.name = same(in.Name, q.Name);
  u.qth = same(in.QTH, q.QTH);
  u.country = same(in.Country, q.Country);
  u.comment = same(in.Comment, q.Comment);
  u.freq = same(in.Freq, q.Freq);
  u.band = same(in.Band, q.Band);
  u.mode = same(in.Mode, q.Mode);
  u.state = same(in.State, q.State);
  u.spc = same(in.SPC, q.SPC);
  u.velt = same(in.VELT, q.VELT);
  u.rstSent = same(in.RSTSent, q.RSTSent);
  u.rstRcvd = same(in.RSTRcvd, q.RSTRcvd);
  u.grid = same(in.Grid, q.Grid);
  u.keyType = same(in.KeyType, q.KeyType);
  u.qslSent = same(in.QSLSent, q.QSLSent);
  u.qslRcvd = same(in.QSLRcvd, q.QSLRcvd);
  const std::string_view dxcc = model::TrimView(in.DXCC);
  u.dxcc = dxcc.empty() ? q.DXCC == 0 : dxcc == std::to_string(q.DXCC);
  u.txPower = samePower(in.TXPower, q.HasTXPower, q.TXPower);
  u.rxPower = samePower(in.RXPower, q.HasRXPower, q.RXPower);
  // The row holds its event in one of two fields, and VeltEvent takes precedence when it is
  // filled.
  u.event = same(in.ContestID, q.VeltEvent.empty() ? q.ContestID : q.VeltEvent);
  u.stationCallsign = sameOptional(in.StationCallsign, q.StationCallsign);
  u.operatorCall = sameOptional(in.Operator, q.Operator);
  u.myGrid = sameOptional(in.MyGrid, q.MyGrid);
  return u;
}

QSOValidation validateQSOInput(const AddQSOInput& in, const std::function<bool(const std::string&)>& isSelf,
                               const UnchangedFields& unchanged) {
  QSOValidation out;
  auto fail = [&out](std::string msg, std::string warning = {}) {
    out.parsed = ParsedQSO{};
    out.error = std::move(msg);
    out.warning = std::move(warning);
    return out;
  };
  ParsedQSO p;

  // When unchanged, the parsed dates and times stay empty, and keepUnchangedFields must restore
  // the stored ones after applyQSOInput has written the empties.
  if (!unchanged.dateTime) {
    p.Date = model::ParseDate(in.Date);
    if (!p.Date) return fail("Invalid date format (use YYYY-MM-DD)");
    p.TimeOn = parseEntryTime(in.TimeOn);
    if (!p.TimeOn) return fail("Invalid time format (use HH:MM or HH:MM:SS)");
    if (!in.TimeOff.empty()) {
      p.TimeOff = parseEntryTime(in.TimeOff);
      if (!p.TimeOff) return fail("Invalid end time format (use HH:MM or HH:MM:SS)");
    }
  }
  if (in.Call.empty() && !unchanged.call) return fail("Callsign is required");
  // Runs even when the call is unchanged, so editing a self-QSO needs the confirmation again. An
  // empty isSelf function skips the test.
  if (!in.ConfirmSelfQSO && isSelf && isSelf(in.Call)) return fail("Self-QSO detected", kSelfQSOWarning);

  if (p.TimeOff) {
    p.DateOff = p.Date;
    // An end earlier than the start is taken as past midnight: 23:50 to 00:10 compares 600 with
    // 85800 and moves DateOff to the next day. Equal times stay on the same day. Date and TimeOn
    // are set here, because TimeOff is only parsed after both succeeded.
    if (p.TimeOff->seconds < p.TimeOn->seconds)
      p.DateOff = model::DateFromSysDays(model::ToSysDays(*p.Date) + std::chrono::days{1});
  }
  p.Band = model::NormalizeBand(in.Band);

  if (!unchanged.txPower) {
    if (auto m = model::ValidatePower(in.TXPower); !m.empty()) return fail("TX " + m);
  }
  if (!unchanged.rxPower) {
    if (auto m = model::ValidatePower(in.RXPower); !m.empty()) return fail("RX " + m);
  }
  // The flag separates a power that was entered from a blank one, which leaves the number at 0 and
  // the flag false.
  if (!unchanged.txPower && !model::TrimView(in.TXPower).empty()) {
    p.HasTXPower = true;
    p.TXPower = model::ParsePowerLenient(in.TXPower).value_or(0);
  }
  if (!unchanged.rxPower && !model::TrimView(in.RXPower).empty()) {
    p.HasRXPower = true;
    p.RXPower = model::ParsePowerLenient(in.RXPower).value_or(0);
  }

  if (std::string_view d = model::TrimView(in.DXCC); !d.empty() && !unchanged.dxcc) {
    auto v = ParseSignedInt(d);
    if (!v) return fail("Invalid DXCC code (must be numeric)");
    p.DXCC = *v;
  }

  if (!model::TrimView(in.Freq).empty() && !unchanged.freq) {
    p.Freq = model::NormalizeFreq(in.Freq);
    if (p.Freq.empty()) return fail("Invalid frequency");
  }

  p.State = model::Normalize(in.State);
  // A blank state is filled from SPC when that is an accepted state code other than the three
  // excluded here, so "PR" leaves State empty. A state the user left alone is not derived, even if
  // SPC changed.
  if (p.State.empty() && !unchanged.state) {
    std::string spc = model::Normalize(in.SPC);
    if (model::IsValidUSCAState(spc) && spc != "GU" && spc != "PR" && spc != "VI") p.State = spc;
  }
  out.parsed = std::move(p);
  return out;
}

// Overwrites its fields without looking at what was unchanged, so an edit has to call
// keepUnchangedFields afterwards with a copy of the row taken beforehand.
void applyQSOInput(model::QSO& q, const AddQSOInput& in, const ParsedQSO& p) {
  q.Date = p.Date;
  q.DateOff = p.DateOff;
  q.TimeOn = p.TimeOn;
  q.TimeOff = p.TimeOff;
  q.Call = in.Call;
  q.Name = in.Name;
  q.QTH = in.QTH;
  q.Country = in.Country;
  q.Comment = in.Comment;
  q.Freq = p.Freq;
  q.Band = p.Band;
  q.State = p.State;
  q.DXCC = p.DXCC;
  q.Mode = model::Normalize(in.Mode);
  // A blank mode becomes CW, though an edit that left a stored blank mode alone gets the blank
  // back later.
  if (q.Mode.empty()) q.Mode = "CW";
  q.RSTSent = in.RSTSent;
  q.RSTRcvd = in.RSTRcvd;
  q.Grid = in.Grid;
  q.KeyType = in.KeyType;
  q.QSLSent = in.QSLSent;
  q.QSLRcvd = in.QSLRcvd;
  q.VELT = model::Trim(in.VELT);
  q.SPC = model::Normalize(in.SPC);
  q.TXPower = p.TXPower;
  q.HasTXPower = p.HasTXPower;
  q.RXPower = p.RXPower;
  q.HasRXPower = p.HasRXPower;
  std::string c = model::Normalize(in.ContestID);
  std::string e = adif::CanonicalVeltEvent(c);
  // Exactly one of the two event fields can be filled: a recognised event goes to VeltEvent in its
  // canonical form, other text goes to ContestID, and the other field is cleared.
  if (!e.empty()) {
    q.VeltEvent = std::move(e);
    q.ContestID.clear();
  } else {
    q.ContestID = std::move(c);
    q.VeltEvent.clear();
  }
}

void applyLoggedAsInput(model::QSO& q, const UpdateQSOInput& in) {
  // Absent means leave alone, but a present empty text clears the stored value.
  if (in.StationCallsign) q.StationCallsign = model::Normalize(*in.StationCallsign);
  if (in.Operator) q.Operator = model::Normalize(*in.Operator);
  if (in.MyGrid) q.MyGrid = model::Trim(*in.MyGrid);
}

// Must run after the input was applied, and before must be a separate copy, since q has already
// been overwritten.
void keepUnchangedFields(model::QSO& q, const model::QSO& before, const UnchangedFields& u) {
  if (u.dateTime) {
    q.Date = before.Date;
    q.DateOff = before.DateOff;
    q.TimeOn = before.TimeOn;
    q.TimeOff = before.TimeOff;
  }
  auto keep = [](bool unchanged, auto& member, const auto& stored) {
    if (unchanged) member = stored;
  };
  keep(u.call, q.Call, before.Call);
  keep(u.name, q.Name, before.Name);
  keep(u.qth, q.QTH, before.QTH);
  keep(u.country, q.Country, before.Country);
  keep(u.comment, q.Comment, before.Comment);
  keep(u.freq, q.Freq, before.Freq);
  keep(u.band, q.Band, before.Band);
  keep(u.mode, q.Mode, before.Mode);
  keep(u.state, q.State, before.State);
  keep(u.spc, q.SPC, before.SPC);
  keep(u.velt, q.VELT, before.VELT);
  keep(u.dxcc, q.DXCC, before.DXCC);
  keep(u.rstSent, q.RSTSent, before.RSTSent);
  keep(u.rstRcvd, q.RSTRcvd, before.RSTRcvd);
  keep(u.grid, q.Grid, before.Grid);
  keep(u.keyType, q.KeyType, before.KeyType);
  keep(u.qslSent, q.QSLSent, before.QSLSent);
  keep(u.qslRcvd, q.QSLRcvd, before.QSLRcvd);
  // Number and flag are restored as a pair, so a missing power cannot turn into an entered 0.
  if (u.txPower) {
    q.TXPower = before.TXPower;
    q.HasTXPower = before.HasTXPower;
  }
  if (u.rxPower) {
    q.RXPower = before.RXPower;
    q.HasRXPower = before.HasRXPower;
  }
  if (u.event) {
    q.ContestID = before.ContestID;
    q.VeltEvent = before.VeltEvent;
  }
  keep(u.stationCallsign, q.StationCallsign, before.StationCallsign);
  keep(u.operatorCall, q.Operator, before.Operator);
  keep(u.myGrid, q.MyGrid, before.MyGrid);
}

std::string dominantQSOCall(model::QSORange qsos,
                            const std::function<std::string_view(const model::QSO&)>& pick) {
  std::map<std::string, int> counts;  // ordered: the first of equal counts is the smallest text
  for (const auto& q : qsos) {
    std::string c = model::Normalize(pick(q));
    if (!c.empty()) ++counts[c];
  }
  std::string best;
  int bestN = 0;
  for (const auto& [c, n] : counts) {
    if (n > bestN) {
      best = c;
      bestN = n;
    }
  }
  return best;
}

std::vector<std::string> qsoStationCalls(model::QSORange qsos) {
  std::map<std::string, int> counts;
  for (const auto& q : qsos) {
    std::string c = model::Normalize(q.StationCallsign);
    if (!c.empty()) ++counts[c];
  }
  std::vector<std::pair<std::string, int>> v(counts.begin(), counts.end());
  // Stability keeps the map's alphabetical order among equal counts: AA 1, BB 3, CC 1 becomes BB,
  // AA, CC.
  std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> out;
  out.reserve(v.size());
  for (auto& [c, n] : v) out.push_back(std::move(c));
  return out;
}

// The log's own station call wins and is not marked derived. Next comes the most frequent station
// call of the QSOs, then the most frequent operator; if none exists, the call is empty and derived
// is false.
StationCallForLoad logStationCallForLoad(const model::LogFile& log) {
  if (std::string h = model::Trim(log.StationCallsign); !h.empty()) return {h, false};
  // The explicit return type matters: a deduced std::string would be a temporary copy, and the
  // view made from it would dangle.
  if (std::string s = dominantQSOCall(log.QSOs, [](const model::QSO& q) -> std::string_view {
        return q.StationCallsign;
      });
      !s.empty())
    return {s, true};
  std::string o = dominantQSOCall(log.QSOs, [](const model::QSO& q) -> std::string_view { return q.Operator; });
  return {o, !o.empty()};
}

void sortNumericStrings(std::vector<std::string>& v) {
  auto val = [](const std::string& s) -> long long {
    long long n = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    // The whole text must be a number, so "12a" and values too large for long long count as 0. For
    // example "10", "9", "x" sort to "x", "9", "10". Texts of equal value come out in no fixed
    // order, as std::sort is not stable.
    return ec == std::errc{} && p == s.data() + s.size() ? n : 0;
  };
  std::sort(v.begin(), v.end(), [&](const std::string& a, const std::string& b) { return val(a) < val(b); });
}

}  // namespace velt::app
