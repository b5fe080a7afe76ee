// Matchers for the marks operators type into QSO comments during a sprint. Comments come from
// ADIF files and have no length limit, so every matcher is a single forward scan with no
// recursion. Each one finds exactly what this regular expression finds (leftmost match; \b, \s
// and \d in their ASCII sense; every byte one character; letters compared without regard to
// ASCII case, other bytes exactly):
//   marker of one character X   (?i)/\s*X\b
//   longer marker W             (?i)\bW\b
//   birthday mark               (?i)/\s*bd\b
//   slash number                (?:^|[^0-9])/\s*(\d{1,4})
//   keyword number, K = k1|k2…  (?i)(?:(\d{1,4})\s*\b(?:K)\b|\b(?:K)\b\s*(\d{1,4}))
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velt::sprints {

// A comment marker ("/b", "/bug") or a checklist name.
class TokenMatcher {
 public:
  // The marker trimmed and one leading "/" removed: one character needs its slash ("/b", "/ B"),
  // a longer text is a whole word with or without one ("bug", "/BUG"). None when nothing is left.
  static std::optional<TokenMatcher> ForMarker(std::string_view marker);
  // "/", any white space, then the text ending at a word boundary.
  static TokenMatcher AfterSlash(std::string_view text);

  // The leftmost matching part of text, or none.
  std::optional<std::string_view> Find(std::string_view text) const;
  bool Matches(std::string_view text) const { return Find(text).has_value(); }

 private:
  TokenMatcher(std::string literal, bool slash) : literal_(std::move(literal)), slash_(slash) {}
  std::string literal_;
  bool slash_ = false;
};

// One to four digits before or after one of a list of keywords ("12 tubes", "TUBES 7").
class KeywordNumber {
 public:
  // Keywords trimmed, empty ones dropped; none when no keyword is left.
  static std::optional<KeywordNumber> Build(std::span<const std::string> keywords);
  std::optional<int> Find(std::string_view text) const;

 private:
  explicit KeywordNumber(std::vector<std::string> keywords);
  // The first keyword in list order found at pos and ending at a word boundary; its length.
  std::optional<size_t> keywordAt(std::string_view text, size_t pos) const;
  std::vector<std::string> keywords_;
  bool firstByte_[256] = {};  // bytes a keyword can start with, both cases
};

// The number of the leftmost "/NN" whose slash does not follow a digit.
std::optional<int> slashNumber(std::string_view text);

}  // namespace velt::sprints
