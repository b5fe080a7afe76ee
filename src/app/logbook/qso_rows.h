// The row of one QSO as the windows receive it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "model/kept.h"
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
  std::string warning{};  // the validation's question (a self-QSO); left out when empty
  QSOData qso;          // the empty row on failure
  int index = 0;
  model::Kept kept{};     // what keeps the change on disk (WriteKept)
};
using UpdateQSOResult = AddQSOResult;

// The reply to the QSO count request.
struct GetQSOsResult {
  bool success = true;
  int qsoCount = 0;
};

struct DeleteQSOResult {
  bool success = false;
  std::string message;
  model::Kept kept{};
};

struct RevertQSOResult {
  bool success = false;
  std::string message;
  std::string action;  // "deleted", "restored", or empty on failure
  int newIndex = 0;    // left out when 0
  model::Kept kept{};
};

nlohmann::ordered_json ToJSON(const AddQSOResult& r);
nlohmann::ordered_json ToJSON(const DeleteQSOResult& r);
nlohmann::ordered_json ToJSON(const RevertQSOResult& r);

}  // namespace velt::app
