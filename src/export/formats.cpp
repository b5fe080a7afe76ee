/*
 * Formats QSOs as lines of three text formats and hands them to a sink one line at a time. Each
 * writer sends its header, gets the row positions from chronologicalOrder, and fills an array of
 * cells per QSO whose order has to match the header array of that format. The cells are views into
 * the QSO or into Buf objects declared outside the loop, and their text is copied only when it is
 * appended to the row. The first sink error ends a writer, and the lines sent before it stay in
 * the sink.
 */
#include "export/formats.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <tuple>

#include <fmt/format.h>

#include "model/text.h"

namespace velt::exports {
namespace {

// A small fixed buffer a cell's text is formatted into.
struct Buf {
  // The largest finite double has 309 digits before the point, and tiny ones run to a little over
  // 320 places after it, so both fit with a sign.
  std::array<char, 400> data;  // room for any double in plain decimal
  size_t size = 0;
  // The view points into this buffer and holds only until the next clear or append, so two cells
  // of one row cannot share a Buf.
  std::string_view view() const { return {data.data(), size}; }
  void clear() { size = 0; }
  // v in decimal, zero-padded on the left to width digits.
  void number(long long v, int width = 0) {
    char tmp[24];
    auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
    const auto n = static_cast<size_t>(r.ptr - tmp);
    // With width 2, 7 becomes "07"; a number that already has more digits than width is written
    // whole, never cut.
    for (size_t i = n; i < static_cast<size_t>(width); ++i) data[size++] = '0';
    std::memcpy(data.data() + size, tmp, n);
    size += n;
  }
  void chr(char c) { data[size++] = c; }
};

// The shortest plain decimal that reads back to the same number: 5, 0.5, 100 (no exponent).
std::string_view power(bool has, double w, Buf& b) {
  b.clear();
  // An unset power gives an empty cell, while a power that is set to zero gives "0".
  if (!has) return {};
  auto r = std::to_chars(b.data.data(), b.data.data() + b.data.size(), w, std::chars_format::fixed);
  b.size = static_cast<size_t>(r.ptr - b.data.data());
  return b.view();
}

std::string_view dxcc(int code, Buf& b) {
  b.clear();
  // Code 0 has no entity, so the cell stays empty instead of showing a number.
  if (code == 0) return {};
  b.number(code);
  return b.view();
}

// YYYYMMDD
std::string_view compactDate(const std::optional<model::Date>& d, Buf& b) {
  b.clear();
  if (!d) return {};
  b.number(d->year, 4);
  b.number(d->month, 2);
  b.number(d->day, 2);
  return b.view();
}

// MM/DD/YYYY, the year in plain decimal.
std::string_view slashDate(const std::optional<model::Date>& d, Buf& b) {
  b.clear();
  if (!d) return {};
  b.number(d->month, 2);
  b.chr('/');
  b.number(d->day, 2);
  b.chr('/');
  b.number(d->year);
  return b.view();
}

// HHMMSS, or HH:MM:SS with a separator.
std::string_view timeOfDay(const std::optional<model::TimeOfDay>& t, Buf& b, bool colons) {
  b.clear();
  if (!t) return {};
  b.number(t->hour(), 2);
  if (colons) b.chr(':');
  b.number(t->minute(), 2);
  if (colons) b.chr(':');
  b.number(t->second(), 2);
  return b.view();
}

// Puts the step that failed in front of the system's text and keeps the error code itself, so a
// caller can still test for it.
adif::Error wrap(std::string message, std::error_code ec) {
  message += ": ";
  message += ec.message();
  return adif::Error{std::move(message), ec};
}

// The first line break, double quote or delimiter in the text (a plain loop: find_first_of tests
// every byte with a call of its own).
size_t findAny(std::string_view s, char delimiter, bool quote = false) {
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == delimiter || c == '\n' || c == '\r' || (quote && c == '"')) return i;
  }
  return std::string_view::npos;
}

// The two parts of a member number as views of it.
std::pair<std::string_view, std::string_view> veltParts(std::string_view velt) {
  size_t n = 0;
  while (n < velt.size() && ((velt[n] >= '0' && velt[n] <= '9') || velt[n] == ' ' || velt[n] == '\t')) ++n;
  // Blanks count as part of the number while scanning, so "1234 Tx8" splits after five characters
  // and trimming gives "1234" and "Tx8"; "12 34A" gives "12 34" and "A".
  return {model::TrimView(velt.substr(0, n)), model::TrimView(velt.substr(n))};
}

// Asks for the memory of the rows a little ahead in export order: when the log is held in
// another order its rows lie all over memory, and waiting for each in turn costs more than
// formatting it. The record first, then (once it has arrived) the longer texts it points to.
void prefetchAhead(model::QSORange qsos, const std::vector<size_t>& order, size_t k) {
  // At row k the record of row k + 16 is requested, and the texts of row k + 8 are followed. That
  // nearer record was itself requested eight rows before, so reading its pointers here should not
  // have to wait. Near the end of the order both bounds checks simply stop the requests.
  constexpr size_t kAhead = 8;
  if (k + 2 * kAhead < order.size()) {
    const char* p = reinterpret_cast<const char*>(&qsos[order[k + 2 * kAhead]]);
    for (size_t off = 0; off < sizeof(model::QSO); off += 64) __builtin_prefetch(p + off);
  }
  if (k + kAhead < order.size()) {
    const model::QSO& q = qsos[order[k + kAhead]];
    for (const model::FieldText* s : {&q.Name, &q.QTH, &q.Country, &q.Comment})
      if (const void* b = s->block()) __builtin_prefetch(b);
  }
}

// ---- CSV ----------------------------------------------------------------------------------------

constexpr std::array<std::string_view, 23> kCSVHeader = {
    "QSO_Nr", "QSO_DATE", "TIME_ON",  "TIME_OFF", "CALL",     "VELT",       "NAME",     "STATE",
    "FREQ",   "BAND",     "RST_RCVD", "RST_SENT", "QTH",      "COUNTRY",    "DXCC",     "MODE",
    "RX_PWR", "TX_PWR",   "QSL_RCVD", "QSL_SENT", "GRIDSQUARE", "Key_Type", "COMMENT"};

// The cell wrapped in double quotes, each of its own double quotes doubled.
void appendQuoted(std::string& out, std::string_view cell) {
  out += '"';
  // Each round copies up to and including a double quote and then adds a second one: the cell a"b
  // is written as "a""b". An empty cell comes out as two double quotes.
  for (size_t q; (q = cell.find('"')) != std::string_view::npos; cell.remove_prefix(q + 1)) {
    out.append(cell.data(), q + 1);
    out += '"';
  }
  out += cell;
  out += '"';
}

// ---- Pipe ---------------------------------------------------------------------------------------

constexpr std::array<std::string_view, 25> kPipeHeader = {
    "Log_DB_Key",   "Log_BAND",     "Log_CALL",     "Log_COMMENT",  "Log_COUNTRY",
    "Log_DXCC",     "Log_FREQ",     "Log_GRIDSQUARE", "Log_MODE",   "Log_NAME",
    "Log_QSL_RCVD", "Log_QSL_SENT", "Log_QSO_DATE", "Log_QTH",      "Log_RST_RCVD",
    "Log_RST_SENT", "Log_RX_PWR",   "Log_VELT",     "Log_VELT_Pre", "Log_VELT_Suf",
    "Log_STATE",    "Log_TIME_ON",  "Log_TIME_OFF", "Log_TX_PWR",   "Log_Key_Type"};

// The cell as it is, except that a "|" or a line break (CR LF, LF or CR) becomes one blank: the
// format has no quoting, so either would split the row.
void appendPipeCell(std::string& out, std::string_view cell) {
  while (true) {
    const size_t p = findAny(cell, '|');
    if (p == std::string_view::npos) break;
    out.append(cell.data(), p);
    out += ' ';
    // A CR directly followed by LF is skipped as a pair, so "a\r\nb" becomes "a b" with one blank;
    // LF followed by CR counts as two breaks and gives two.
    cell.remove_prefix(cell[p] == '\r' && p + 1 < cell.size() && cell[p + 1] == '\n' ? p + 2 : p + 1);
  }
  out += cell;
}

// ---- Delimited ----------------------------------------------------------------------------------

constexpr std::array<std::string_view, 27> kDelimitedHeader = {
    "QSO_DATE",   "TIME_ON",           "TIME_OFF", "CALL",     "NAME",       "QTH",
    "STATE",      "COUNTRY",           "DXCC",     "APP_VELTLOGGER_SPC",     "VELT",
    "FREQ",       "BAND",              "MODE",     "MY_MORSE_KEY_TYPE",      "RST_SENT",
    "RST_RCVD",   "TX_PWR",            "RX_PWR",   "QSL_SENT", "QSL_RCVD",   "GRIDSQUARE",
    "MY_GRIDSQUARE", "OPERATOR",       "STATION_CALLSIGN", "APP_VELTLOGGER_EVENT", "COMMENT"};
// Positions in kDelimitedHeader of the two columns that WriteDelimited quotes whenever they are
// not empty. They have to be changed together with the header when a column is added or moved
// before them.
constexpr size_t kDelimitedVELT = 10, kDelimitedComment = 26;

// The unquoted form relies on the column names being free of every delimiter; they hold letters
// and underscores only.
template <size_t N>
std::string joinedHeader(const std::array<std::string_view, N>& names, char delimiter, bool quoted) {
  std::string out;
  for (size_t i = 0; i < N; ++i) {
    if (i) out += delimiter;
    if (quoted)
      appendQuoted(out, names[i]);
    else
      out += names[i];
  }
  out += '\n';
  return out;
}

}  // namespace

char DelimiterChar(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, char>, 3> kTable = {
      {{"comma", ','}, {"semicolon", ';'}, {"pipe", '|'}}};
  for (const auto& [n, c] : kTable)
    if (n == name) return c;
  return ',';
}

// Sorts small keys rather than the records, so a large log is ordered without moving or copying a
// QSO. The result lists positions: order[0] is the index in qsos of the row to write first.
std::vector<size_t> chronologicalOrder(model::QSORange qsos) {
  struct Key {
    std::optional<model::Date> date;  // unset before every date
    int seconds;
    int originalIndex;
    size_t pos;
  };
  std::vector<Key> keys;
  keys.reserve(qsos.size());
  for (size_t i = 0; i < qsos.size(); ++i) {
    const model::QSO& q = qsos[i];
    // A QSO without a time on sorts as if made at midnight, level with one that was really made at
    // 00:00:00 that day.
    keys.push_back({q.Date, q.TimeOn ? q.TimeOn->seconds : 0, q.OriginalIndex, i});
  }
  // QSOs added since the log was read share the index -1, so two of them in the same second
  // compare equal; the stable sort keeps them in the order of qsos.
  std::ranges::stable_sort(keys, [](const Key& a, const Key& b) {
    return std::tie(a.date, a.seconds, a.originalIndex) < std::tie(b.date, b.seconds, b.originalIndex);
  });
  std::vector<size_t> order;
  order.reserve(keys.size());
  for (const Key& k : keys) order.push_back(k.pos);
  return order;
}

// For callers that need the records themselves; the writers in this file use the positions from
// chronologicalOrder and avoid these copies.
std::vector<model::QSO> sortChronologically(model::QSORange qsos) {
  std::vector<model::QSO> out;
  out.reserve(qsos.size());
  for (size_t i : chronologicalOrder(qsos)) out.push_back(qsos[i]);
  return out;
}

// Returns strings of its own, so the result may outlive velt, unlike the views veltParts gives.
std::pair<std::string, std::string> parseVELTParts(std::string_view velt) {
  const auto [number, suffix] = veltParts(velt);
  return {std::string(number), std::string(suffix)};
}

std::expected<void, adif::Error> WriteCSV(adif::Sink& sink, model::QSORange qsos) {
  if (auto ec = sink.Write(joinedHeader(kCSVHeader, ',', true)))
    return std::unexpected(wrap("error writing CSV header", ec));
  // One buffer for each formatted column: the cells array holds views into all of them until the
  // row is put together, so a shared buffer would overwrite an earlier cell.
  Buf nr, date, on, off, dx, rx, tx;
  std::string row;
  long long rowNumber = 0;
  const std::vector<size_t> order = chronologicalOrder(qsos);
  for (size_t k = 0; k < order.size(); ++k) {
    prefetchAhead(qsos, order, k);
    const model::QSO& q = qsos[order[k]];
    nr.clear();
    // The number counts rows in export order and has nothing to do with OriginalIndex. The same
    // counter names the row in the error text below.
    nr.number(++rowNumber);
    // The order must follow kCSVHeader. The array's size rejects a surplus cell when compiling,
    // but a forgotten one would silently leave the last column empty and shift the others.
    const std::array<std::string_view, kCSVHeader.size()> cells = {
        nr.view(),   slashDate(q.Date, date), timeOfDay(q.TimeOn, on, true), timeOfDay(q.TimeOff, off, true),
        q.Call,      q.VELT,     q.Name,       q.State,      q.Freq,     q.Band,
        q.RSTRcvd,   q.RSTSent,  q.QTH,        q.Country,    dxcc(q.DXCC, dx), q.Mode,
        power(q.HasRXPower, q.RXPower, rx),   power(q.HasTXPower, q.TXPower, tx),
        q.QSLRcvd,   q.QSLSent,  q.Grid,       q.KeyType,    q.Comment};
    row.clear();
    for (size_t c = 0; c < cells.size(); ++c) {
      if (c) row += ',';
      appendQuoted(row, cells[c]);
    }
    row += '\n';
    if (auto ec = sink.Write(row))
      return std::unexpected(wrap(fmt::format("error writing CSV row {}", rowNumber), ec));
  }
  return {};
}

std::expected<void, adif::Error> WritePipe(adif::Sink& sink, model::QSORange qsos) {
  if (auto ec = sink.Write(joinedHeader(kPipeHeader, '|', false)))
    return std::unexpected(wrap("error writing pipe header", ec));
  Buf key, dx, date, rx, on, off, tx;
  std::string row;
  const std::vector<size_t> order = chronologicalOrder(qsos);
  for (size_t k = 0; k < order.size(); ++k) {
    prefetchAhead(qsos, order, k);
    const model::QSO& q = qsos[order[k]];
    key.clear();
    // The key is the stored index as it is, so a QSO added since the log was read shows -1.
    key.number(q.OriginalIndex);
    std::string_view pre = q.VELTPre, suf = q.VELTSuf;
    // Stored parts win: the number is split here only when both are empty. With VELT "1234Tx8" and
    // no parts, pre becomes "1234" and suf "Tx8"; if just one part is stored, the other cell stays
    // empty. The new views point into q.VELT and so last as long as the row needs them.
    if (pre.empty() && suf.empty() && !q.VELT.empty()) std::tie(pre, suf) = veltParts(q.VELT);
    const std::array<std::string_view, kPipeHeader.size()> cells = {
        key.view(), q.Band,    q.Call,     q.Comment, q.Country, dxcc(q.DXCC, dx), q.Freq,
        q.Grid,     q.Mode,    q.Name,     q.QSLRcvd, q.QSLSent, compactDate(q.Date, date),
        q.QTH,      q.RSTRcvd, q.RSTSent,  power(q.HasRXPower, q.RXPower, rx),
        q.VELT,     pre,       suf,        q.State,   timeOfDay(q.TimeOn, on, false),
        timeOfDay(q.TimeOff, off, false),  power(q.HasTXPower, q.TXPower, tx), q.KeyType};
    row.clear();
    for (size_t c = 0; c < cells.size(); ++c) {
      if (c) row += '|';
      appendPipeCell(row, cells[c]);
    }
    row += '\n';
    if (auto ec = sink.Write(row)) return std::unexpected(wrap("error writing pipe row", ec));
  }
  return {};
}

std::expected<void, adif::Error> WriteDelimited(adif::Sink& sink, model::QSORange qsos,
                                                std::string_view delimiter) {
  // Resolved once, before the header is written, so that header, separators and the quoting test
  // agree on one character even for an unknown name.
  const char d = DelimiterChar(delimiter);
  if (auto ec = sink.Write(joinedHeader(kDelimitedHeader, d, false)))
    return std::unexpected(wrap("error writing header", ec));
  Buf date, on, off, dx, tx, rx;
  std::string row;
  const std::vector<size_t> order = chronologicalOrder(qsos);
  for (size_t k = 0; k < order.size(); ++k) {
    prefetchAhead(qsos, order, k);
    const model::QSO& q = qsos[order[k]];
    const std::array<std::string_view, kDelimitedHeader.size()> cells = {
        compactDate(q.Date, date), timeOfDay(q.TimeOn, on, false), timeOfDay(q.TimeOff, off, false),
        q.Call,     q.Name,     q.QTH,      q.State,   q.Country, dxcc(q.DXCC, dx), q.SPC,
        q.VELT,     q.Freq,     q.Band,     q.Mode,    q.KeyType, q.RSTSent,  q.RSTRcvd,
        power(q.HasTXPower, q.TXPower, tx), power(q.HasRXPower, q.RXPower, rx),
        q.QSLSent,  q.QSLRcvd,  q.Grid,     q.MyGrid,  q.Operator, q.StationCallsign,
        q.VeltEvent, q.Comment};
    row.clear();
    for (size_t c = 0; c < cells.size(); ++c) {
      if (c) row += d;
      const std::string_view cell = cells[c];
      // The test depends on the delimiter in use: a QTH of "Bonn, DE" is quoted over a comma but
      // not over a semicolon. Empty cells are left bare, the member number and comment included.
      const bool quote = !cell.empty() && (c == kDelimitedVELT || c == kDelimitedComment ||
                                           findAny(cell, d, true) != std::string_view::npos);
      if (quote)
        appendQuoted(row, cell);
      else
        row += cell;
    }
    row += '\n';
    if (auto ec = sink.Write(row)) return std::unexpected(wrap("error writing row", ec));
  }
  return {};
}

}  // namespace velt::exports
