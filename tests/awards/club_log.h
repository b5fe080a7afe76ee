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
