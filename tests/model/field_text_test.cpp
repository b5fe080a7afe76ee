/*
 * Checks two containers used for record fields against their standard counterparts. Each text in
 * kTexts goes through both text widths and must behave like a std::string in content, order and
 * concatenation, whether it is held in place or in a separate block. The map test compares
 * AppFieldMap with std::map, from never written through copied to cleared.
 */
#include "model/field_text.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "model/qso_record.h"

namespace velt::model {
namespace {

// Texts on both sides of each in-place limit (7 and 15 bytes), with bytes a C string would cut
// short.
const std::vector<std::string> kTexts = {"",
                                         "C",
                                         "20m",
                                         "QX1VL/P",
                                         "VE3/K1ABC",
                                         "14.050000",
                                         "Jürgen",
                                         std::string("a\0b", 3),
                                         std::string(7, '\0'),
                                         "VE3/K1ABC/MM/QR",
                                         "VE3/K1ABC/MM/QRP",
                                         std::string(300, 'x')};

// Instantiated once per width, so each check runs against that type's own kInPlace limit.
template <class Text>
class FieldTextTest : public ::testing::Test {};
using Widths = ::testing::Types<FieldText, WideFieldText>;
TYPED_TEST_SUITE(FieldTextTest, Widths);

TYPED_TEST(FieldTextTest, HoldsEveryTextAsGiven) {
  using Text = TypeParam;
  for (const std::string& s : kTexts) {
    SCOPED_TRACE(s.size());
    Text t(s);
    EXPECT_EQ(t.view(), s);
    EXPECT_EQ(t.size(), s.size());
    EXPECT_EQ(t.empty(), s.empty());
    // A text of exactly kInPlace bytes still fits in the object; one byte more needs a block.
    EXPECT_EQ(t.block() == nullptr, s.size() <= Text::kInPlace);

    Text copy = t;
    EXPECT_EQ(copy, t);
    Text moved = std::move(copy);
    EXPECT_EQ(moved.view(), s);
    EXPECT_TRUE(copy.empty());  // a moved-from text is empty

    // A text assigned a part of itself, and each text assigned over each other.
    Text self(s);
    // The view points into the text's own storage, so assignment must not overwrite or free those
    // bytes before it has read them.
    self = self.view().substr(s.empty() ? 0 : 1);
    EXPECT_EQ(self.view(), std::string_view(s).substr(s.empty() ? 0 : 1));
    for (const std::string& other : kTexts) {
      // The pairs cover each change of storage: in place to block, block to in place, and each to
      // its own kind.
      Text u(s);
      u = other;
      EXPECT_EQ(u.view(), other);
      // The order must be that of string_view, including for texts with zero bytes inside.
      EXPECT_EQ((Text(s) <=> Text(other)), (std::string_view(s) <=> std::string_view(other)));
    }
    EXPECT_EQ(t + "!", s + "!");
    EXPECT_EQ(t.str(), s);
  }
}

TEST(AppFieldMap, EmptyUntilWrittenAndComparedByContent) {
  AppFieldMap m;
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(m.find("SIG"), m.end());
  // An unwritten map must still give usable iterators, so that loops and failed lookups need no
  // special case.
  EXPECT_EQ(m.begin(), m.end());
  EXPECT_EQ(m.erase("SIG"), 0u);
  // as_const selects the const overload, which cannot insert the missing key and has to throw.
  EXPECT_THROW((void)std::as_const(m).at("SIG"), std::out_of_range);

  m["SIG"] = "POTA";
  m.insert_or_assign("AWARD", "WAS");
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(m.at("SIG"), "POTA");
  // SIG was written first, yet the map equals one listing AWARD first: the order of writing does
  // not matter.
  EXPECT_EQ(m, (std::map<std::string, std::string>{{"AWARD", "WAS"}, {"SIG", "POTA"}}));

  AppFieldMap copy = m;
  copy.erase("AWARD");
  EXPECT_NE(copy, m);
  // Erasing from the copy leaves the source at two entries, so the two share no changes.
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(copy, (std::map<std::string, std::string>{{"SIG", "POTA"}}));

  copy.clear();
  EXPECT_TRUE(copy.empty());
  // A cleared map equals one that was never written.
  EXPECT_EQ(copy, AppFieldMap{});
}

}  // namespace
}  // namespace velt::model
