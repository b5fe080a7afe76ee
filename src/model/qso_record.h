// One contact of the logbook and the date and time types it carries.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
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

// One logged contact. Plain data: every operation lives elsewhere. Its texts are FieldTexts
// (eight bytes each, see field_text.h): a log holds hundreds of thousands of them.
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
  FieldText VELT;
  FieldText VELTPre;  // carried, always empty
  FieldText VELTSuf;  // carried, always empty
  FieldText Freq;     // MHz with six decimals, or empty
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
  std::map<std::string, std::string> AppFields;  // unmapped ADIF fields by upper-case name
  int OriginalIndex = -1;
  bool IsVELTExchange = false;
  bool Modified = false;

  bool operator==(const QSO&) const = default;
};

}  // namespace velt::model
