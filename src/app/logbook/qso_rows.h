// The row of one QSO as the windows receive it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "model/qso.h"

namespace velt::util {
class JSONWriter;
}

namespace velt::app {

struct QSOData {
  int rowNum = 0;
  int masterIndex = 0;
  std::string date, timeOn, timeOff;
  std::string call, name, freq, band, mode, rstSent, rstRcvd, velt, qth, state, country, spc;
  int dxcc = 0;
  std::string qsl, qslSent, qslRcvd, grid;
  std::optional<double> txPower, rxPower;  // present only when given
  std::string keyType;
  bool modified = false;
  std::string comment;
  std::string contestId, veltEvent, stationCallsign, operatorCall, myGrid;  // left out when empty
  std::uint32_t rowId = 0;  // the row's id in the open log, sent back with a change; left out when 0
};

// A change whose row is no longer in the open log (deleted, or the log replaced).
inline constexpr const char* kRowMoved = "This QSO has moved or changed since the window opened; reopen it";

// The row of a QSO with the given row number; masterIndex is left 0 for the caller.
QSOData qsoToQSOData(const model::QSO& q, int rowNum);

nlohmann::ordered_json ToJSON(const QSOData& d);
// The same row written straight into a reply.
void WriteJSON(util::JSONWriter& w, const QSOData& d);

// Results of the QSO operations as the windows receive them.
struct AddQSOResult {
  bool success = false;
  std::string message;
  std::string warning{};  // left out when empty
  QSOData qso;          // the empty row on failure
  int index = 0;
};
using UpdateQSOResult = AddQSOResult;

// A change that is in the open log but in no file yet: its journal record could not be
// written and the log was not saved.
inline constexpr const char* kAddedNotKept = "QSO added but not kept on disk";
inline constexpr const char* kUpdatedNotKept = "QSO updated but not kept on disk";
inline constexpr const char* kDeletedNotKept = "QSO deleted but not kept on disk";
inline constexpr const char* kRestoredNotKept = "QSO restored to original but not kept on disk";
inline constexpr const char* kRemovedNotKept = "New QSO removed but not kept on disk";
inline std::string notKeptWarning(const std::string& cause) {
  return "The QSO is in the open log but could not be written to disk (" + cause +
         "). It is lost if the program ends before the log is saved: free some disk space, then save the log.";
}
inline std::string editNotKeptWarning(const std::string& cause) {
  return "The edit is in the open log but could not be written to disk (" + cause +
         "). It is undone if the program ends before the log is saved: free some disk space, then save the log.";
}
inline std::string deleteNotKeptWarning(const std::string& cause) {
  return "The QSO is gone from the open log but its deletion could not be written to disk (" + cause +
         "). The QSO comes back if the program ends before the log is saved: free some disk space, then save "
         "the log.";
}

inline std::string revertNotKeptWarning(const std::string& cause) {
  return "The QSO is restored in the open log but its restoring could not be written to disk (" + cause +
         "). The edit comes back if the program ends before the log is saved: free some disk space, then save the "
         "log.";
}
// What was changed in the open log by a tool that changes many QSOs but could not be written to
// disk (cause); empty for an empty cause.
inline std::string toolNotKeptWarning(const std::string& cause) {
  if (cause.empty()) return {};
  return "The changed QSOs are in the open log but could not be written to disk (" + cause +
         "). The changes are undone if the program ends before the log is saved: free some disk space, then save "
         "the log.";
}

// The reply to the QSO count request.
struct GetQSOsResult {
  bool success = true;
  int qsoCount = 0;
};

struct DeleteQSOResult {
  bool success = false;
  std::string message;
  std::string warning{};  // left out when empty
};

struct RevertQSOResult {
  bool success = false;
  std::string message;
  std::string action;  // "deleted", "restored", or empty on failure
  int newIndex = 0;    // left out when 0
  std::string warning{};  // left out when empty
};

nlohmann::ordered_json ToJSON(const AddQSOResult& r);
nlohmann::ordered_json ToJSON(const DeleteQSOResult& r);
nlohmann::ordered_json ToJSON(const RevertQSOResult& r);

}  // namespace velt::app
