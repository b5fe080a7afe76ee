// The operator's identity: the settings' applicant fields, completed from the roster when the
// call is a member's (GET /api/operator, the award applications).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace velt::app {

class Roster;
class Settings;

struct OperatorInfoResult {
  bool success = false;
  std::string message;
  std::string callsign, firstName, lastName, veltNr, qth, spc, dxCode;
  int dxcc = 0;
  std::string joinedDate, kestrelDate, ospreyDate, tx8Date, falconDate;
};
nlohmann::ordered_json ToJSON(const OperatorInfoResult& r);
// The operator's identity from the settings, completed from the roster when the call is a member's.
OperatorInfoResult GetOperatorInfo(const Settings& settings, const Roster& roster);

}  // namespace velt::app
