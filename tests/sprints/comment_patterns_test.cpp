// The comment matchers against RE2 running the regular expressions they stand for: every text of
// a small alphabet up to four bytes long, and random longer ones.
#include <gtest/gtest.h>

#include <random>

#include <re2/re2.h>

#include "sprints/comment_patterns.h"

namespace velt::sprints {
namespace {

using re2::RE2;

// Latin-1 makes RE2 treat each byte as one character. The test texts contain the byte 0xff, which
// is not valid UTF-8 and would otherwise not be matched as a plain byte.
std::unique_ptr<RE2> Oracle(const std::string& pattern) {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  auto re = std::make_unique<RE2>(pattern, o);
  EXPECT_TRUE(re->ok()) << pattern;
  return re;
}

std::string Quote(std::string_view s) { return RE2::QuoteMeta(re2::StringPiece(s.data(), s.size())); }

// "pos:len" of the leftmost match, or "-".
std::string Where(std::string_view text, std::optional<std::string_view> m) {
  // Compares place and length, not the matched words, so finding the right word at a later spot
  // still counts as a difference. The subtraction needs m to point into text.
  return m ? std::to_string(m->data() - text.data()) + ":" + std::to_string(m->size()) : "-";
}

std::string Where(std::string_view text, const RE2& re) {
  re2::StringPiece m;
  if (!re.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED, &m, 1)) return "-";
  return std::to_string(m.data() - text.data()) + ":" + std::to_string(m.size());
}

// For a pattern with two alternatives, each with its own group. The group that took no part has a
// null data pointer, which picks the other. At most four digits are captured, so stoi cannot
// overflow, and -1 can stand for no match.
int Number(std::string_view text, const RE2& re) {
  re2::StringPiece a, b;
  if (!RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re, &a, &b)) return -1;
  const re2::StringPiece d = a.data() ? a : b;
  return std::stoi(std::string(d.data(), d.size()));
}

// A slash directly after a digit does not count, so 9/8 gives -1, while x/8 gives 8. Of a longer
// run only the first four digits are taken: /12345 gives 1234.
int Number(std::string_view text) {
  re2::StringPiece a;
  static const auto re = Oracle(R"((?:^|[^0-9])/\s*(\d{1,4}))");
  if (!RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *re, &a)) return -1;
  return std::stoi(std::string(a.data(), a.size()));
}

std::vector<std::string> Texts() {
  const std::string alphabet = "/ \tbDug12yrs_\xff";
  std::vector<std::string> out = {""};
  for (size_t from = 0, len = 1; len <= 4; ++len) {
    // The end is read before the loop appends, so a pass extends only the texts of the previous
    // length. With 14 bytes in the alphabet, the passes add 14, 196, 2744 and 38416 texts to the
    // empty one.
    const size_t to = out.size();
    for (size_t i = from; i < to; ++i)
      for (char c : alphabet) out.push_back(out[i] + c);
    from = to;
  }
  // Random longer texts, also over a few bytes only so that runs of digits and keywords meet.
  std::mt19937 rng(26);
  for (const std::string& bytes : {alphabet, std::string("12 yrs/")}) {
    for (int i = 0; i < 20000; ++i) {
      std::string s(5 + rng() % 30, ' ');
      for (char& c : s) c = bytes[rng() % bytes.size()];
      out.push_back(std::move(s));
    }
  }
  return out;
}

TEST(CommentPatterns, AgreeWithTheRegularExpressions) {
  struct Marker {
    TokenMatcher matcher;
    std::unique_ptr<RE2> re;
  };
  std::vector<Marker> markers;
  for (const char* m : {"/b", "/s", "/_", "bug", "/BUG", "g/", "u g"}) {
    std::string_view w = m;
    // A leading slash is dropped, so bug and /BUG must behave alike. What is left decides the
    // rule: a single character must follow a slash, while a longer marker needs a word boundary on
    // each side.
    if (w.starts_with('/')) w.remove_prefix(1);
    const std::string pattern =
        w.size() == 1 ? R"((?i)/\s*)" + Quote(w) + R"(\b)" : R"((?i)\b)" + Quote(w) + R"(\b)";
    markers.push_back({*TokenMatcher::ForMarker(m), Oracle(pattern)});
  }
  markers.push_back({TokenMatcher::AfterSlash("bd"), Oracle(R"((?i)/\s*bd\b)")});

  const std::vector<std::string> keywords = {"yr", "yrs", "bug", "s"};
  const auto keywordNumber = KeywordNumber::Build(keywords);
  ASSERT_TRUE(keywordNumber);
  const std::string k = "yr|yrs|bug|s";
  // The boundary before the keyword means 12yrs does not match, as a digit and a letter are both
  // word characters, but 12 yrs gives 12. In 12345 yrs the leftmost match starts at the 2 and
  // gives 2345.
  const auto keywordRe = Oracle(R"((?i)(?:(\d{1,4})\s*\b(?:)" + k + R"()\b|\b(?:)" + k + R"()\b\s*(\d{1,4})))");

  int mismatches = 0;
  for (const std::string& text : Texts()) {
    for (size_t i = 0; i < markers.size(); ++i) {
      if (Where(text, markers[i].matcher.Find(text)) != Where(text, *markers[i].re)) {
        ADD_FAILURE() << "marker " << i << " on \"" << text << "\": " << Where(text, markers[i].matcher.Find(text))
                      << " against " << Where(text, *markers[i].re);
        ++mismatches;
      }
    }
    EXPECT_EQ(keywordNumber->Find(text).value_or(-1), Number(text, *keywordRe)) << "\"" << text << "\"";
    EXPECT_EQ(slashNumber(text).value_or(-1), Number(text)) << "\"" << text << "\"";
    // Stops early, since a broken matcher could otherwise report a failure for tens of thousands
    // of texts.
    if (mismatches > 20) break;
  }
}

TEST(CommentPatterns, LongRunsStayLinear) {
  // A megabyte of near-misses: digits glued to words, slashes after digits, partial keywords.
  std::string text;
  while (text.size() < (1u << 20)) text += "12345yr 9/8 y yr_ /\t\tx bu ";
  // The only true matches stand at the very end, so each search has to pass the whole megabyte
  // first.
  text += "/bug 7 yrs";
  EXPECT_EQ(TokenMatcher::ForMarker("/bug")->Find(text)->size(), 3u);
  EXPECT_EQ(KeywordNumber::Build(std::vector<std::string>{"yrs"})->Find(text), 7);
  EXPECT_FALSE(slashNumber(std::string(100000, '/')));
  const std::string digits(1 << 20, '7');
  EXPECT_FALSE(KeywordNumber::Build(std::vector<std::string>{"yrs"})->Find(digits));
  // The blanks between number and keyword have no upper limit, so the number must still be known
  // after 2^20 of them.
  EXPECT_EQ(KeywordNumber::Build(std::vector<std::string>{"yrs"})->Find("1" + std::string(1 << 20, ' ') + "yrs"), 1);
  EXPECT_FALSE(TokenMatcher::ForMarker("/b")->Find(std::string(100000, '/')));
}

}  // namespace
}  // namespace velt::sprints
