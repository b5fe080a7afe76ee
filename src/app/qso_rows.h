// The row of one QSO as the windows receive it.
#pragma once

#include <nlohmann/json.hpp>

#include "model/qso.h"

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
};

// The row of a QSO with the given row number; masterIndex is left 0 for the caller.
QSOData qsoToQSOData(const model::QSO& q, int rowNum);

nlohmann::ordered_json ToJSON(const QSOData& d);

}  // namespace velt::app
