/*
 * Checks that a new log starts empty and unmodified, and that copied contacts equal their source.
 */
#include <gtest/gtest.h>

#include "model/qso.h"

namespace velt::model {
namespace {

TEST(QSORecords, NewLogFileIsEmpty) {
  LogFile lf = NewLogFile();
  EXPECT_TRUE(lf.FilePath.empty());
  EXPECT_TRUE(lf.QSOs.empty());
  EXPECT_FALSE(lf.Modified);
  EXPECT_FALSE(lf.TeamLog);
}

TEST(QSORecords, CopyKeepsAppFields) {
  QSO q;
  q.Call = "K1ABC";
  q.AppFields["APP_OTHER_X"] = "1";
  QSO copy = q;
  EXPECT_EQ(copy, q);
  // Nothing set this index, so the copy shows the default.
  EXPECT_EQ(copy.OriginalIndex, -1);
}

}  // namespace
}  // namespace velt::model
