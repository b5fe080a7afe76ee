/*
 * Maps calls, log text, province codes and frequencies to area, section and band names, keeping no
 * state between calls. FindArea slides along a text and has IEqualsAt and AreaAt test one position
 * at a time. CJUMSection splits a call at slashes, tries SectionPrefix on the parts and falls back
 * to provinceSection. An empty string or nullopt means no match, which ScanQSO takes as a reason
 * to skip the QSO.
 */
#include "jum/areas.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "model/fields.h"
#include "model/text.h"
#include "rbn/bands.h"

namespace velt::jum {
namespace {

// Only the text side is upper-cased, so word must already be in upper case.
bool IEqualsAt(std::string_view text, size_t pos, std::string_view word) {
  if (pos + word.size() > text.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (model::AsciiUpper(text[pos + i]) != word[i]) return false;
  return true;
}

// Length of the area that starts at pos, or 0.
size_t AreaAt(std::string_view text, size_t pos) {
  if (pos >= text.size()) return 0;
  // One digit is a whole area whatever follows it, so "Q7X/45" reads as area 4.
  if (std::isdigit(static_cast<unsigned char>(text[pos]))) return 1;
  for (auto a : kQ7XPossessions)
    if (IEqualsAt(text, pos, a)) return a.size();
  for (auto a : kDXContinents)
    if (IEqualsAt(text, pos, a)) return a.size();
  return 0;
}

// The section a call part begins with ("VA3ABC" -> "VE3"), or empty.
std::string SectionPrefix(std::string_view part) {
  if (part.size() < 3) return {};
  char d = part[2];
  if (!std::isdigit(static_cast<unsigned char>(d))) return {};
  if (part.starts_with("VE") || part.starts_with("VA")) return std::string("VE") + d;
  // VO and VY accept only the digits that have a section: "VO3" gives empty, while VE and VA take
  // any digit.
  if (part.starts_with("VO") && (d == '1' || d == '2')) return std::string("VO") + d;
  if (part.starts_with("VY") && (d == '0' || d == '1' || d == '2' || d == '9'))
    return std::string("VY") + d;
  return {};
}

}  // namespace

bool IsQ7XArea(std::string_view area) {
  return std::find(kQ7XCallAreas.begin(), kQ7XCallAreas.end(), area) != kQ7XCallAreas.end() ||
         std::find(kQ7XPossessions.begin(), kQ7XPossessions.end(), area) !=
             kQ7XPossessions.end();
}

bool IsDXMemberCode(std::string_view dxcc) {
  return dxcc != "291" && dxcc != "6" && dxcc != "110" && dxcc != "202";
}

std::optional<AreaMatch> FindArea(std::string_view text) {
  // Five characters are the shortest match, as in "Q7X/4"; this bound also keeps text[i + 3] in
  // range.
  for (size_t i = 0; i + 5 <= text.size(); ++i) {
    std::string_view prefix;
    if (IEqualsAt(text, i, "Q7X")) prefix = "Q7X";
    else if (IEqualsAt(text, i, "JUM")) prefix = "JUM";
    else continue;
    char sep = text[i + 3];
    if (sep != '/' && sep != '-') continue;
    size_t n = AreaAt(text, i + 4);
    // A prefix without a valid area does not end the search, so a later mention can still match.
    if (n == 0) continue;
    AreaMatch m{std::string(prefix), std::string(text.substr(i + 4, n))};
    for (auto& c : m.area) c = model::AsciiUpper(c);
    return m;
  }
  return std::nullopt;
}

std::string_view provinceSection(std::string_view code) {
  static constexpr std::pair<std::string_view, std::string_view> kRows[] = {
      {"NS", "VE1"}, {"QC", "VE2"}, {"ON", "VE3"}, {"MB", "VE4"}, {"SK", "VE5"},
      {"AB", "VE6"}, {"BC", "VE7"}, {"NT", "VE8"}, {"NB", "VE9"}, {"NL", "VO1"},
      {"NU", "VY0"}, {"YT", "VY1"}, {"PE", "VY2"},
  };
  for (auto& [c, s] : kRows)
    if (c == code) return s;
  return {};
}

std::string CJUMSection(std::string_view call, std::string_view spc) {
  std::string up = model::Normalize(call);
  // The parts are views into up, which must stay unchanged while they are in use.
  std::vector<std::string_view> parts;
  std::string_view rest = up;
  for (;;) {
    size_t slash = rest.find('/');
    parts.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // A three-character part overrides the home call: "VE3ABC/VE7" gives VE7, while "VA3ABC/P" falls
  // through to the next loop and gives VE3.
  if (parts.size() >= 2) {
    for (auto p : parts)
      if (p.size() == 3)
        if (auto s = SectionPrefix(p); !s.empty()) return s;
  }
  for (auto p : parts)
    if (auto s = SectionPrefix(p); !s.empty()) return s;
  return std::string(provinceSection(model::Normalize(spc)));
}

std::string rbnBandOf(double kHz) {
  // Tested before the band plan, so 60m is returned without asking IsRBNBand; both edges are
  // included.
  if (kHz >= 5330 && kHz <= 5410) return "60m";
  std::string_view band = model::BandForMHz(kHz / 1000);
  if (rbn::IsRBNBand(band)) return std::string(band);
  return {};
}

}  // namespace velt::jum
