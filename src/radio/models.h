// The table of radios that connect over serial CAT: the protocol each speaks and the settings
// the radio setup window offers and pre-fills for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velt::radio {

// "kenwood", "icom_civ", "yaesu_legacy", "yaesu_mp1", "tentec_eagle", "tentec_pegasus".
using ProtocolID = std::string;
// "none", "odd", "even".
using Parity = std::string;
// "1", "1.5", "2".
using StopBits = std::string;

struct RadioModel {
  std::string Name{};
  std::string Manufacturer{};
  ProtocolID Protocol{};
  int DefaultBaud = 0;
  std::vector<int> BaudRates{};
  std::uint8_t CIVAddr = 0;
  int FreqDigits = 0;  // Kenwood family: digits of a frequency (11, 9 or 8)
  int FreqBytes = 0;   // CI-V: BCD bytes of a frequency (5 or 4)
  radio::Parity Parity{};
  radio::StopBits StopBits{};
  std::string BaudNote{};
  std::string CIVNote{};
  std::string DTRRTSNote{};
  std::string Notes{};
};

// The JSON form keeps the field names as keys.
nlohmann::ordered_json ToJSON(const RadioModel& m);

// Fresh records in the table's order on every call.
std::vector<RadioModel> AllModels();
// The first model whose name equals the given one ignoring case, as a fresh record.
std::optional<RadioModel> FindModel(std::string_view name);

}  // namespace velt::radio
