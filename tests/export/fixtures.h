// A small constructed log for the export tests: quotes, commas, semicolons, pipes, line breaks
// and non-ASCII names, given out of chronological order.
#pragma once

#include <vector>

#include "model/qso.h"

namespace velt::exports::testing {

inline std::vector<model::QSO> ConstructedLog() {
  model::QSO a;  // loaded second-to-last, logged at the same second as b
  a.Date = model::Date{2024, 3, 5};
  a.TimeOn = model::TimeOfDay{14 * 3600 + 30 * 60 + 15};
  a.TimeOff = model::TimeOfDay{14 * 3600 + 41 * 60};
  a.Call = "DL1ABC";
  a.Name = "Jürgen \"Jogi\" Müller";
  a.QTH = "Köln, NRW";
  a.Country = "Federal Republic of Germany";
  a.DXCC = 230;
  a.SPC = "DL";
  a.VELT = "1234Tx8";
  a.Freq = "14.045000";
  a.Band = "20m";
  a.Mode = "CW";
  a.KeyType = "SK";
  a.RSTSent = "599";
  a.RSTRcvd = "579";
  a.TXPower = 5;
  a.HasTXPower = true;
  a.RXPower = 0.5;
  a.HasRXPower = true;
  a.QSLSent = "Y";
  a.QSLRcvd = "N";
  a.Grid = "JO30";
  a.MyGrid = "FN31pr";
  a.Comment = "He said \"tnx\"; 73 | cu\r\nagn";
  a.Operator = "K1VLT";
  a.StationCallsign = "K1VLT";
  a.VeltEvent = "VELT-ZAV";
  a.OriginalIndex = 0;

  model::QSO b;  // added after the log was read, same second as a
  b.Date = a.Date;
  b.TimeOn = a.TimeOn;
  b.Call = "W1AW";
  b.Name = "Smith; John";
  b.State = "CT";
  b.Country = "United States of America";
  b.DXCC = 291;
  b.SPC = "CT";
  b.VELT = "567C";
  b.VELTPre = "567";
  b.VELTSuf = "C";
  b.Freq = "7.030000";
  b.Band = "40m";
  b.Mode = "CW";
  b.KeyType = "BUG";
  b.TXPower = 0;
  b.HasTXPower = true;
  b.OriginalIndex = -1;

  model::QSO c;  // no date and no time
  c.Call = "JA1XYZ";
  c.Name = "Hiroshi 山田";
  c.QTH = "Tokyo|Shibuya";
  c.Country = "Japan";
  c.DXCC = 339;
  c.Comment = "line1\nline2";
  c.OriginalIndex = 2;

  model::QSO d;  // the last second of 2023
  d.Date = model::Date{2023, 12, 31};
  d.TimeOn = model::TimeOfDay{86399};
  d.TimeOff = model::TimeOfDay{5};
  d.Call = "F5ABC";
  d.Name = "Zoë, \"La\" Française";
  d.QTH = "Besançon";
  d.Country = "France";
  d.DXCC = 227;
  d.VELT = "T1234";
  d.Freq = "3.550000";
  d.Band = "80m";
  d.Mode = "CW";
  d.RXPower = 100;
  d.HasRXPower = true;
  d.Comment = "cr\ronly";
  d.OriginalIndex = 1;

  return {a, b, c, d};
}

}  // namespace velt::exports::testing
