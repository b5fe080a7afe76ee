// The engine's QSOs made from log rows: the log's own QSOs (qsosToSkimmer), or the narrower rows
// the spots' award state copies out of the log. One conversion for both, so the two never differ
// in a field the award flags read.
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "awardengine/award_types.h"
#include "model/fields.h"
#include "model/member_numbers.h"
#include "model/qso.h"
#include "util/huge_pages.h"

namespace velt::awardengine {

// What a row needs to be converted; the text fields only the full QSO has (country, comment,
// name, QTH, reports, frequency, grid) are copied when the row has them and stay empty otherwise.
template <class Row>
concept EngineRow = requires(const Row& r) {
  { r.Call } -> std::convertible_to<std::string_view>;
  { r.VELT } -> std::convertible_to<std::string_view>;
  { r.Band } -> std::convertible_to<std::string_view>;
  { r.Mode } -> std::convertible_to<std::string_view>;
  { r.State } -> std::convertible_to<std::string_view>;
  { r.KeyType } -> std::convertible_to<std::string_view>;
  r.Date;
  r.TimeOn;
  r.TimeOff;
  r.DXCC;
  r.TXPower;
  r.RXPower;
  r.HasTXPower;
  r.HasRXPower;
};

namespace engine_rows {

inline bool isCW(std::string_view mode) {
  return mode.size() == 2 && (mode[0] == 'C' || mode[0] == 'c') && (mode[1] == 'W' || mode[1] == 'w');
}

// CW (any case), with a member-number field that is empty or reads as a member number.
template <EngineRow Row>
bool keep(const Row& q) {
  if (!isCW(q.Mode)) return false;
  std::string_view field = model::TrimView(q.VELT);
  return field.empty() || !model::ParseVELTNumber(field).empty();
}

template <EngineRow Row>
void fill(QSO& e, const Row& q) {
  auto power = [](bool has, double w) -> std::string {
    if (!has) return {};
    std::array<char, 64> buf;
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), w, std::chars_format::fixed);
    return ec == std::errc() ? std::string(buf.data(), end) : std::string();
  };
  // Two digits each, as "{:02d}" writes them; a time of day needs nothing wider.
  auto time = [](const std::optional<model::TimeOfDay>& t) -> std::string {
    if (!t) return {};
    const int h = t->hour(), m = t->minute(), s = t->second();
    if (h < 0 || h > 99 || m < 0 || s < 0) return fmt::format("{:02d}{:02d}{:02d}", h, m, s);
    const char text[6] = {static_cast<char>('0' + h / 10), static_cast<char>('0' + h % 10),
                          static_cast<char>('0' + m / 10), static_cast<char>('0' + m % 10),
                          static_cast<char>('0' + s / 10), static_cast<char>('0' + s % 10)};
    return std::string(text, 6);
  };
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  e.Call = q.Call;
  e.VELT = q.VELT;
  std::string digits = model::ExtractVELTNumber(q.VELT);
  if (std::all_of(digits.begin(), digits.end(), isDigit)) e.VELTPre = std::move(digits);
  if (q.Date) e.QSODate = model::ToSysDays(*q.Date);
  e.TimeOn = time(q.TimeOn);
  e.TimeOff = time(q.TimeOff);
  e.Band = q.Band;
  e.Mode = q.Mode;
  e.State = q.State;
  if (q.DXCC > 999) {
    e.DXCC = fmt::format("{:03d}", q.DXCC);
  } else if (q.DXCC > 0) {
    const char text[3] = {static_cast<char>('0' + q.DXCC / 100), static_cast<char>('0' + q.DXCC / 10 % 10),
                          static_cast<char>('0' + q.DXCC % 10)};
    e.DXCC.assign(text, 3);
  }
  e.TxPwr = power(q.HasTXPower, q.TXPower);
  e.RxPwr = power(q.HasRXPower, q.RXPower);
  e.KeyType = q.KeyType;
  if constexpr (requires { q.Country; }) e.Country = q.Country;
  if constexpr (requires { q.Comment; }) e.Comment = q.Comment;
  if constexpr (requires { q.Name; }) e.Name = q.Name;
  if constexpr (requires { q.QTH; }) e.QTH = q.QTH;
  if constexpr (requires { q.RSTRcvd; }) e.RSTRcvd = q.RSTRcvd;
  if constexpr (requires { q.RSTSent; }) e.RSTSent = q.RSTSent;
  if constexpr (requires { q.Freq; }) e.Freq = q.Freq;
  if constexpr (requires { q.Grid; }) e.Gridsquare = q.Grid;
}

template <class Rows>
using RowOf = std::remove_cvref_t<decltype(std::declval<const Rows&>()[0])>;

}  // namespace engine_rows

// The engine's QSOs of rows [from, to) appended to out, in order; rowOf, when given, gets the
// row of each.
template <class Rows>
  requires EngineRow<engine_rows::RowOf<Rows>>
void engineQSOsOfRange(const Rows& rows, size_t from, size_t to, std::vector<QSO>& out,
                       std::vector<size_t>* rowOf = nullptr) {
  for (size_t i = from; i < to && i < rows.size(); ++i) {
    if (!engine_rows::keep(rows[i])) continue;
    engine_rows::fill(out.emplace_back(), rows[i]);
    if (rowOf) rowOf->push_back(i);
  }
}

// The engine's QSOs for the rows (any list with size() and [i]), in order: CW only (any case),
// and only those whose member-number field is empty or reads as a member number.
template <class Rows>
  requires EngineRow<engine_rows::RowOf<Rows>>
std::vector<QSO> engineQSOs(const Rows& rows) {
  std::vector<QSO> out;
  out.reserve(rows.size());
  // Tens of megabytes filled at once: without the hint most of the time goes to page faults.
  util::adviseHugePages(out.data(), rows.size() * sizeof(QSO));
  engineQSOsOfRange(rows, 0, rows.size(), out);
  return out;
}

}  // namespace velt::awardengine
