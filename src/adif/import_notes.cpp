/*
 * Recognises text left between ADIF tags that looks like a tag without its opening bracket,
 * guesses which field it was, and formats an import's counts and notes as a plain-text report.
 * detectOrphanedData checks the shape by hand and asks guessField for the name. The report reads
 * only the ImportSummary it belongs to, apart from the local clock for its timestamp.
 */
#include "adif/import_notes.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <ctime>
#include <utility>

#include "model/text.h"

namespace velt::adif {
namespace {

// Fragments left of a field name when its first letters were lost, with the field they suggest.
constexpr std::array<std::pair<std::string_view, std::string_view>, 25> kGuesses = {{
    {"tate", "STATE"},        {"rop_mode", "PROP_MODE"}, {"nty", "COUNTY"},
    {"req", "FREQ"},          {"all", "CALL"},           {"ame", "NAME"},
    {"omment", "COMMENT"},    {"and", "BAND"},           {"ode", "MODE"},
    {"ime", "TIME_ON"},       {"ate", "QSO_DATE"},       {"st_sent", "RST_SENT"},
    {"st_rcvd", "RST_RCVD"},  {"x_pwr", "TX_PWR"},       {"ountry", "COUNTRY"},
    {"rid", "GRIDSQUARE"},    {"sl_sent", "QSL_SENT"},   {"sl_rcvd", "QSL_RCVD"},
    {"agation", "PROPAGATION_MODE"}, {"_velt", "VELT"},  {"elt", "VELT"},
    {"refix", "PREFIX"},      {"efix", "PREFIX"},        {"fix", "PREFIX"},
    {"fx", "PREFIX"},
}};

// Plain ASCII ranges don't depend on the locale and are well defined for negative char values,
// unlike std::isalpha.
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// localtime_r fills the caller's own tm, so no static buffer is shared between threads. tm_year
// counts from 1900 and tm_mon from 0, hence the additions.
std::string localNow() {
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  localtime_r(&t, &tm);
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

// Tries each fragment as a prefix first, then anywhere in the name. "ounty" starts with none of
// them but contains "nty", so it gives COUNTY.
std::string guessField(std::string_view name) {
  std::string lower = model::AsciiLower(name);
  for (const auto& [frag, field] : kGuesses)
    if (lower.starts_with(frag)) return std::string(field);
  // Table order decides when several fragments fit: "prop_mode" contains both "rop_mode" and
  // "ode", and the earlier entry gives PROP_MODE. Keep longer fragments ahead of the shorter ones
  // they contain.
  for (const auto& [frag, field] : kGuesses)
    if (lower.find(frag) != std::string::npos) return std::string(field);
  return {};
}

// The shape of a broken tag: ^([a-zA-Z_][a-zA-Z0-9_]*):(\d+)>(.*)$ over the whole trimmed text,
// where the rest holds no line feed.
std::optional<OrphanFinding> detectOrphanedData(std::string_view text) {
  std::string_view t = model::TrimView(text);
  if (t.empty() || !(isAlpha(t[0]) || t[0] == '_')) return std::nullopt;
  size_t i = 1;
  while (i < t.size() && (isAlpha(t[i]) || isDigit(t[i]) || t[i] == '_')) ++i;
  const std::string_view name = t.substr(0, i);
  if (i >= t.size() || t[i] != ':') return std::nullopt;
  // Steps over the colon and remembers where the digits start, so an unmoved index below means
  // there were none. The number itself is not compared with the length of the data.
  size_t digits = ++i;
  while (i < t.size() && isDigit(t[i])) ++i;
  if (i == digits || i >= t.size() || t[i] != '>') return std::nullopt;
  // Searching from the bracket is enough, since the name and digits already scanned can't hold a
  // line feed.
  if (t.find('\n', i) != std::string_view::npos) return std::nullopt;
  // For "ame:4>John" this gives the whole text as Raw and NAME as the guess. Both are copies, so
  // the finding doesn't depend on the caller's buffer.
  return OrphanFinding{std::string(t), guessField(name)};
}

// 999 becomes "  999" and 1000 becomes "    1,000". The widths are minimums, so larger counts are
// never cut.
std::string formatWithCommasPadded(long long count) {
  if (count < 1000) return fmt::format("{:>5}", count);
  return fmt::format("{:>9}", model::FormatWithCommas(count));
}

std::string ImportSummary::GenerateNotesFileContent() const {
  if (!HasNotes()) return {};
  std::string out;
  out += "ADIF Import Notes\n=================\n";
  out += fmt::format("Generated: {}\n", localNow());
  out += fmt::format("File: {}\n", FileName);
  out += "\n";
  out +=
      "These notes identify formatting issues found during import. The data shown\n"
      "below was ignored during parsing, typically due to malformed field tags.\n"
      "This is often caused by export or conversion tools. Your log data has been\n"
      "imported normally - this report is informational only.\n";
  out += "\nSUMMARY\n-------\n";
  out += fmt::format("Total Records:      {}\n", formatWithCommasPadded(TotalRecords));
  out += fmt::format("Records Loaded:     {}\n", formatWithCommasPadded(LoadedRecords));
  out += fmt::format("Records Skipped:    {:5d}\n", SkippedRecords);
  out += fmt::format("Ignored Fields:     {}\n", formatWithCommasPadded(OrphanedFields));
  out += "\n";
  // The section heading appears only if at least one note has the ignored category; notes of other
  // categories still produce the header and summary.
  bool anyIgnored = false;
  for (const ImportNote& n : Notes) anyIgnored = anyIgnored || n.Category == kCategoryIgnored;
  if (anyIgnored) {
    out +=
        "IGNORED DATA\n------------\n"
        "The following data was found between valid ADIF fields and could not be parsed.\n\n";
    for (const ImportNote& n : Notes) {
      if (n.Category != kCategoryIgnored) continue;
      out += fmt::format("Line {}: {}\n", n.RecordIndex, n.RawData);
      if (!n.FieldGuess.empty())
        out += fmt::format("  (appears to be truncated {} field)\n", n.FieldGuess);
      out += "\n";
    }
  }
  out += "End of Notes\n";
  return out;
}

}  // namespace velt::adif
