// Logs shared by the ADIF tests.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "model/qso.h"

namespace velt::adif::testing {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces the 14 digits of CREATED_TIMESTAMP so two writes can be compared.
inline std::string WithoutTimestamp(std::string text) {
  const std::string tag = "<CREATED_TIMESTAMP:14>";
  if (auto p = text.find(tag); p != std::string::npos) text.replace(p + tag.size(), 14, "YYYYMMDDHHMMSS");
  return text;
}

// A log as the program holds it after reading a file: every derived field already filled, so
// writing it, reading it back and writing again gives the same text.
inline model::LogFile SampleLog() {
  model::LogFile log;
  log.SprintAddlBonusPoints = 5;
  log.SprintBonusStation = "W1VLT";
  log.StationCallsign = "K1ABC";
  log.OperatorCall = "K1ABC";
  log.TeamLog = true;

  model::QSO a;
  a.Date = model::Date{2024, 1, 31};
  a.DateOff = model::Date{2024, 2, 1};
  a.TimeOn = model::TimeOfDay{23 * 3600 + 50 * 60};
  a.TimeOff = model::TimeOfDay{10 * 60};
  a.Call = "DL1XYZ";
  a.Name = "Jürgen";  // 6 characters, 7 bytes
  a.QTH = "Köln";
  a.Country = "Federal Republic of Germany";
  a.DXCC = 230;
  a.VELT = "1234T";
  a.Freq = "14.050000";
  a.Band = "20m";
  a.Mode = "CW";
  a.KeyType = "SK";
  a.RSTSent = "599";
  a.RSTRcvd = "579";
  a.TXPower = 5.5;
  a.HasTXPower = true;
  a.RXPower = 100;
  a.HasRXPower = true;
  a.QSLSent = "Y";
  a.QSLRcvd = "N";
  a.Grid = "JO30";
  a.MyGrid = "FN31pr";
  a.Comment = "tnx <EOR> fer QSO\r\nsee you";
  a.SPC = "Federal Republic of Germany";
  a.Operator = "K1ABC";
  a.StationCallsign = "K1ABC";
  a.VeltEvent = "VELT-ZAV";
  a.AppFields = {{"AWARD", "WAS"}, {"SIG", "POTA"}, {"SIG_INFO", "K-0001"}, {"ZZ_LAST", "z"}};
  a.IsVELTExchange = true;

  model::QSO b;
  b.Date = model::Date{2024, 2, 29};
  b.TimeOn = model::TimeOfDay{0};
  b.Call = "W1AW";
  b.State = "CT";
  b.SPC = "CT";
  b.ContestID = "ARRL-DX-CW";
  b.VeltEvent = "VELT-MIV";
  b.TXPower = 0;
  b.HasTXPower = true;
  b.AppFields = {{"APP_VELTLOGGER_TEAMQSOID", "t-42"}, {"MY_CITY", "Boston"}};
  b.IsVELTExchange = true;

  log.QSOs = {a, b};
  return log;
}

}  // namespace velt::adif::testing
