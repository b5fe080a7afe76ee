// The fixed data every award computation shares: the counting bands, the start date of each
// award and level, the QRP points per band, the fifty US states, the sixteen Tamarack entities,
// and the level and variant records of the application writers. Everything here is a
// compile-time constant: nothing is read from a file or the settings, nothing changes, and any
// thread reads it without a lock.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace velt::awards {

// A fixed set of texts; look-ups are exact and case-sensitive.
template <size_t N>
struct FixedSet {
  std::array<std::string_view, N> items;

  constexpr bool contains(std::string_view s) const {
    for (const auto& i : items)
      if (i == s) return true;
    return false;
  }
  // The stored text equal to s, or null.
  constexpr const std::string_view* find(std::string_view s) const {
    for (const auto& i : items)
      if (i == s) return &i;
    return nullptr;
  }
  constexpr size_t size() const { return N; }
  constexpr auto begin() const { return items.begin(); }
  constexpr auto end() const { return items.end(); }
};

// A fixed table from text to value; look-ups are exact and case-sensitive.
template <class V, size_t N>
struct FixedTable {
  std::array<std::pair<std::string_view, V>, N> rows;

  constexpr const V* find(std::string_view key) const {
    for (const auto& r : rows)
      if (r.first == key) return &r.second;
    return nullptr;
  }
  constexpr bool contains(std::string_view key) const {
    for (const auto& r : rows)
      if (r.first == key) return true;
    return false;
  }
  constexpr size_t size() const { return N; }
  constexpr auto begin() const { return rows.begin(); }
  constexpr auto end() const { return rows.end(); }
};

// 00:00 UTC of a calendar day. A day that does not exist fails the build.
consteval std::chrono::sys_days Day(int y, unsigned m, unsigned d) {
  std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
  if (!ymd.ok()) throw std::logic_error("invalid date");
  return std::chrono::sys_days{ymd};
}

// Bands, lowest frequency first; this order is the order of every row, column and per-band
// summary that shows them.
inline constexpr std::array<std::string_view, 11> AwardBands = {
    "160m", "80m", "60m", "40m", "30m", "20m", "17m", "15m", "12m", "10m", "6m"};
inline constexpr std::array<std::string_view, 12> AwardBandsWithAll = {
    "ALL", "160m", "80m", "60m", "40m", "30m", "20m", "17m", "15m", "12m", "10m", "6m"};
inline constexpr FixedSet<11> ValidAwardBands{AwardBands};

// The Tamarack award counts neither 60 m nor 6 m. A band's position here is its sort key in
// the Tamarack application.
inline constexpr std::array<std::string_view, 9> TamarackBands = {
    "160m", "80m", "40m", "30m", "20m", "17m", "15m", "12m", "10m"};
inline constexpr std::array<std::string_view, 10> TamarackBandsWithAll = {
    "ALL", "160m", "80m", "40m", "30m", "20m", "17m", "15m", "12m", "10m"};
inline constexpr FixedSet<9> ValidTamarackBands{TamarackBands};

// Points one QSO earns in the QRP award, by band.
inline constexpr FixedTable<double, 11> QRPBandPoints{{{
    {"160m", 4},
    {"80m", 3},
    {"60m", 2},
    {"40m", 2},
    {"30m", 2},
    {"20m", 1},
    {"17m", 1},
    {"15m", 1},
    {"12m", 1},
    {"10m", 3},  // three, unlike its neighbours
    {"6m", 0.5},
}}};

// The first day on which a QSO counts for an award or level. Kestrel, plain WAS and the QRP
// award have none; the Tamarack dates are below.
inline constexpr FixedTable<std::chrono::sys_days, 10> AwardStartDates{{{
    {"Osprey", Day(2007, 3, 1)},
    {"Falcon", Day(2013, 8, 1)},
    {"DXQ", Day(2009, 6, 14)},
    {"DXC", Day(2009, 12, 19)},
    {"Prefix", Day(2013, 1, 1)},
    {"Palaver", Day(2013, 7, 1)},
    {"QVR", Day(2018, 11, 10)},
    {"WASC", Day(2011, 6, 12)},
    {"WAST", Day(2016, 2, 1)},
    {"WASS", Day(2016, 2, 1)},
}}};

// Which date of the applicant an application shows beside its date label.
enum class DateField { None, MbrDate, KestDate, OsprDate, Tx8Date, FalDate };

// The KOF application per level letter. Every name ends with exactly one blank: titles and
// file names put it straight in front of the next word.
struct KOFApplicationLevel {
  std::string_view name;
  int divisor;  // QSOs per level step
  std::string_view dateLabel;
  DateField dateField;
};
inline constexpr FixedTable<KOFApplicationLevel, 3> kofApplicationLevels{{{
    {"C", {"Kestrel ", 100, "Mbr-Date", DateField::MbrDate}},
    {"T", {"Osprey ", 50, "Kest-Date", DateField::KestDate}},
    {"S", {"Falcon ", 200, "Tx8-Date", DateField::Tx8Date}},
}}};

// The WAS application per variant key; names end with one blank as above.
struct WASApplicationVariant {
  std::string_view name;
  std::string_view dateLabel;
  DateField dateField;
};
inline constexpr FixedTable<WASApplicationVariant, 4> wasApplicationVariants{{{
    {"WAS", {"WAS ", "", DateField::None}},
    {"WASC", {"WAS-C ", "Kest-Date", DateField::KestDate}},
    {"WAST", {"WAS-T ", "Ospr-Date", DateField::OsprDate}},
    {"WASS", {"WAS-S ", "Fal-Date", DateField::FalDate}},
}}};

// The fifty states in alphabetical order of their names; the District of Columbia is none.
inline constexpr std::array<std::string_view, 50> USStates = {
    "AL", "AK", "AZ", "AR", "CA", "CO", "CT", "DE", "FL", "GA", "HI", "ID", "IL",
    "IN", "IA", "KS", "KY", "LA", "ME", "MD", "MA", "MI", "MN", "MS", "MO", "MT",
    "NE", "NV", "NH", "NJ", "NM", "NY", "NC", "ND", "OH", "OK", "OR", "PA", "RI",
    "SC", "SD", "TN", "TX", "UT", "VT", "VA", "WA", "WV", "WI", "WY"};
inline constexpr FixedSet<50> ValidUSStates{USStates};

// A Tamarack entity: a two-letter province or territory code, or one of the prefix entities
// VE0, VO1, VO2 and VY9. Values always view the texts of the tables below.
using TamarackEntity = std::string_view;
// "Yellow", "Orange", "Red" or "Gold".
using TamarackTier = std::string_view;

inline constexpr std::array<TamarackEntity, 16> TamarackEntities = {
    "VE0", "NS", "QC", "ON", "MB", "SK", "AB", "BC",
    "NB",  "PE", "VO1", "VO2", "NT", "NU", "YT", "VY9"};

inline constexpr FixedTable<std::string_view, 16> TamarackEntityNames{{{
    {"VE0", "Stations at Sea"},
    {"NS", "Nova Scotia"},
    {"QC", "Quebec"},
    {"ON", "Ontario"},
    {"MB", "Manitoba"},
    {"SK", "Saskatchewan"},
    {"AB", "Alberta"},
    {"BC", "British Columbia"},
    {"NB", "New Brunswick"},
    {"PE", "Prince Edward Island"},
    {"VO1", "Newfoundland"},
    {"VO2", "Labrador"},
    {"NT", "Northwest Territories"},
    {"NU", "Nunavut"},
    {"YT", "Yukon"},
    {"VY9", "Government of Canada"},
}}};

// Entities known by the call's prefix; the other twelve are known by the SPC.
inline constexpr FixedSet<4> tamarackEntityByPrefix{{"VE0", "VO1", "VO2", "VY9"}};
inline constexpr FixedSet<12> tamarackEntityBySPC = [] {
  FixedSet<12> s{};
  size_t n = 0;
  for (auto e : TamarackEntities)
    if (!tamarackEntityByPrefix.contains(e)) s.items[n++] = e;
  if (n != 12) throw std::logic_error("tamarack entity table");
  return s;
}();

// These count from the late start date, every other entity from the start date.
inline constexpr std::array<TamarackEntity, 5> TamarackLateEntities = {"NT", "NU", "YT", "VE0",
                                                                       "VY9"};
inline constexpr std::chrono::sys_days TamarackStartDate = Day(2009, 9, 1);
inline constexpr std::chrono::sys_days TamarackLateStartDate = Day(2014, 1, 1);

inline constexpr std::array<TamarackTier, 4> TamarackTiers = {"Yellow", "Orange", "Red", "Gold"};

}  // namespace velt::awards
