// The interactive member lookup's answer.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velt::skimmer {

struct LookupResult {
  bool Found = false;
  std::string Query;
  std::string Callsign;
  std::string MemberInfo;
  std::string VELT;  // member number with its level suffix
  std::string Name;
  std::string SPC;
  std::vector<std::string> YouNeed;
  std::vector<std::string> TheyNeed;
  bool IsFriend = false;
  bool IsYou = false;
  bool Inactive = false;
  std::string Notes;
  // Filled by the application.
  std::optional<int> Miles;
  std::optional<int> Bearing;
  std::string Freq;
};

// Keys in field order; "miles", "bearing" and "freq" only when set.
nlohmann::ordered_json ToJSON(const LookupResult& r);

}  // namespace velt::skimmer
