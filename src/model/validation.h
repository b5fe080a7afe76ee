// The verdict on every field of a QSO as typed in an entry window.
#pragma once

#include <chrono>
#include <map>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace velt::model {

// The verdict on one field. JSON: "valid", and "message" / "band" only when not empty.
struct FieldResult {
  bool Valid = true;
  std::string Message;
  std::string Band;  // only for "freq": the band the frequency lies in
};

// The verdict on a whole entry: "valid" and "fields", exactly the 13 field keys.
struct FullValidationResult {
  bool Valid = true;
  std::map<std::string, FieldResult> Fields;
};

// The 13 texts of an entry, as typed.
struct QSOFieldTexts {
  std::string Call;
  std::string Date;
  std::string TimeOn;
  std::string TimeOff;
  std::string Freq;
  std::string Band;
  std::string TXPower;
  std::string RXPower;
  std::string Grid;
  std::string RSTSent;
  std::string RSTRcvd;
  std::string VELT;
  std::string DXCC;
};

// Checks every field; never fails. now is the application clock's current instant.
FullValidationResult ValidateQSOFull(std::chrono::system_clock::time_point now, const QSOFieldTexts& in);

void to_json(nlohmann::json& j, const FieldResult& r);
void to_json(nlohmann::json& j, const FullValidationResult& r);

}  // namespace velt::model
