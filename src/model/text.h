// Shared text rules: trimming, the comparison form of codes and calls, cleaning typed or
// imported text down to ASCII, title-casing names that arrive in capitals, spotting a sprint
// name in a file name, and thousands separators.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velt::model {

// Three sets of white space, each named for where it applies:
//   Trim        Unicode white space (typed and imported text, the default);
//   AsciiTrim   ASCII white space: space, \t, \n, \v, \f, \r (protocol lines, program output,
//               files whose format names ASCII white space);
//   TrimBlanks  spaces and tabs only (HTTP's optional white space, fields split on blanks).
std::string_view TrimView(std::string_view s);
std::string Trim(std::string_view s);

constexpr bool IsAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
std::string_view AsciiTrimView(std::string_view s);
std::string AsciiTrim(std::string_view s);

constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }
std::string_view TrimBlanksView(std::string_view s);

// Trimmed and upper-cased: the comparison form of callsigns, states and codes.
std::string Normalize(std::string_view s);
// The same with ASCII white space and ASCII letters only, for texts that protocols and files
// keep in ASCII (spots, grids, relay frames).
std::string AsciiNormalize(std::string_view s);

// Simple (one character to one character) Unicode case mapping of UTF-8 text. Bytes that are
// not valid UTF-8 are kept as they are.
std::string ToUpper(std::string_view s);
std::string ToLower(std::string_view s);
bool IsAscii(std::string_view s);
// ASCII-only case mapping, for texts whose rules only concern ASCII letters.
std::string AsciiUpper(std::string_view s);
std::string AsciiLower(std::string_view s);
constexpr char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// Equal when ASCII letters are compared without regard to case.
constexpr bool AsciiEqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

// Replaces typographic quotes, dashes, the ellipsis and non-ASCII blanks by their ASCII forms;
// every other character stays. All-ASCII text comes back unchanged.
std::string NormalizeTextToASCII(std::string_view s);
// NormalizeTextToASCII, then Latin letters with accents (and a few ligatures) folded to plain
// ASCII letters. Characters outside the fold table stay, so the result may still be non-ASCII.
std::string FoldAccentsToASCII(std::string_view s);

// Title-cases a text written wholly in capitals ("JOHN SMITH" -> "John Smith"); any text with
// a lower-case letter, or with no letter at all, is returned unchanged.
std::string TitleCaseIfUpper(std::string_view s);
std::string titleCaseWord(std::string_view word);

// "JOR", "ZAV", "JORA", "JORE" when the text names one of those sprints as a word of its own,
// else the empty text.
std::string DetectSprintName(std::string_view s);

// 1234567 -> "1,234,567"; negative numbers get a leading "-".
std::string FormatWithCommas(int64_t n);

// UTF-8 helpers shared by the text rules.
namespace utf8 {
// Decodes one character at s[i]; sets len to the bytes used. An invalid byte gives U+FFFD with
// len 1 (overlong forms, surrogates, code points past U+10FFFF and cut sequences are invalid).
char32_t Decode(std::string_view s, size_t i, size_t& len);
void Append(std::string& out, char32_t c);
bool IsSpace(char32_t c);
// Whether s is UTF-8 throughout (U+FFFD written out included): the program's one check.
bool IsValid(std::string_view s);
// s with each byte that is not part of UTF-8 written as U+FFFD.
std::string ReplaceInvalid(std::string_view s);
// The characters of s; each byte that is not part of UTF-8 counts as one.
size_t Count(std::string_view s);
}  // namespace utf8

}  // namespace velt::model
