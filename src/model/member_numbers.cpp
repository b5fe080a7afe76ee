/*
 * Reads member numbers as text or as integers and matches region codes against two fixed tables.
 * ParseVELTNumber works on the digits as text, so leading zeros and any length survive. VELTToInt
 * and NormalizeNumber go through ReadInt and are bound by the 64-bit range. ComputeSPC and
 * IsValidUSCAState both rest on IsCode.
 */
#include "model/member_numbers.h"

#include <array>
#include <charconv>
#include <limits>
#include <optional>

namespace velt::model {

namespace {

constexpr std::array<std::string_view, 54> kUSCodes = {
    "AL", "AK", "AZ", "AR", "CA", "CO", "CT", "DE", "FL", "GA", "HI", "ID", "IL", "IN",
    "IA", "KS", "KY", "LA", "ME", "MD", "MA", "MI", "MN", "MS", "MO", "MT", "NE", "NV",
    "NH", "NJ", "NM", "NY", "NC", "ND", "OH", "OK", "OR", "PA", "RI", "SC", "SD", "TN",
    "TX", "UT", "VT", "VA", "WA", "WV", "WI", "WY", "DC", "PR", "VI", "GU"};

constexpr std::array<std::string_view, 13> kCanadianCodes = {
    "AB", "BC", "MB", "NB", "NL", "NS", "NT", "NU", "ON", "PE", "QC", "SK", "YT"};

// Compares exactly, so callers pass upper-cased text; "ny" would not match.
bool IsCode(std::string_view upper) {
  for (std::string_view c : kUSCodes)
    if (c == upper) return true;
  for (std::string_view c : kCanadianCodes)
    if (c == upper) return true;
  return false;
}

bool IsLevelLetter(char c) {
  return c == 'C' || c == 'T' || c == 'S' || c == 'c' || c == 't' || c == 's';
}

bool IsNumberDigit(char c) { return c >= '0' && c <= '9'; }

bool AllNumberDigits(std::string_view s) {
  for (char c : s)
    if (!IsNumberDigit(c)) return false;
  return true;
}

// A decimal integer with an optional sign, as a whole; nothing when the text is not one or
// does not fit.
std::optional<int64_t> ReadInt(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool negative = false;
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || !AllNumberDigits(s)) return std::nullopt;
  uint64_t mag = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), mag);
  if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (!negative && mag > kMax) return std::nullopt;
  // A negative number may reach 2^63, one more than a positive one. Negating in unsigned
  // arithmetic below yields the smallest int64_t without signed overflow.
  if (negative && mag > kMax + 1) return std::nullopt;
  return negative ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
}

}  // namespace

std::string ParseVELTNumber(std::string_view s) {
  std::string_view t = TrimView(s);
  if (t.empty()) return "";
  const size_t x = t.find_last_of("xX");
  // In "1234Tx8" the x is at 5 and a level letter stands before it, so the text is cut to "1234T"
  // and then to "1234". In "1234x8" a digit stands before the x, nothing is cut, and the digit
  // test below refuses the whole. The length test is needed because AllNumberDigits accepts an
  // empty text, as in "1234Tx".
  if (x != std::string_view::npos && x > 0 && x + 1 < t.size() && AllNumberDigits(t.substr(x + 1)) &&
      IsLevelLetter(t[x - 1])) {
    t = t.substr(0, x);
  }
  if (!t.empty() && IsLevelLetter(t.back())) t.remove_suffix(1);
  if (t.empty() || !AllNumberDigits(t)) return "";
  return std::string(t);
}

std::string ExtractVELTNumber(std::string_view s) {
  std::string_view t = TrimView(s);
  size_t last = std::string_view::npos;
  for (size_t i = 0; i < t.size(); ++i)
    if (IsNumberDigit(t[i])) last = i;
  if (last == std::string_view::npos) return "";
  return std::string(t.substr(0, last + 1));
}

int64_t VELTToInt(std::string_view s) {
  std::string e = ExtractVELTNumber(s);
  if (e.empty()) return 0;
  // 0 stands for a real zero as well as for text that is unreadable or does not fit.
  return ReadInt(e).value_or(0);
}

std::string NormalizeNumber(std::string_view s) {
  std::string_view t = TrimView(s);
  // A digit string too large for 64 bits is not an error: it falls through and keeps its trimmed
  // text, leading zeros included.
  if (auto n = ReadInt(t)) return std::to_string(*n);
  return std::string(t);
}

std::string ComputeSPC(std::string_view state, std::string_view country) {
  std::string_view st = TrimView(state);
  std::string_view co = TrimView(country);
  // Upper-casing serves the lookup alone: " ny " is returned as "ny".
  if (!st.empty() && IsCode(ToUpper(st))) return std::string(st);
  // A state that is no code says nothing usable on its own: the country decides.
  if (!co.empty()) return std::string(co);
  return "UNK";
}

bool IsValidUSCAState(std::string_view s) {
  std::string n = Normalize(s);
  return !n.empty() && IsCode(n);
}

std::span<const std::string_view> USStateCodes() { return kUSCodes; }
std::span<const std::string_view> CanadianCodes() { return kCanadianCodes; }

}  // namespace velt::model
