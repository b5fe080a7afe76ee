#include "sprints/comment_patterns.h"

#include <algorithm>
#include <utility>

#include "model/text.h"

namespace velt::sprints {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isWordByte(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
// \s: tab, newline, form feed, carriage return and space (not vertical tab).
bool isSpace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
// \b at pos: a word byte on exactly one side (the ends count as non-word).
bool boundary(std::string_view t, size_t pos) {
  const bool before = pos > 0 && isWordByte(t[pos - 1]);
  const bool after = pos < t.size() && isWordByte(t[pos]);
  return before != after;
}

// t holds lit at pos, ASCII letters in either case.
bool foldAt(std::string_view t, size_t pos, std::string_view lit) {
  if (pos > t.size() || t.size() - pos < lit.size()) return false;
  for (size_t i = 0; i < lit.size(); ++i)
    if (model::AsciiLower(t[pos + i]) != model::AsciiLower(lit[i])) return false;
  return true;
}

size_t skipSpaces(std::string_view t, size_t pos) {
  while (pos < t.size() && isSpace(t[pos])) ++pos;
  return pos;
}

// Up to four digits from pos: their value and count.
std::pair<int, size_t> upToFourDigits(std::string_view t, size_t pos) {
  int v = 0;
  size_t n = 0;
  while (n < 4 && pos + n < t.size() && isDigit(t[pos + n])) v = v * 10 + (t[pos + n++] - '0');
  return {v, n};
}

}  // namespace

std::optional<TokenMatcher> TokenMatcher::ForMarker(std::string_view marker) {
  std::string_view w = model::TrimView(marker);
  if (w.starts_with('/')) w.remove_prefix(1);
  if (w.empty()) return std::nullopt;
  size_t len = 0;
  model::utf8::Decode(w, 0, len);
  return TokenMatcher(std::string(w), len == w.size());
}

TokenMatcher TokenMatcher::AfterSlash(std::string_view text) { return TokenMatcher(std::string(text), true); }

std::optional<std::string_view> TokenMatcher::Find(std::string_view t) const {
  if (slash_) {
    // The match starts at its slash, so the first slash that leads to the text wins.
    for (size_t p = t.find('/'); p != std::string_view::npos; p = t.find('/', p + 1)) {
      const size_t at = skipSpaces(t, p + 1);
      if (foldAt(t, at, literal_) && boundary(t, at + literal_.size())) return t.substr(p, at + literal_.size() - p);
    }
    return std::nullopt;
  }
  // Candidates are the places of the first byte in either case, found with memchr.
  const char a = model::AsciiLower(literal_[0]);
  const char b = a >= 'a' && a <= 'z' ? static_cast<char>(a - 'a' + 'A') : a;
  size_t nextA = t.find(a), nextB = a == b ? std::string_view::npos : t.find(b);
  while (true) {
    const size_t p = std::min(nextA, nextB);
    if (p == std::string_view::npos || p + literal_.size() > t.size()) return std::nullopt;
    if (foldAt(t, p, literal_) && boundary(t, p) && boundary(t, p + literal_.size()))
      return t.substr(p, literal_.size());
    if (p == nextA) nextA = t.find(a, p + 1);
    if (p == nextB) nextB = t.find(b, p + 1);
  }
}

KeywordNumber::KeywordNumber(std::vector<std::string> keywords) : keywords_(std::move(keywords)) {
  for (const auto& k : keywords_) {
    firstByte_[static_cast<unsigned char>(model::AsciiLower(k[0]))] = true;
    firstByte_[static_cast<unsigned char>(k[0] >= 'a' && k[0] <= 'z' ? k[0] - 'a' + 'A' : k[0])] = true;
  }
}

std::optional<KeywordNumber> KeywordNumber::Build(std::span<const std::string> keywords) {
  std::vector<std::string> kept;
  for (const auto& k : keywords)
    if (std::string_view t = model::TrimView(k); !t.empty()) kept.emplace_back(t);
  if (kept.empty()) return std::nullopt;
  return KeywordNumber(std::move(kept));
}

std::optional<size_t> KeywordNumber::keywordAt(std::string_view t, size_t pos) const {
  if (pos >= t.size() || !firstByte_[static_cast<unsigned char>(t[pos])]) return std::nullopt;
  for (const auto& k : keywords_)
    if (foldAt(t, pos, k) && boundary(t, pos + k.size())) return k.size();
  return std::nullopt;
}

std::optional<int> KeywordNumber::Find(std::string_view t) const {
  size_t runEnd = 0;  // end of the run of digits that s lies in
  for (size_t s = 0; s < t.size(); ++s) {
    const unsigned char c = static_cast<unsigned char>(t[s]);
    if (!isDigit(t[s]) && !firstByte_[c]) continue;
    // Digits first: a run of at most four digits, white space, then a keyword behind a boundary.
    // From inside a longer run nothing matches (a fifth digit would follow), only further on.
    if (isDigit(t[s])) {
      if (s >= runEnd)
        for (runEnd = s; runEnd < t.size() && isDigit(t[runEnd]);) ++runEnd;
      if (runEnd - s <= 4) {
        // Between two blanks there is no boundary: the keyword starts right after the digits or
        // right after the blanks.
        const size_t afterBlanks = skipSpaces(t, runEnd);
        for (size_t q : {afterBlanks, runEnd})
          if (boundary(t, q) && keywordAt(t, q)) return upToFourDigits(t, s).first;
      }
    }
    // Keyword first: a keyword behind a boundary, white space, then one to four digits.
    if (firstByte_[c] && boundary(t, s)) {
      for (const auto& k : keywords_) {
        if (!foldAt(t, s, k) || !boundary(t, s + k.size())) continue;
        const auto [v, n] = upToFourDigits(t, skipSpaces(t, s + k.size()));
        if (n > 0) return v;
      }
    }
  }
  return std::nullopt;
}

std::optional<int> slashNumber(std::string_view t) {
  for (size_t p = t.find('/'); p != std::string_view::npos; p = t.find('/', p + 1)) {
    if (p > 0 && isDigit(t[p - 1])) continue;
    const auto [v, n] = upToFourDigits(t, skipSpaces(t, p + 1));
    if (n > 0) return v;
  }
  return std::nullopt;
}

}  // namespace velt::sprints
