// What the entry and edit windows send for one QSO, its cleaning and
// validation, and how it is written onto a QSO record.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/qso.h"

namespace velt::app {

// The JSON body of a new QSO; absent keys stay empty.
struct AddQSOInput {
  std::string Date;
  std::string TimeOn;
  std::string TimeOff;
  std::string Call;
  std::string Name;
  std::string Freq;
  std::string Band;
  std::string Mode;
  std::string RSTSent;
  std::string RSTRcvd;
  std::string VELT;
  std::string QTH;
  std::string State;
  std::string SPC;
  std::string Country;
  std::string DXCC;
  std::string Grid;
  std::string TXPower;
  std::string RXPower;
  std::string KeyType;
  std::string QSLSent;
  std::string QSLRcvd;
  std::string Comment;
  std::string ContestID;
  bool ConfirmSelfQSO = false;
};

// The JSON body of an edit: the add keys at the same level plus these.
struct UpdateQSOInput : AddQSOInput {
  int Index = 0;
  std::uint32_t RowID = 0;  // the row the window shows (QSOData's rowId); 0: the row at Index
  bool DeferSort = false;
  std::optional<std::string> StationCallsign;  // absent or null: unchanged
  std::optional<std::string> Operator;
  std::optional<std::string> MyGrid;
};

void from_json(const nlohmann::json& j, AddQSOInput& in);
void from_json(const nlohmann::json& j, UpdateQSOInput& in);

// The values validation reads out of the input.
struct ParsedQSO {
  std::optional<model::Date> Date;
  std::optional<model::Date> DateOff;
  std::optional<model::TimeOfDay> TimeOn;
  std::optional<model::TimeOfDay> TimeOff;
  double TXPower = 0;
  bool HasTXPower = false;
  double RXPower = 0;
  bool HasRXPower = false;
  int DXCC = 0;
  std::string Freq;
  std::string Band;
  std::string State;
};

// The fields of an edit that came back exactly as the windows were shown them (the texts of the
// QSO's row). Such a field keeps its stored value and is not checked again: an edit changes only
// what the user changed and never derives a field from one that was left alone.
struct UnchangedFields {
  bool dateTime = false;  // date, start and end time (and with them the end date)
  bool call = false, name = false, qth = false, country = false, comment = false;
  bool freq = false, band = false, mode = false, state = false, spc = false, velt = false;
  bool dxcc = false, txPower = false, rxPower = false, event = false;
  bool stationCallsign = false, operatorCall = false, myGrid = false;
  bool rstSent = false, rstRcvd = false, grid = false, keyType = false, qslSent = false, qslRcvd = false;
};

// Compares the edit as sent (before cleaning) with the row of the QSO it edits. A text that
// comes back as the windows were shown it (bytes that are not UTF-8 shown as U+FFFD) is unchanged.
UnchangedFields unchangedFields(const UpdateQSOInput& sent, const model::QSO& row);

// Validation outcome: error empty when the input is valid; warning only for a self-QSO.
struct QSOValidation {
  ParsedQSO parsed;
  std::string error;
  std::string warning;
};

inline constexpr const char* kSelfQSOWarning =
    "QSO with your own callsign - this will not count for awards. Save anyway?";

// Folds accents in name and QTH, and turns country and comment into ASCII.
void sanitizeQSOTextFields(AddQSOInput& in);

// Validation given the own callsign test (true when the call is the operator's own); fields
// marked unchanged are not checked.
QSOValidation validateQSOInput(const AddQSOInput& in, const std::function<bool(const std::string&)>& isSelf,
                               const UnchangedFields& unchanged = {});

// "HH:MM:SS" or "HH:MM": hours in one or two digits, minutes and seconds in two.
std::optional<model::TimeOfDay> parseEntryTime(std::string_view s);

// Writes the input onto the record (add and edit); logged-as fields, copies,
// flags and extra fields stay as they are.
void applyQSOInput(model::QSO& q, const AddQSOInput& in, const ParsedQSO& p);
// The station, operator and own-locator overrides of an edit.
void applyLoggedAsInput(model::QSO& q, const UpdateQSOInput& in);
// Puts back the stored values of the unchanged fields after an edit was applied.
void keepUnchangedFields(model::QSO& q, const model::QSO& before, const UnchangedFields& unchanged);

// Call statistics over a list of QSOs (the log loader uses these).
std::string dominantQSOCall(model::QSORange qsos,
                            const std::function<std::string_view(const model::QSO&)>& pick);
std::vector<std::string> qsoStationCalls(model::QSORange qsos);
struct StationCallForLoad {
  std::string call;
  bool derived = false;
};
StationCallForLoad logStationCallForLoad(const model::LogFile& log);

// Orders texts by their integer value; non-numbers count as 0.
void sortNumericStrings(std::vector<std::string>& v);

}  // namespace velt::app
