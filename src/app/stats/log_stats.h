// The statistics the windows show about the open log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velt::app {

struct LogStats {
  int QSOCount = 0;
  int SPCCount = 0;
  int CsLogged = 0;
  int TsLogged = 0;
  int SsLogged = 0;
  int UniqueMembers = 0;
  // Scores add settings and a log field the user types: 64 bits, so no sum overflows.
  std::int64_t RawScore = 0;
  std::int64_t KOFBonus = 0;
  std::int64_t SprintBonus = 0;
  std::int64_t SprintScore = 0;
  bool IsSprintLog = false;
  std::string SprintName;
  int VauntCount = 0;
  std::string VauntLabel;
};

struct SPCListResult {
  std::optional<std::vector<std::string>> US, CA, DX;  // null when empty
  int DXTotal = 0;
  std::string SprintScope;
};

struct BandStats {
  std::string Band;
  int QSOCount = 0;
  int CsLogged = 0;
  int TsLogged = 0;
  int SsLogged = 0;
  int SPCCount = 0;
};

struct QSOStats {
  int QSOCount = 0;
  int UniqueMembers = 0;
  int CsLogged = 0;
  int TsLogged = 0;
  int SsLogged = 0;
  int SPCCount = 0;
  int NonMemberQSOs = 0;
  int DXCCCount = 0;
  int ContinentCount = 0;
  std::string FirstQSODate, LastQSODate, SprintScope;
  int KeyTypeSK = 0;
  int KeyTypeBUG = 0;
  int KeyTypeSS = 0;
  int KeyTypeBlank = 0;
  std::vector<BandStats> PerBand;
};

// The bands of the per-band table, in order.
inline constexpr const char* kStatsBands[] = {"160m", "80m", "60m", "40m", "30m", "20m",
                                              "17m",  "15m", "12m", "10m", "6m"};

nlohmann::ordered_json ToJSON(const LogStats& s);
nlohmann::ordered_json ToJSON(const SPCListResult& s);
nlohmann::ordered_json ToJSON(const QSOStats& s);

// The two files of the counts diagnostic, written into the working folder.
inline constexpr const char* kCountsCSVName = "veltlogger-counts-detail.csv";
inline constexpr const char* kCountsTXTName = "veltlogger-counts-summary.txt";

}  // namespace velt::app
