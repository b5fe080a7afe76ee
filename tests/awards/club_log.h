// The small club of the KOF and WAS tests: the operator and three members with level dates
// (one in the District of Columbia, one named "Müller"), and a log of eight QSOs.
#pragma once

#include <vector>

#include "fixtures.h"

namespace velt::awards::testing {

// QX1OP  1000  the operator: joined 2005-01-01, Kestrel 2008, Osprey 2010, Tx8 2014
// QX2AA  2001  Anna, NY: joined 2006, Kestrel 2010, Osprey 2012-01-10, Falcon 2016-05-01
// QX3BB  2002  Müller, DC: joined 2006, Kestrel 2012-01-10
// QX4CC  2003  Bob, TX: joined 2009, Kestrel 2015, Osprey 2017-01-01
inline membership::MemberDB ClubRoster() {
  membership::MemberDB db;
  auto op = M("1000", "QX1OP", "Olive", "MA", D(2005, 1, 1));
  op.KestDate = D(2008, 1, 1);
  op.OsprDate = D(2010, 1, 1);
  op.Tx8Date = D(2014, 1, 1);
  db.Add(op);
  auto a = M("2001", "QX2AA", "Anna", "NY", D(2006, 1, 1));
  a.KestDate = D(2010, 1, 1);
  a.OsprDate = D(2012, 1, 10);
  a.FalDate = D(2016, 5, 1);
  db.Add(a);
  auto b = M("2002", "QX3BB", "Müller", "DC", D(2006, 1, 1));
  b.KestDate = D(2012, 1, 10);
  db.Add(b);
  auto c = M("2003", "QX4CC", "Bob", "TX", D(2009, 1, 1));
  c.KestDate = D(2015, 1, 1);
  c.OsprDate = D(2017, 1, 1);
  db.Add(c);
  return db;
}

inline std::vector<model::QSO> ClubLog() {
  std::vector<model::QSO> log = {
      Q("2011-05-01", "120000", "QX2AA", "2001", "20m"),
      Q("2012-01-09", "130000", "QX3BB", "2002", "40m"),  // the day before Müller's Kestrel date
      Q("2012-01-10", "143000", "QX3BB", "2002", "40m"),
      Q("2016-06-01", "091500", "QX2AA", "2001", "20m"),
      Q("2017-03-03", "180000", "QX4CC", "2003", "80m"),
      Q("2018-01-01", "100000", "QX4CC", "2003", "20m", "SSB"),
      Q("2005-06-01", "100000", "QX4CC", "2003", "20m"),  // before Bob joined
      Q("2019-01-01", "100000", "QX1OP", "1000", "20m"),  // the operator's own number
  };
  log[3].Name = "Anna";
  log[4].Name = "Bob";
  log[4].State = "TX";
  NumberLog(log);
  return log;
}

}  // namespace velt::awards::testing

namespace velt::awards::testing {

// The DX, Prefix and QRP tests' club: the operator (USA, 291) and six members.
//   W1AA 5000 Al (291)   W1BBB 12000 Bo (291)   K2CC 700 Cy (291)
//   G4DDD 2100 Dee (223)   DL1EEE 2200 Jürgen (230)   VE3FFF 2300 Fay (1)
inline membership::MemberDB WorldRoster() {
  membership::MemberDB db;
  auto add = [&](std::string nr, std::string call, std::string name, std::string spc, std::string dx) {
    auto m = M(std::move(nr), std::move(call), std::move(name), std::move(spc), D(2000, 1, 1));
    m.DXCode = std::move(dx);
    db.Add(m);
  };
  add("1000", "QX1OP", "Olive", "MA", "291");
  add("5000", "W1AA", "Al", "MA", "291");
  add("12000", "W1BBB", "Bo", "MA", "291");
  add("700", "K2CC", "Cy", "NY", "291");
  add("2100", "G4DDD", "Dee", "", "223");
  add("2200", "DL1EEE", "J\xc3\xbcrgen", "", "230");
  add("2300", "VE3FFF", "Fay", "ON", "1");
  return db;
}

inline model::QSO WithDXCC(model::QSO q, int dxcc) {
  q.DXCC = dxcc;
  return q;
}

inline std::vector<model::QSO> DXLog() {
  std::vector<model::QSO> log = {
      WithDXCC(Q("2009-06-13", "", "G4DDD", "2100", "20m"), 223),  // before both awards
      WithDXCC(Q("2009-06-14", "", "G4DDD", "2100", "20m"), 223),  // DXQ only
      WithDXCC(Q("2010-03-01", "", "DL1EEE", "2200", "40m"), 0),   // the member's DX code
      WithDXCC(Q("2011-01-01", "", "VE3FFF", "2300", "20m"), 1),
      WithDXCC(Q("2012-01-01", "", "W1AA", "5000", "20m"), 291),   // own entity: DXC only
      WithDXCC(Q("2015-05-01", "", "G4DDD", "2100", "2m"), 223),   // outside the award bands
      WithDXCC(Q("2013-01-01", "", "G4DDD", "2100", "20m"), 223),  // earlier date, later in the log
  };
  NumberLog(log);
  return log;
}

inline std::vector<model::QSO> PrefixLog() {
  std::vector<model::QSO> log = {
      Q("2012-12-31", "100000", "W1BBB", "12000", "20m"),  // before the award
      Q("2013-01-01", "100000", "W1AA", "5000", "20m"),
      Q("2013-02-01", "100000", "VE3/W1BBB", "12000", "40m"),
      Q("2013-03-01", "100000", "K2CC/P", "700", "20m"),
      Q("2013-04-01", "100000", "W1AA", "5000", "40m"),
  };
  NumberLog(log);
  return log;
}

inline model::QSO WithPower(model::QSO q, double tx, double rx) {
  q.TXPower = tx;
  q.HasTXPower = tx != 0;
  q.RXPower = rx;
  q.HasRXPower = rx != 0;
  return q;
}

inline std::vector<model::QSO> QRPLog() {
  std::vector<model::QSO> log = {
      WithPower(Q("2020-01-01", "091530", "W1AA", "5000", "20m"), 5, 0),
      WithPower(Q("2020-01-02", "120000", "W1BBB", "12000", "160m"), 0.5, 5),
      WithPower(Q("2020-01-03", "080000", "K2CC", "700", "2m"), 1, 1),
      WithPower(Q("2020-01-04", "070000", "W1AA", "5000", "20m"), 2, 2),
      WithPower(Q("2020-01-05", "070000", "W1AA", "5000", "40m"), 5.1, 1),
      WithPower(Q("2020-01-06", "", "DL1EEE", "2200", "10m"), 5, 5),
  };
  NumberLog(log);
  return log;
}

}  // namespace velt::awards::testing

namespace velt::awards::testing {

// The Tamarack tests' club: the operator and four Canadian members.
//   VE3FFF 2300 Fay (ON)   VO1GG 2400 Gus (no SPC)   VE7HH 2500 Hal (BC)   VE8II 2600 Ida (NU)
inline membership::MemberDB CanadaRoster() {
  membership::MemberDB db;
  db.Add(M("1000", "QX1OP", "Olive", "MA", D(2000, 1, 1)));
  db.Add(M("2300", "VE3FFF", "Fay", "ON", D(2000, 1, 1)));
  db.Add(M("2400", "VO1GG", "Gus", "", D(2000, 1, 1)));
  db.Add(M("2500", "VE7HH", "Hal", "BC", D(2000, 1, 1)));
  db.Add(M("2600", "VE8II", "Ida", "NU", D(2000, 1, 1)));
  return db;
}

inline model::QSO WithState(model::QSO q, std::string state) {
  q.State = std::move(state);
  return q;
}

inline std::vector<model::QSO> TamarackLog() {
  std::vector<model::QSO> log = {
      WithState(Q("2009-08-31", "", "VE3FFF", "2300", "20m"), "ON"),  // before the award
      WithState(Q("2009-09-01", "", "VE3FFF", "2300", "20m"), "ON"),
      Q("2013-12-31", "", "VE8II", "2600", "20m"),  // Nunavut counts from 2014
      Q("2014-01-01", "", "VE8II", "2600", "40m"),
      Q("2015-01-01", "", "VO1GG", "2400", "20m"),
      Q("2015-02-01", "", "VE7HH", "2500", "60m"),  // not a Tamarack band
      Q("2015-03-01", "", "VE7HH", "2500", "20m"),  // BC from the roster
      WithState(Q("2016-01-01", "", "VE3FFF", "2300", "40m"), "ON"),
  };
  NumberLog(log);
  return log;
}

inline model::QSO WithKey(model::QSO q, std::string key) {
  q.KeyType = std::move(key);
  return q;
}

inline std::vector<model::QSO> QVRLog() {
  std::vector<model::QSO> log = {
      WithKey(Q("2018-11-09", "", "W1AA", "5000", "20m"), "SK"),  // before the award
      WithKey(Q("2018-11-10", "", "W1AA", "5000", "20m"), "sk "),
      WithKey(Q("2019-01-05", "", "W1BBB", "12000", "20m"), "SK"),
      WithKey(Q("2019-01-02", "", "W1BBB", "12000", "20m"), "SK"),  // earlier, later in the log
      WithKey(Q("2019-02-01", "", "K2CC", "700", "20m"), "BUG"),
      WithKey(Q("2019-03-01", "", "VE3FFF", "2300", "20m"), "SS"),
      WithKey(Q("2019-04-01", "", "DL1EEE/P", "2200", "20m"), "BUG"),  // the roster call is shown
      WithKey(Q("2019-05-01", "", "DL1EEE", "2200", "20m"), "SK"),
  };
  NumberLog(log);
  return log;
}

}  // namespace velt::awards::testing
