#include "adif/record.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "model/text.h"

namespace velt::adif {
namespace {

// Every field a QSO writes from its own members, in ascending byte order of the name. Extra
// fields are merged into this order, so a record is never sorted at run time.
enum FieldId {
  kAppEvent, kAppKeyType, kAppSpc, kBand, kCall, kComment, kContestId, kCountry, kDxcc, kFreq,
  kGridsquare, kMode, kMyGridsquare, kMyMorseKeyType, kName, kOperator, kQslRcvd, kQslSent,
  kQsoDate, kQsoDateOff, kQth, kRstRcvd, kRstSent, kRxPwr, kState, kStationCallsign, kTimeOff,
  kTimeOn, kTxPwr, kVelt, kFieldCount
};

constexpr std::array<std::string_view, kFieldCount> kNames = {
    "APP_VELTLOGGER_EVENT", "APP_VELTLOGGER_KEYTYPE", "APP_VELTLOGGER_SPC", "BAND", "CALL",
    "COMMENT", "CONTEST_ID", "COUNTRY", "DXCC", "FREQ", "GRIDSQUARE", "MODE", "MY_GRIDSQUARE",
    "MY_MORSE_KEY_TYPE", "NAME", "OPERATOR", "QSL_RCVD", "QSL_SENT", "QSO_DATE", "QSO_DATE_OFF",
    "QTH", "RST_RCVD", "RST_SENT", "RX_PWR", "STATE", "STATION_CALLSIGN", "TIME_OFF", "TIME_ON",
    "TX_PWR", "VELT"};
static_assert(std::ranges::is_sorted(kNames));

// Shortest plain decimal that reads back to the same double: 100, 5.5, 0.001 (never 1e-03).
std::string_view formatPower(double w, std::array<char, 400>& buf) {
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), w, std::chars_format::fixed);
  return {buf.data(), static_cast<size_t>(r.ptr - buf.data())};
}

std::string_view formatDate(const model::Date& d, std::array<char, 32>& buf) {
  auto end = fmt::format_to_n(buf.data(), buf.size(), "{:04d}{:02d}{:02d}", d.year, d.month, d.day);
  return {buf.data(), std::min(end.size, buf.size())};
}

std::string_view formatTime(const model::TimeOfDay& t, std::array<char, 32>& buf) {
  auto end = fmt::format_to_n(buf.data(), buf.size(), "{:02d}{:02d}{:02d}", t.hour(), t.minute(),
                              t.second());
  return {buf.data(), std::min(end.size, buf.size())};
}

// The characters of the bytes 0x80 to 0x9F in Windows-1252; the five it leaves open keep the
// code point of the byte, as browsers read them.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

template <bool UTF8Only>
void appendField(std::string& out, std::string_view name, std::string_view value) {
  if constexpr (UTF8Only) {
    if (!model::utf8::IsValid(name) || !model::utf8::IsValid(value)) {
      appendField<false>(out, AsUTF8(name), AsUTF8(value));
      return;
    }
  }
  out += '<';
  out += name;
  out += ':';
  char len[24];
  auto r = std::to_chars(len, len + sizeof len, value.size());
  out.append(len, static_cast<size_t>(r.ptr - len));
  out += '>';
  out += value;
  out += "\r\n";
}

// A name that could not be read back as one tag: the reader would misplace its value.
bool unwritableName(std::string_view name) {
  return name.find_first_of("<>:\r\n") != std::string_view::npos;
}

template <bool UTF8Only>
void appendRecord(std::string& out, const model::QSO& q) {
  std::array<std::string_view, kFieldCount> v{};
  std::array<char, 32> date, dateOff, timeOn, timeOff, dxcc;
  std::array<char, 400> tx, rx;

  v[kAppEvent] = q.VeltEvent;
  v[kAppKeyType] = q.KeyType;
  v[kAppSpc] = q.SPC;
  v[kBand] = q.Band;
  v[kCall] = q.Call;
  v[kComment] = q.Comment;
  v[kContestId] = q.ContestID.empty() ? q.VeltEvent.view() : q.ContestID.view();
  v[kCountry] = q.Country;
  if (q.DXCC != 0) {
    auto r = std::to_chars(dxcc.data(), dxcc.data() + dxcc.size(), q.DXCC);
    v[kDxcc] = {dxcc.data(), static_cast<size_t>(r.ptr - dxcc.data())};
  }
  v[kFreq] = q.Freq;
  v[kGridsquare] = q.Grid;
  v[kMode] = q.Mode;
  v[kMyGridsquare] = q.MyGrid;
  v[kMyMorseKeyType] = q.KeyType;
  v[kName] = q.Name;
  v[kOperator] = q.Operator;
  v[kQslRcvd] = q.QSLRcvd;
  v[kQslSent] = q.QSLSent;
  if (q.Date) v[kQsoDate] = formatDate(*q.Date, date);
  if (q.DateOff) v[kQsoDateOff] = formatDate(*q.DateOff, dateOff);
  v[kQth] = q.QTH;
  v[kRstRcvd] = q.RSTRcvd;
  v[kRstSent] = q.RSTSent;
  if (q.HasRXPower) v[kRxPwr] = formatPower(q.RXPower, rx);
  v[kState] = q.State;
  v[kStationCallsign] = q.StationCallsign;
  if (q.TimeOff) v[kTimeOff] = formatTime(*q.TimeOff, timeOff);
  if (q.TimeOn) v[kTimeOn] = formatTime(*q.TimeOn, timeOn);
  if (q.HasTXPower) v[kTxPwr] = formatPower(q.TXPower, tx);
  v[kVelt] = q.VELT;

  // Merge the extra fields (a map, so already in byte order) into the fixed order. An extra field
  // is skipped when it is empty or the record already writes a field of that name.
  auto extra = q.AppFields.begin();
  auto writeExtrasBefore = [&](std::string_view limit, bool all) {
    for (; extra != q.AppFields.end() && (all || std::string_view(extra->first) < limit); ++extra) {
      if (extra->second.empty() || unwritableName(extra->first)) continue;
      appendField<UTF8Only>(out, extra->first, extra->second);
    }
  };
  for (int i = 0; i < kFieldCount; ++i) {
    writeExtrasBefore(kNames[i], false);
    if (v[i].empty()) continue;
    appendField<UTF8Only>(out, kNames[i], v[i]);
    if (extra != q.AppFields.end() && extra->first == kNames[i]) ++extra;
  }
  writeExtrasBefore({}, true);
  out += "<EOR>\r\n\r\n";
}

}  // namespace

void AppendQSORecord(std::string& out, const model::QSO& q) { appendRecord<false>(out, q); }

std::string FormatQSORecord(const model::QSO& qso) {
  std::string out;
  out.reserve(512);
  AppendQSORecord(out, qso);
  return out;
}

std::string FormatQSORecordUTF8(const model::QSO& qso) {
  std::string out;
  out.reserve(512);
  appendRecord<true>(out, qso);
  return out;
}

std::string AsUTF8(std::string_view s) {
  if (model::utf8::IsValid(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + s.size() / 2);
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t len = 1;
    if (b >= 0x80 && model::utf8::Decode(s, i, len) == 0xFFFD && len == 1) {
      model::utf8::Append(out, b < 0xA0 ? kWindows1252High[b - 0x80] : char32_t{b});
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  return out;
}

}  // namespace velt::adif
