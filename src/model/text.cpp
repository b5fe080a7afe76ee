/*
 * Trims, re-cases, folds and title-cases text, and formats integers with commas. Code that needs
 * whole characters goes through utf8::Decode, which reports a byte it cannot use as U+FFFD with
 * len 1, so its callers move on by at least one byte each time. ToUpper, ToLower and the two ASCII
 * clean-up functions first test for pure ASCII and then take a shorter path. The only state kept
 * between calls is the locale, the fold table and the sprint pattern, each built once on first use
 * and only read afterwards.
 */
#include "model/text.h"

#include <locale.h>
#include <wctype.h>

#include <array>
#include <vector>

#include <re2/re2.h>

namespace velt::model {

namespace utf8 {

// The lead byte fixes the number of continuation bytes (need), the first bits of the result and
// the smallest code point (min) that needs this length. E2 82 AC gives need 2 and c = 2, then 2 <<
// 6 | 2 = 0x82, then 0x82 << 6 | 0x2C = 0x20AC, with len 3. The caller must keep i below s.size(),
// since s[i] is read without a check.
char32_t Decode(std::string_view s, size_t i, size_t& len) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  // Stays 1 on every early return, so a caller that adds len steps over one bad byte and tries
  // again at the next.
  len = 1;
  if (b0 < 0x80) return b0;
  int need;
  char32_t c;
  char32_t min;
  // C0 and C1 are left out because they could only begin overlong forms; F5 and above, further
  // down, because they would pass U+10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, c = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, c = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, c = b0 & 0x07, min = 0x10000;
  } else {
    return 0xFFFD;
  }
  // i + need is the index of the last byte wanted, which must exist before the loop reads it.
  if (i + need >= s.size()) return 0xFFFD;
  for (int k = 1; k <= need; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (b & 0x3F);
  }
  // Some bad forms have a good lead byte and good continuation bytes: E0 80 80 comes out as 0,
  // below the min of 0x800.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0xFFFD;
  len = need + 1;
  return c;
}

// Splits c into groups of six bits behind the length marker: U+00E9 gives C0 | 3 = C3 and 80 | 29
// = A9. The value is not checked, so a surrogate would be written as three bytes that Decode
// refuses.
void Append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool IsValid(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t len = 1;
    // Both tests are needed: a U+FFFD written out in the text (EF BF BD) decodes to the same
    // value, but with len 3.
    if (Decode(s, i, len) == 0xFFFD && len == 1) return false;
    i += len;
  }
  return true;
}

std::string ReplaceInvalid(std::string_view s) {
  if (IsValid(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0, len = 0; i < s.size(); i += len) {
    const char32_t c = Decode(s, i, len);
    // One bad byte grows to three here, so the result can be longer than s; good characters are
    // copied byte for byte.
    if (c == 0xFFFD && len == 1) out += "\xEF\xBF\xBD";
    else out.append(s.substr(i, len));
  }
  return out;
}

size_t Count(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0, len = 0; i < s.size(); i += len, ++n) Decode(s, i, len);
  return n;
}

bool IsSpace(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // The range ends before U+200B, the zero-width space, so trimming does not remove that
      // character.
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace utf8

namespace {

// The built-in C.UTF-8 locale of glibc carries the full Unicode character classes and simple
// case mappings, independent of the process's own locale.
locale_t UnicodeLocale() {
  // Made once and never freed. When newlocale fails it returns null, and the functions below then
  // know only ASCII: other characters keep their case and count as no letters.
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

char32_t UpperRune(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
  if (locale_t l = UnicodeLocale()) return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), l));
  return c;
}

char32_t LowerRune(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  if (locale_t l = UnicodeLocale()) return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), l));
  return c;
}

bool IsLetter(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (locale_t l = UnicodeLocale()) return iswalpha_l(static_cast<wint_t>(c), l) != 0;
  return false;
}

bool IsLowerLetter(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z';
  if (locale_t l = UnicodeLocale()) return iswlower_l(static_cast<wint_t>(c), l) != 0;
  return false;
}

// Walks s by character and passes each one through f. A U+FFFD that really stands in the text has
// len 3 and goes through f like the rest; only len 1 marks a stray byte.
template <class F>
std::string MapRunes(std::string_view s, F f) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len;
    char32_t c = utf8::Decode(s, i, len);
    if (c == 0xFFFD && len == 1) {
      out.push_back(s[i]);  // not UTF-8: keep the byte
    } else {
      utf8::Append(out, f(c));
    }
    i += len;
  }
  return out;
}

// Unlike MapRunes, this loses a byte that is not UTF-8: it becomes U+FFFD in the list.
std::vector<char32_t> Runes(std::string_view s) {
  std::vector<char32_t> r;
  for (size_t i = 0; i < s.size();) {
    size_t len;
    r.push_back(utf8::Decode(s, i, len));
    i += len;
  }
  return r;
}

struct Fold {
  char32_t from;
  const char* to;
};

// Latin letters with their plain replacement: the base letter of the canonical decomposition,
// or a fixed spelling for letters that have none.
constexpr Fold kAccentFold[] = {
    {0x00C0, "A"},  {0x00C1, "A"},  {0x00C2, "A"}, {0x00C3, "A"}, {0x00C4, "A"},  {0x00C5, "A"},
    {0x00C6, "AE"}, {0x00C7, "C"},  {0x00C8, "E"}, {0x00C9, "E"}, {0x00CA, "E"},  {0x00CB, "E"},
    {0x00CC, "I"},  {0x00CD, "I"},  {0x00CE, "I"}, {0x00CF, "I"}, {0x00D0, "D"},  {0x00D1, "N"},
    {0x00D2, "O"},  {0x00D3, "O"},  {0x00D4, "O"}, {0x00D5, "O"}, {0x00D6, "O"},  {0x00D8, "O"},
    {0x00D9, "U"},  {0x00DA, "U"},  {0x00DB, "U"}, {0x00DC, "U"}, {0x00DD, "Y"},  {0x00DE, "TH"},
    {0x00DF, "ss"}, {0x00E0, "a"},  {0x00E1, "a"}, {0x00E2, "a"}, {0x00E3, "a"},  {0x00E4, "a"},
    {0x00E5, "a"},  {0x00E6, "ae"}, {0x00E7, "c"}, {0x00E8, "e"}, {0x00E9, "e"},  {0x00EA, "e"},
    {0x00EB, "e"},  {0x00EC, "i"},  {0x00ED, "i"}, {0x00EE, "i"}, {0x00EF, "i"},  {0x00F0, "d"},
    {0x00F1, "n"},  {0x00F2, "o"},  {0x00F3, "o"}, {0x00F4, "o"}, {0x00F5, "o"},  {0x00F6, "o"},
    {0x00F8, "o"},  {0x00F9, "u"},  {0x00FA, "u"}, {0x00FB, "u"}, {0x00FC, "u"},  {0x00FD, "y"},
    {0x00FE, "th"}, {0x00FF, "y"},  {0x0100, "A"}, {0x0101, "a"}, {0x0102, "A"},  {0x0103, "a"},
    {0x0104, "A"},  {0x0105, "a"},  {0x0106, "C"}, {0x0107, "c"}, {0x010C, "C"},  {0x010D, "c"},
    {0x010E, "D"},  {0x010F, "d"},  {0x0110, "D"}, {0x0111, "d"}, {0x0112, "E"},  {0x0113, "e"},
    {0x0116, "E"},  {0x0117, "e"},  {0x0118, "E"}, {0x0119, "e"}, {0x011A, "E"},  {0x011B, "e"},
    {0x011E, "G"},  {0x011F, "g"},  {0x0122, "G"}, {0x0123, "g"}, {0x012A, "I"},  {0x012B, "i"},
    {0x012E, "I"},  {0x012F, "i"},  {0x0130, "I"}, {0x0131, "i"}, {0x0136, "K"},  {0x0137, "k"},
    {0x0139, "L"},  {0x013A, "l"},  {0x013B, "L"}, {0x013C, "l"}, {0x013D, "L"},  {0x013E, "l"},
    {0x0141, "L"},  {0x0142, "l"},  {0x0143, "N"}, {0x0144, "n"}, {0x0145, "N"},  {0x0146, "n"},
    {0x0147, "N"},  {0x0148, "n"},  {0x014C, "O"}, {0x014D, "o"}, {0x0150, "O"},  {0x0151, "o"},
    {0x0152, "OE"}, {0x0153, "oe"}, {0x0154, "R"}, {0x0155, "r"}, {0x0158, "R"},  {0x0159, "r"},
    {0x015A, "S"},  {0x015B, "s"},  {0x015E, "S"}, {0x015F, "s"}, {0x0160, "S"},  {0x0161, "s"},
    {0x0162, "T"},  {0x0163, "t"},  {0x0164, "T"}, {0x0165, "t"}, {0x016A, "U"},  {0x016B, "u"},
    {0x016E, "U"},  {0x016F, "u"},  {0x0170, "U"}, {0x0171, "u"}, {0x0172, "U"},  {0x0173, "u"},
    {0x0174, "W"},  {0x0175, "w"},  {0x0176, "Y"}, {0x0177, "y"}, {0x0178, "Y"},  {0x0179, "Z"},
    {0x017A, "z"},  {0x017B, "Z"},  {0x017C, "z"}, {0x017D, "Z"}, {0x017E, "z"},  {0x021A, "T"},
    {0x021B, "t"},
};
// The number has to change together with the table, so a row dropped or added by accident stops
// the build.
static_assert(std::size(kAccentFold) == 151);

// Gives the replacement, or null when there is none. The rows are spread once over 0x21B - 0xC0 +
// 1 = 348 slots indexed by c - 0xC0, so a lookup needs no search; a slot without a row, such as
// U+00D7, stays null. Each row must lie within kFirst..kLast, or building the table would write
// outside the array, so a row beyond them needs the bounds moved too.
const char* FoldOf(char32_t c) {
  constexpr char32_t kFirst = 0x00C0, kLast = 0x021B;
  static const auto table = [] {
    std::array<const char*, kLast - kFirst + 1> t{};
    for (const Fold& f : kAccentFold) t[f.from - kFirst] = f.to;
    return t;
  }();
  if (c < kFirst || c > kLast) return nullptr;
  return table[c - kFirst];
}

}  // namespace

// The result points into s and is valid only as long as that text. When all of s is white space
// the first loop leaves b at the end, the second does not run, and the view is empty.
std::string_view TrimView(std::string_view s) {
  // Only the ends are decoded: an ASCII byte is always a character of its own, and a character
  // at the end is found by stepping back over its continuation bytes.
  size_t b = 0;
  while (b < s.size()) {
    if (static_cast<unsigned char>(s[b]) < 0x80) {
      if (!IsAsciiSpace(s[b])) break;
      ++b;
      continue;
    }
    size_t len;
    if (!utf8::IsSpace(utf8::Decode(s, b, len))) break;
    b += len;
  }
  size_t e = s.size();
  while (e > b) {
    if (static_cast<unsigned char>(s[e - 1]) < 0x80) {
      if (!IsAsciiSpace(s[e - 1])) break;
      --e;
      continue;
    }
    // A character has at most three continuation bytes, so the step back stops there, and it does
    // not pass b.
    size_t start = e - 1;
    while (start > b && e - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    size_t len;
    const char32_t c = utf8::Decode(s, start, len);
    // The character found must end exactly at e. For E3 80 80 80 the step back reaches E3, which
    // decodes as U+3000 with len 3, not 4; the last byte is a stray one, so trimming stops and all
    // four bytes stay.
    if (start + len != e || !utf8::IsSpace(c)) break;
    e = start;
  }
  return s.substr(b, e - b);
}

bool IsAscii(std::string_view s) {
  for (char ch : s)
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  return true;
}

std::string Trim(std::string_view s) { return std::string(TrimView(s)); }

// Working on single bytes cannot cut a UTF-8 character, because its bytes are all 0x80 or above
// and match no ASCII white space.
std::string_view AsciiTrimView(std::string_view s) {
  while (!s.empty() && IsAsciiSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsAsciiSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::string AsciiTrim(std::string_view s) { return std::string(AsciiTrimView(s)); }

std::string_view TrimBlanksView(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string Normalize(std::string_view s) { return ToUpper(TrimView(s)); }

std::string AsciiNormalize(std::string_view s) { return AsciiUpper(AsciiTrimView(s)); }

std::string ToUpper(std::string_view s) {
  if (IsAscii(s)) return AsciiUpper(s);
  return MapRunes(s, UpperRune);
}

std::string ToLower(std::string_view s) {
  if (IsAscii(s)) return AsciiLower(s);
  return MapRunes(s, LowerRune);
}

std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& ch : out)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
  return out;
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
  return out;
}

// The length can change either way: a curly quote shrinks from three bytes to one, while a byte
// that is not UTF-8 decodes to U+FFFD and is written as three.
std::string NormalizeTextToASCII(std::string_view s) {
  if (IsAscii(s)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len;
    char32_t c = utf8::Decode(s, i, len);
    i += len;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (utf8::IsSpace(c)) {
      out.push_back(' ');
    } else if (c == 0x2018 || c == 0x2019 || c == 0x201A || c == 0x201B || c == 0x2032) {
      out.push_back('\'');
    } else if (c == 0x201C || c == 0x201D || c == 0x201E || c == 0x201F || c == 0x2033) {
      out.push_back('"');
    } else if ((c >= 0x2010 && c <= 0x2015) || c == 0x2212) {
      out.push_back('-');
    } else if (c == 0x2026) {
      out += "...";
    } else {
      utf8::Append(out, c);
    }
  }
  return out;
}

// Punctuation goes first, so a text whose only foreign characters were curly quotes or dashes is
// ASCII by then and returns early. Of the rest, U+00C6 becomes "AE", while a Greek letter has no
// row and is kept.
std::string FoldAccentsToASCII(std::string_view s) {
  std::string norm = NormalizeTextToASCII(s);
  if (IsAscii(norm)) return norm;
  std::string out;
  out.reserve(norm.size());
  for (size_t i = 0; i < norm.size();) {
    size_t len;
    char32_t c = utf8::Decode(norm, i, len);
    i += len;
    if (const char* f = FoldOf(c)) {
      out += f;
    } else {
      utf8::Append(out, c);
    }
  }
  return out;
}

// Lowers each character, then raises the first letter and the first one after a hyphen or
// apostrophe: "O'BRIEN" gives "O'Brien". The numerals II, III and IV and words of one character
// come back as they are.
std::string titleCaseWord(std::string_view word) {
  if (word == "II" || word == "III" || word == "IV") return std::string(word);
  std::vector<char32_t> r = Runes(word);
  if (r.size() == 1) return std::string(word);
  bool capitalise = true;
  for (char32_t& c : r) {
    c = LowerRune(c);
    if (IsLetter(c)) {
      if (capitalise) {
        c = UpperRune(c);
        // Cleared only by a letter, so leading punctuation does not use up the capital: "(JOHN)"
        // gives "(John)".
        capitalise = false;
      }
    } else if (c == '-' || c == '\'') {
      capitalise = true;
    }
  }
  // "MCDONALD" is "Mcdonald" at this point and becomes "McDonald". The size test keeps r[2] in
  // range for the bare word "MC".
  if (r.size() > 2 && r[0] == 'M' && r[1] == 'c') r[2] = UpperRune(r[2]);
  std::string out;
  for (char32_t c : r) utf8::Append(out, c);
  return out;
}

std::string TitleCaseIfUpper(std::string_view s) {
  bool anyLetter = false;
  for (size_t i = 0; i < s.size();) {
    size_t len;
    char32_t c = utf8::Decode(s, i, len);
    i += len;
    // One lower-case letter settles it, so this first pass must finish before anything is rebuilt.
    if (IsLowerLetter(c)) return std::string(s);
    if (IsLetter(c)) anyLetter = true;
  }
  if (!anyLetter) return std::string(s);
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    size_t len;
    while (i < s.size() && utf8::IsSpace(utf8::Decode(s, i, len))) i += len;
    size_t start = i;
    while (i < s.size() && !utf8::IsSpace(utf8::Decode(s, i, len))) i += len;
    // White space at the end of s leaves start at the end too, and no empty word is added. Runs of
    // white space shrink to one space, and those at the ends vanish.
    if (i > start) {
      if (!out.empty()) out.push_back(' ');
      out += titleCaseWord(s.substr(start, i - start));
    }
  }
  return out;
}

std::string DetectSprintName(std::string_view s) {
  // The order of the names matters: in "JOR-A" a plain JOR followed by the hyphen would match as
  // well, so the longer forms are tried first. The groups at both sides demand an end of the text
  // or a character other than A-Z and 0-9, so "JORB" gives nothing.
  static const RE2 pattern("(?:^|[^A-Z0-9])(JOR-?A|JOR-?E|ZAV|JOR)(?:$|[^A-Z0-9])");
  std::string upper = ToUpper(s);
  std::string code;
  if (!RE2::PartialMatch(upper, pattern, &code)) return "";
  // Brings both spellings to one code: "jor-a.log" matches as "JOR-A" and returns "JORA".
  std::erase(code, '-');
  return code;
}

std::string FormatWithCommas(int64_t n) {
  // Work on the magnitude as unsigned so the most negative value formats too.
  const bool negative = n < 0;
  uint64_t m = negative ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  std::string digits = std::to_string(m);
  std::string out;
  if (negative) out.push_back('-');
  // The first group takes what is left over from groups of three: 7 digits give 1, as in
  // 1,234,567. A remainder of 0 must count as 3, or "123456" would begin with a comma.
  const size_t lead = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
  out.append(digits, 0, lead);
  for (size_t i = lead; i < digits.size(); i += 3) {
    out.push_back(',');
    out.append(digits, i, 3);
  }
  return out;
}

}  // namespace velt::model
