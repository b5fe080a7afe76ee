/*
 * Judges the texts of one entry and turns the verdicts into JSON. ValidateQSOFull gives each field
 * its own result, so one wrong field does not hide another, and it makes two cross-checks: end
 * time against begin time, and band against the frequency's band. The entry is valid only when
 * every field is.
 */
#include "model/validation.h"

#include <nlohmann/json.hpp>

#include "model/fields.h"

namespace velt::model {

namespace {

FieldResult Invalid(std::string message) { return FieldResult{false, std::move(message), ""}; }

}  // namespace

FullValidationResult ValidateQSOFull(std::chrono::system_clock::time_point now, const QSOFieldTexts& in) {
  FullValidationResult out;
  auto& f = out.Fields;

  f["call"] = TrimView(in.Call).empty() ? Invalid("Call sign is required") : FieldResult{};
  f["date"] = ValidDateAt(in.Date, now) ? FieldResult{} : Invalid("Invalid date");

  const bool beginOK = ValidTime(in.TimeOn);
  f["timeOn"] = beginOK ? FieldResult{} : Invalid("Invalid begin time");

  const bool endGiven = !TrimView(in.TimeOff).empty();
  const bool endOK = !endGiven || ValidTime(in.TimeOff);
  f["timeOff"] = endOK ? FieldResult{} : Invalid("Invalid end time");
  // Compared only when both times can be read, and a failure replaces the verdict just stored. A
  // begin of 85800 seconds and an end of 600 are 85200 apart and pass; 36000 and 32400 are 3600
  // apart and fail.
  if (beginOK && endGiven && endOK) {
    const int b = parseTimeToSeconds(in.TimeOn);
    const int e = parseTimeToSeconds(in.TimeOff);
    // An end 12 hours or more before the begin is taken as lying after midnight.
    if (e < b && b - e < 43200) f["timeOff"] = Invalid("End time is before begin time");
  }

  // Stays empty when no frequency was given or it was refused, which turns off the comparison with
  // the band below.
  std::string freqBand;
  if (TrimView(in.Freq).empty()) {
    f["freq"] = FieldResult{};
  } else if (FreqCheck fc = ValidFreq(in.Freq, in.Band); fc.Valid) {
    freqBand = fc.Band;
    f["freq"] = FieldResult{true, "", fc.Band};
  } else {
    f["freq"] = Invalid("Invalid frequency");
  }

  const std::string band = NormalizeBand(in.Band);
  if (!ValidBand(band)) {
    f["band"] = Invalid("Invalid band");
  } else if (!freqBand.empty() && AsciiLower(freqBand) != AsciiLower(band)) {
    f["band"] = Invalid("Band does not match frequency");
  } else {
    f["band"] = FieldResult{};
  }

  // ValidatePower returns the complaint itself; the empty text means the power is accepted.
  const std::string tx = ValidatePower(in.TXPower);
  f["txPower"] = tx.empty() ? FieldResult{} : Invalid("TX " + tx);
  const std::string rx = ValidatePower(in.RXPower);
  f["rxPower"] = rx.empty() ? FieldResult{} : Invalid("RX " + rx);

  f["grid"] = ValidGrid(in.Grid) ? FieldResult{} : Invalid("Invalid grid square format");
  f["rstSent"] = ValidRST(in.RSTSent) ? FieldResult{} : Invalid("Invalid RST");
  f["rstRcvd"] = ValidRST(in.RSTRcvd) ? FieldResult{} : Invalid("Invalid RST");
  f["velt"] = FieldResult{};  // the member number is not checked here
  f["dxcc"] = ValidDXCC(in.DXCC) ? FieldResult{} : Invalid("Invalid DXCC code");

  for (const auto& [key, r] : f) out.Valid = out.Valid && r.Valid;
  return out;
}

void to_json(nlohmann::json& j, const FieldResult& r) {
  j = nlohmann::json::object();
  j["valid"] = r.Valid;
  if (!r.Message.empty()) j["message"] = r.Message;
  if (!r.Band.empty()) j["band"] = r.Band;
}

void to_json(nlohmann::json& j, const FullValidationResult& r) {
  j = nlohmann::json::object();
  j["valid"] = r.Valid;
  // The JSON library picks to_json by argument type, so each entry of the map is written by the
  // overload above.
  j["fields"] = r.Fields;
}

}  // namespace velt::model
