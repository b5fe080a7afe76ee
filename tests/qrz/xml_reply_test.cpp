#include "qrz/xml_reply.h"

#include <gtest/gtest.h>

namespace velt::qrz {
namespace {

TEST(QrzXmlReply, MatchesLocalNamesAndExpandsNoDeclaredEntity) {
  // A namespace prefix on every element still reads.
  auto prefixed = ParseXmlReply(
      "<q:QRZDatabase xmlns:q='http://xmldata.qrz.com'><q:Session><q:Key>abc</q:Key><q:SubExp>never</q:SubExp>"
      "</q:Session><q:Callsign><q:call>W1AW</q:call><q:fname>Hiram<q:nick>HP</q:nick></q:fname></q:Callsign>"
      "</q:QRZDatabase>");
  ASSERT_TRUE(prefixed) << prefixed.error();
  EXPECT_EQ(prefixed->Session.Key, "abc");
  EXPECT_EQ(prefixed->Session.SubExp, "never");
  ASSERT_TRUE(prefixed->Callsign);
  EXPECT_EQ(prefixed->Callsign->call, "W1AW");
  EXPECT_EQ(prefixed->Callsign->fname, "Hiram");  // nested elements add nothing

  // A DOCTYPE is not read: its entities stay literal text, XML's own are expanded.
  auto doctype = ParseXmlReply(
      "<!DOCTYPE QRZDatabase [<!ENTITY big \"aaaaaaaaaa\"><!ENTITY xxe SYSTEM \"file:///etc/passwd\">]>"
      "<QRZDatabase><Session><Error>&big;&xxe;&amp;</Error></Session></QRZDatabase>");
  ASSERT_TRUE(doctype) << doctype.error();
  EXPECT_EQ(doctype->Session.Error, "&big;&xxe;&");
  EXPECT_FALSE(doctype->Callsign);

  for (const char* bad : {"", "<QRZDatabase><Session>", "not xml", "<Other/>"})
    EXPECT_FALSE(ParseXmlReply(bad)) << bad;
}

}  // namespace
}  // namespace velt::qrz
