// One contact of the logbook and the date and time types it carries.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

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

// One logged contact. Plain data: every operation lives elsewhere.
struct QSO {
  std::optional<model::Date> Date;
  std::optional<model::Date> DateOff;
  std::optional<TimeOfDay> TimeOn;
  std::optional<TimeOfDay> TimeOff;
  std::string Call;
  std::string Name;
  std::string QTH;
  std::string State;
  std::string Country;
  int DXCC = 0;
  std::string VELT;
  std::string VELTPre;  // carried, always empty
  std::string VELTSuf;  // carried, always empty
  std::string Freq;     // MHz with six decimals, or empty
  std::string Band;     // lower-case band name, or empty
  std::string Mode;
  std::string KeyType;
  std::string RSTSent;
  std::string RSTRcvd;
  double TXPower = 0;
  bool HasTXPower = false;
  double RXPower = 0;
  bool HasRXPower = false;
  std::string QSLSent;
  std::string QSLRcvd;
  std::string Grid;
  std::string MyGrid;
  std::string Comment;
  std::string SPC;
  std::string Operator;
  std::string StationCallsign;
  std::string ContestID;
  std::string VeltEvent;
  std::map<std::string, std::string> AppFields;  // unmapped ADIF fields by upper-case name
  int OriginalIndex = -1;
  bool IsVELTExchange = false;
  bool Modified = false;

  bool operator==(const QSO&) const = default;
};

}  // namespace velt::model
