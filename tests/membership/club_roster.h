// A hand-made roster of twenty members for the search, look-up, previous-QSO and member-number
// tests: past calls, Silent Keys with released calls, a shared other call, territories, DX
// members, level dates and the level forms 1234Tx8 and Tx5.
#pragma once

#include <string>

#include "membership/member_db.h"
#include "model/qso.h"

namespace velt::testing {

// Parsed once, on the first call, and then shared by every test in the program. It is const
// because tests rely on the exact rows: changing a date, number or call can break expectations
// elsewhere. Some rows work as pairs: 2000 and 2001 both list QX9XX, and 300 lists QN5NN, the
// primary call of 2006, so neither call points to a single member. Other rows hold edge values:
// 2005 has no SPC and DX code 0, the code of 2010 ends in a letter, and the number 12348 starts
// with 1234.
inline const membership::MemberDB& ClubRoster() {
  // VELT|Call|Name|QTH|SPC|Other|Nr|DX|Join|Kest|Ospr|Tx8|Fal|Entity|Status|Last
  static const membership::MemberDB db = *membership::ParseRoster(
      "VELTNR|CALL|NAME|QTH|SPC|OTHER|NR|DX|JOIN|KEST|OSPR|TX8|FAL|ENTITY|STATUS|LAST\n"
      "1001C|QA1AA|Bob|Seattle|WA|QA1OLD|1001|291|2015-03-05|2019-01-01||||United States||Smith\n"
      "1234T|QB2BB|Alice|Seattle|WA|QB2OLD, QB2X|1234|291|2018-01-01|2019-01-01|2021-01-01|||United States||Jones\n"
      "1500S|QC3CC|Carl|Spokane|WA||1500|291|2009-01-01|2010-01-01|2012-01-01||2014-06-01|United States||Wright\n"
      "1600Tx8|QD4DD|Dora|Toronto|ON||1600|1|2016-01-01|2016-06-01|2017-05-01|2020-01-01||Canada||Lee\n"
      "1700Tx5|QE5EE|Ed|Ottawa|ON||1700|1|2016-01-01|2016-06-01|2017-05-01|||Canada||Moss\n"
      "100|QF6FF/SK|Frank|Boise|ID|QF6FF|100|291|1999-01-01|2001-01-01||||United States|SK|Hart\n"
      "2000|QG7GG|Gina|Seattle|WA|QX9XX|2000|291|2020-01-01|||||United States||Ray\n"
      "2001C|QH8HH|Hank|Tacoma|WA|QX9XX|2001|291|2020-01-01|2021-03-01||||United States||Cole\n"
      "2002|QJ1JJ|Ian|London|G||2002|223|2020-01-01|||||England||Price\n"
      "2003C|QK2KK|Kim|San Juan|PR||2003|202|2020-01-01|2020-02-01||||Puerto Rico||Diaz\n"
      "2004|QL3LL|Lena|München|NONE||2004|230|2020-01-01|||||Germany||Groß\n"
      "2005|QM4MM|Mo|Nowhere|||2005|0|2020-01-01|||||||Nobody\n"
      "2006|QN5NN|Ned|Austin|TX||2006|291|2020-01-01|||||United States|IA|Pope\n"
      "300|QP6PP/SK|Pia|Dallas|TX|QP6PP, QN5NN|300|291|1990-01-01|||||United States|SK|Quinn\n"
      "2007|QA9ZZ|Zed|St. Louis|MO||2007|291|2021-01-01|||||United States||Young\n"
      "2008T|QR7RR|Rita|Köln|NRW||2008|230|2010-01-01|2011-01-01|2012-01-01|||Germany||Jürgens\n"
      "12348|QS8SS|Sam|Reno|NV||12348|291|2022-01-01|||||United States||Stone\n"
      "2009|QT9TT|Tess|Halifax|NS||2009|1|2022-01-01|||||Canada||T\n"
      "2010|QU1UU|Uma|Mystery|QC||2010|0291A|2022-01-01|||||||Vance\n"
      "2011C|QV2VV|Val|Ponce|PR|QV2VV/P|2011|202|2022-01-01|2022-06-01||||Puerto Rico||West\n");
  return db;
}

// Shortens dates in test tables. The order is year, month, day, and the values are not checked, so
// D(2021, 2, 30) would be stored as given.
inline model::Date D(int y, int m, int d) { return model::Date{y, m, d}; }

}  // namespace velt::testing
