// One contact of the logbook and the date and time types it carries.
#pragma once

#include <algorithm>
#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "model/field_text.h"

namespace velt::model {

// A calendar date in UTC.
struct Date {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;    // 1..31
  auto operator<=>(const Date&) const = default;
};

// A time of day in UTC, whole seconds since midnight; it carries no date.
struct TimeOfDay {
  int seconds = 0;  // 0..86399
  auto operator<=>(const TimeOfDay&) const = default;
  int hour() const { return seconds / 3600; }
  int minute() const { return seconds / 60 % 60; }
  int second() const { return seconds % 60; }
};

// The unmapped ADIF fields of a record, by upper-case name, with std::map's interface. Most
// records have none: an empty set takes one pointer, not an empty map's 48 bytes.
class AppFieldMap {
 public:
  using Map = std::map<std::string, std::string, std::less<>>;
  using PlainMap = std::map<std::string, std::string>;
  using key_type = Map::key_type;
  using mapped_type = Map::mapped_type;
  using value_type = Map::value_type;
  using size_type = Map::size_type;
  using iterator = Map::iterator;
  using const_iterator = Map::const_iterator;

  AppFieldMap() = default;
  AppFieldMap(Map m) { *this = std::move(m); }
  AppFieldMap(const PlainMap& m) : AppFieldMap(Map(m.begin(), m.end())) {}
  AppFieldMap(std::initializer_list<value_type> l) : AppFieldMap(Map(l)) {}
  AppFieldMap(const AppFieldMap& o) : m_(o.m_ ? std::make_unique<Map>(*o.m_) : nullptr) {}
  AppFieldMap(AppFieldMap&&) noexcept = default;
  AppFieldMap& operator=(const AppFieldMap& o) { return *this = AppFieldMap(o); }
  AppFieldMap& operator=(AppFieldMap&&) noexcept = default;
  AppFieldMap& operator=(Map m) {
    m_ = m.empty() ? nullptr : std::make_unique<Map>(std::move(m));
    return *this;
  }
  AppFieldMap& operator=(std::initializer_list<value_type> l) { return *this = Map(l); }

  bool empty() const { return !m_ || m_->empty(); }
  size_type size() const { return m_ ? m_->size() : 0; }
  const_iterator begin() const { return read().begin(); }
  const_iterator end() const { return read().end(); }
  iterator begin() { return m_ ? m_->begin() : Empty().begin(); }
  iterator end() { return m_ ? m_->end() : Empty().end(); }
  const_iterator find(std::string_view k) const { return read().find(k); }
  iterator find(std::string_view k) { return m_ ? m_->find(k) : Empty().end(); }
  bool contains(std::string_view k) const { return read().contains(k); }
  size_type count(std::string_view k) const { return read().count(k); }
  const mapped_type& at(std::string_view k) const {
    auto it = find(k);
    if (it == end()) throw std::out_of_range("AppFieldMap::at");
    return it->second;
  }
  mapped_type& operator[](std::string_view k) {
    auto [it, added] = write().try_emplace(std::string(k));
    return it->second;
  }
  template <class V>
  std::pair<iterator, bool> insert_or_assign(std::string k, V&& v) {
    return write().insert_or_assign(std::move(k), std::forward<V>(v));
  }
  size_type erase(std::string_view k) {
    if (!m_) return 0;
    auto it = m_->find(k);
    if (it == m_->end()) return 0;
    m_->erase(it);
    return 1;
  }
  iterator erase(const_iterator it) { return m_->erase(it); }
  void clear() { m_.reset(); }

  friend bool operator==(const AppFieldMap& a, const AppFieldMap& b) { return a.read() == b.read(); }
  friend bool operator==(const AppFieldMap& a, const PlainMap& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  // The map that stands for every empty set: never written to, so its iterators stay valid.
  static Map& Empty() {
    static Map empty;
    return empty;
  }
  const Map& read() const { return m_ ? *m_ : Empty(); }
  Map& write() {
    if (!m_) m_ = std::make_unique<Map>();
    return *m_;
  }

  std::unique_ptr<Map> m_;
};

// Which row of the open log a record is, as the windows name it: given to each record as it
// enters the open log and kept through sorts, edits, merges and team records, so a change
// sent by a window reaches the QSO the window shows even when other rows came in before it.
// 0: not given (a record outside the open log). It tells rows apart; it is no part of the
// QSO's value, so two records equal in every field compare equal whatever their ids.
struct RowID {
  std::uint32_t value = 0;
  friend bool operator==(RowID, RowID) { return true; }
};

// One logged contact. Plain data: every operation lives elsewhere. Its texts are FieldTexts
// (eight bytes each, sixteen for the frequency; see field_text.h): a log holds hundreds of
// thousands of them.
struct QSO {
  std::optional<model::Date> Date;
  std::optional<model::Date> DateOff;
  std::optional<TimeOfDay> TimeOn;
  std::optional<TimeOfDay> TimeOff;
  FieldText Call;
  FieldText Name;
  FieldText QTH;
  FieldText State;
  FieldText Country;
  int DXCC = 0;
  RowID Row;  // in the four bytes after DXCC: the record keeps its size
  FieldText VELT;
  FieldText VELTPre;  // carried, always empty
  FieldText VELTSuf;  // carried, always empty
  WideFieldText Freq;  // MHz with six decimals, or empty
  FieldText Band;     // lower-case band name, or empty
  FieldText Mode;
  FieldText KeyType;
  FieldText RSTSent;
  FieldText RSTRcvd;
  double TXPower = 0;
  bool HasTXPower = false;
  double RXPower = 0;
  bool HasRXPower = false;
  FieldText QSLSent;
  FieldText QSLRcvd;
  FieldText Grid;
  FieldText MyGrid;
  FieldText Comment;
  FieldText SPC;
  FieldText Operator;
  FieldText StationCallsign;
  FieldText ContestID;
  FieldText VeltEvent;
  AppFieldMap AppFields;  // unmapped ADIF fields by upper-case name
  int OriginalIndex = -1;
  bool IsVELTExchange = false;
  bool Modified = false;

  bool operator==(const QSO&) const = default;
};

// The row id takes the four bytes that DXCC leaves before the next eight-byte text, so giving
// every record one costs no memory: a record is 304 bytes, and a large log holds hundreds of
// thousands of them. A field added, moved or widened shows here first.
static_assert(sizeof(RowID) == 4 && alignof(RowID) == alignof(int));
static_assert(alignof(FieldText) == sizeof(int) + sizeof(RowID), "DXCC and the row id fill one slot");
static_assert(sizeof(QSO) == 304);

}  // namespace velt::model
