/*
 * Builds award application forms as fixed-width text and writes them to disk. Each generator makes
 * sure the folder exists, looks its award up in a table, collects the page as a list of lines and
 * hands that list to the file writer, which cleans the name and replaces the target through a
 * temporary file. Columns are counted in bytes, and the shared padding and cutting helpers keep
 * them in line. Failures come back as text in the result.
 */
#include "awards/application.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "awards/tables.h"
#include "model/fields.h"
#include "model/member_numbers.h"
#include "util/files.h"

namespace velt::awards {

namespace detail {
// Declared ahead of their definitions so that the using-declarations in the unnamed namespace can
// find them.
void appendHead(std::vector<std::string>& lines, std::string_view title, int w);
std::string joinBlank(std::initializer_list<std::string_view> parts);
void padTo(std::string& line, size_t col);
}  // namespace detail

namespace {

// Indexed by weekday::c_encoding(), which counts from Sunday as 0, so the order must stay.
constexpr std::array<std::string_view, 7> kWeekdays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"January", "February", "March",     "April",
                                                      "May",     "June",     "July",      "August",
                                                      "September", "October", "November", "December"};

// The fifty states by code, the order of the WAS page's rows.
constexpr std::array<std::string_view, 50> kStatesByCode = {
    "AK", "AL", "AR", "AZ", "CA", "CO", "CT", "DE", "FL", "GA", "HI", "IA", "ID", "IL", "IN", "KS", "KY",
    "LA", "MA", "MD", "ME", "MI", "MN", "MO", "MS", "MT", "NC", "ND", "NE", "NH", "NJ", "NM", "NV", "NY",
    "OH", "OK", "OR", "PA", "RI", "SC", "SD", "TN", "TX", "UT", "VA", "VT", "WA", "WI", "WV", "WY"};

std::string errnoText(int e) { return std::strerror(e); }

using detail::appendHead;
using detail::joinBlank;
using detail::padTo;

// The award tables choose by DateField which of the operator's dates a form shows; None gives
// empty text.
std::string dateFor(const ApplicationOperator& op, DateField f) {
  switch (f) {
    case DateField::MbrDate: return shortDate(op.MbrDate);
    case DateField::KestDate: return shortDate(op.KestDate);
    case DateField::OsprDate: return shortDate(op.OsprDate);
    case DateField::Tx8Date: return shortDate(op.Tx8Date);
    case DateField::FalDate: return shortDate(op.FalDate);
    case DateField::None: break;
  }
  return "";
}

bool dateLess(const OptDate& a, const OptDate& b) { return a < b; }

}  // namespace

namespace detail {

// Only widens: a line already at or past col stays as it is, so a field that must be followed by a
// gap has to be cut first.
void padTo(std::string& line, size_t col) {
  if (line.size() < col) line.append(col - line.size(), ' ');
}

// Empty parts are skipped, so a missing multiplier leaves no double blank in a title or file name.
std::string joinBlank(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

// The page head shared by every writer: title, program line, an empty line.
void appendHead(std::vector<std::string>& lines, std::string_view title, int w) {
  lines.push_back(centerText(title, w));
  lines.push_back(centerText(fmt::format("Created by {} {}", AppName, AppVersion), w));
  lines.emplace_back();
}

}  // namespace detail

// Only the exact text "ALL" gets the special label; "20m" becomes "20M".
std::string bandLabel(std::string_view band) {
  if (band == "ALL") return "ALL-Band";
  return model::AsciiUpper(band);
}

std::string shortDate(const OptDate& d) { return d ? model::FormatDate(*d) : std::string(); }

std::string shortDate(std::chrono::system_clock::time_point t) { return model::FormatDate(model::DateOf(t)); }

std::string longDate(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const model::Date d = model::DateOf(t);
  const weekday wd{model::ToSysDays(d)};
  return fmt::format("{}, {} {:02d}, {:04d}", kWeekdays[wd.c_encoding()], kMonths[static_cast<size_t>(d.month - 1)],
                     d.day, d.year);
}

// Pads on the left only, by half the free width plus one: 41 bytes in a width of 73 get (73 - 41)
// / 2 + 1 = 17 blanks. Text as wide as w or wider is returned unchanged.
std::string centerText(std::string_view text, int w) {
  const auto len = static_cast<int>(text.size());
  if (len >= w) return std::string(text);
  std::string out(static_cast<size_t>((w - len) / 2 + 1), ' ');
  out += text;
  return out;
}

// Returns a view into the caller's text, which must outlive it. Cutting "José" (5 bytes in UTF-8)
// to 4 would split the last letter, so the result is "Jos".
std::string_view cutBytes(std::string_view text, size_t max) {
  if (text.size() <= max) return text;
  size_t n = max;
  // Step back over continuation bytes so the cut lands on the start of a character.
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

// Keep max below the width of the column, or the next field follows without a blank. A 10-byte
// date that starts at 7 ends at 17 and is padded to 20.
void truncateAndPad(std::string& line, std::string_view text, size_t max, size_t col) {
  line += cutBytes(text, max);
  padTo(line, col);
}

// The address is not cut, so a long one pushes the submission date to the right.
std::string addressAndDateLine(const ApplicationOperator& op, std::chrono::system_clock::time_point date) {
  std::string line = fmt::format(" Address: {}, {} ", op.QTH, op.SPC);
  padTo(line, 45);
  line += "Submission Date: ";
  line += shortDate(date);
  return line;
}

void appendCertification(std::vector<std::string>& lines, const ApplicationOperator& op,
                         std::chrono::system_clock::time_point date, std::string_view indent) {
  lines.emplace_back();
  lines.push_back(fmt::format("{}I, {} {}, certify that the above contacts were made as stated.", indent,
                              op.FirstName, op.LastName));
  lines.push_back(std::string(indent) + longDate(date));
  lines.emplace_back();
}

std::string bandNumber(std::string_view band) {
  std::string b = model::AsciiLower(band);
  if (!b.empty() && b.back() == 'm') b.pop_back();
  return b;
}

// Both slashes are replaced, so a call such as "QX9VL/P" becomes "QX9VL_P" and the file stays in
// its folder. The unsigned cast matters: where char is signed, bytes of a UTF-8 character would be
// negative, fall below 32 and turn into underscores.
std::string sanitizeFilename(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos) c = '_';
  }
  return out;
}

// Creates the path one component at a time, as mkdir makes only the last one. Trying mkdir first
// and looking afterwards also accepts a folder that another process makes in the meantime.
std::expected<void, std::string> ensureAppFolder(const std::filesystem::path& folder) {
  std::filesystem::path p;
  for (const auto& part : folder) {
    p /= part;
    if (p == p.root_path()) continue;
    if (::mkdir(p.c_str(), 0755) == 0) continue;
    // Saved at once, because the stat call below can overwrite errno.
    const int e = errno;
    struct stat st {};
    // stat follows symbolic links, so a link to a directory is accepted.
    if (e == EEXIST && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    // Something that exists but is no directory is reported as ENOTDIR, which tells the user more
    // than "File exists".
    return std::unexpected("failed to create AwardApplications directory: mkdir " + p.string() + ": " +
                           errnoText(e == EEXIST ? ENOTDIR : e));
  }
  return {};
}

std::expected<std::string, std::string> writeAppFile(const std::filesystem::path& folder, std::string_view name,
                                                     std::span<const std::string> lines, bool finalLineFeed) {
  const std::string safe = sanitizeFilename(name);
  const std::filesystem::path target = folder / safe;
  std::string content;
  for (size_t i = 0; i < lines.size(); ++i) {
    // Line feeds go between lines only; the caller decides by finalLineFeed whether the last line
    // gets one too.
    if (i) content += '\n';
    content += lines[i];
  }
  if (finalLineFeed) content += '\n';

  // A new temporary file (mode 0600) beside the target, flushed and renamed over it.
  if (auto w = util::WriteFileAtomic(target.string(), content, 0600); !w) {
    const util::FileError& e = w.error();
    // An empty op means the error carries its own message instead of an errno value.
    if (e.op.empty()) return std::unexpected("failed to create temp file: " + e.message);
    if (e.op == "create") return std::unexpected("failed to create temp file: " + errnoText(e.err));
    if (e.op == "write") return std::unexpected("failed to write application file: " + errnoText(e.err));
    if (e.op == "rename") return std::unexpected("failed to rename application file: " + errnoText(e.err));
    return std::unexpected("failed to close temp file: " + errnoText(e.err));
  }
  return target.string();
}

// Above 10 the multiple moves in steps of five, except for letter "S". With a divisor of 50, 870
// QSOs give 17, lowered to 15. An unknown letter gives 0.
int kofMultiple(std::string_view letter, int count) {
  const auto* lvl = kofApplicationLevels.find(letter);
  if (!lvl) return 0;
  int n = count / lvl->divisor;
  if (letter != "S" && n > 10) n -= n % 5;
  return n;
}

WriteResult GenerateKOFApplication(const ApplicationOperator& op, std::string_view letter, std::string_view band,
                                   std::span<const ApplicationQSO> qsos, const std::filesystem::path& folder,
                                   Clock::time_point date) {
  constexpr int W = 73;
  if (auto ok = ensureAppFolder(folder); !ok) return std::unexpected(ok.error());
  const auto* lvl = kofApplicationLevels.find(letter);
  if (!lvl) return std::unexpected(fmt::format("invalid award type: {}", letter));

  // The multiple comes from the number of QSOs passed in, so the caller must already have chosen
  // those that count. It is printed from x2 on.
  const int n = kofMultiple(letter, static_cast<int>(qsos.size()));
  const std::string mult = n > 1 ? fmt::format("x{}", n) : std::string();
  const std::string label = bandLabel(band);
  const std::string fileName =
      joinBlank({op.Callsign, label, mult, fmt::format("{}App - {}.txt", lvl->name, shortDate(date))});
  const std::string title =
      joinBlank({"VELT", std::string(lvl->name) + label, mult, "Award/Endorsement Application"});

  std::vector<std::string> lines;
  appendHead(lines, title, W);
  lines.push_back(fmt::format(" Call: {}   Name: {} {}   VELT#: {}   {}: {}", op.Callsign, op.FirstName, op.LastName,
                              op.VELT, lvl->dateLabel, dateFor(op, lvl->dateField)));
  lines.push_back(addressAndDateLine(op, date));
  lines.emplace_back();
  lines.emplace_back("QSO#   QSO Date     Callsign      VELT#    Name         State        Band");
  lines.emplace_back(74, '-');

  // Sorting pointers leaves the caller's list untouched and copies no QSO.
  std::vector<const ApplicationQSO*> rows;
  rows.reserve(qsos.size());
  for (const auto& q : qsos) rows.push_back(&q);
  // Orders by date, then time, then Index; the stable sort keeps the given order for QSOs equal in
  // all three.
  std::stable_sort(rows.begin(), rows.end(), [](const ApplicationQSO* a, const ApplicationQSO* b) {
    if (a->Date != b->Date) return dateLess(a->Date, b->Date);
    if (a->TimeOn != b->TimeOn) return a->TimeOn < b->TimeOn;
    return a->Index < b->Index;
  });
  int nr = 0;
  for (const auto* q : rows) {
    std::string line;
    truncateAndPad(line, std::to_string(++nr), 6, 7);
    truncateAndPad(line, shortDate(q->Date), 10, 20);
    truncateAndPad(line, q->Call, 13, 34);
    // This form prints the number taken out of VELTNr, while the WAS form prints the field as it
    // stands.
    truncateAndPad(line, model::ExtractVELTNumber(q->VELTNr), 8, 43);
    truncateAndPad(line, q->Name, 12, 56);
    truncateAndPad(line, q->State, 12, 69);
    line += cutBytes(bandNumber(q->Band), 5);
    lines.push_back(std::move(line));
  }
  appendCertification(lines, op, date, "");
  return writeAppFile(folder, fileName, lines, true);
}

WriteResult GenerateWASApplication(const ApplicationOperator& op, std::string_view variant, std::string_view band,
                                   std::span<const ApplicationQSO> qsos, const std::filesystem::path& folder,
                                   Clock::time_point date) {
  constexpr int W = 70;
  if (auto ok = ensureAppFolder(folder); !ok) return std::unexpected(ok.error());
  const auto* var = wasApplicationVariants.find(variant);
  if (!var) return std::unexpected(fmt::format("invalid award type: {}", variant));

  const std::string label = bandLabel(band);
  // The title joins the band label straight onto the table name, but the file name drops the
  // name's last character before adding " App". Every table name must therefore be non-empty.
  std::string_view bare = var->name;
  bare.remove_suffix(1);
  const std::string fileName = joinBlank({op.Callsign, label, fmt::format("{} App - {}.txt", bare, shortDate(date))});
  const std::string title = joinBlank({"VELT", std::string(var->name) + label, "Award/Endorsement Application"});

  std::vector<std::string> lines;
  appendHead(lines, title, W);
  std::string opLine =
      fmt::format(" Call: {}   Name: {} {}   VELT#: {}   ", op.Callsign, op.FirstName, op.LastName, op.VELT);
  // Variants without a date label leave the date off the line.
  if (!var->dateLabel.empty()) opLine += fmt::format("{}: {}", var->dateLabel, dateFor(op, var->dateField));
  lines.push_back(std::move(opLine));
  lines.push_back(addressAndDateLine(op, date));
  lines.emplace_back();
  lines.emplace_back(" State    Callsign     VELT#     Name          Date             Band");
  lines.emplace_back(W, '-');

  // The last QSO given for a state is the one printed.
  std::array<const ApplicationQSO*, kStatesByCode.size()> byState{};
  for (const auto& q : qsos) {
    // A QSO whose call is empty or a single blank is passed over, so it can't displace an earlier
    // one for the same state.
    if (q.Call.empty() || q.Call == " ") continue;
    // The binary search needs kStatesByCode in ascending order. Only an exact code matches; "ca"
    // or an unknown code fills no row.
    auto it = std::lower_bound(kStatesByCode.begin(), kStatesByCode.end(), std::string_view(q.State));
    if (it != kStatesByCode.end() && *it == q.State) byState[static_cast<size_t>(it - kStatesByCode.begin())] = &q;
  }
  int worked = 0;
  for (size_t i = 0; i < kStatesByCode.size(); ++i) {
    std::string line = " ";
    line += kStatesByCode[i];
    const ApplicationQSO* q = byState[i];
    // An unworked state still gets its row, so the form lists all fifty.
    if (!q) {
      padTo(line, 65);
      lines.push_back(std::move(line));
      continue;
    }
    ++worked;
    padTo(line, 10);
    truncateAndPad(line, q->Call, 12, 23);
    truncateAndPad(line, q->VELTNr, 9, 33);
    truncateAndPad(line, q->Name, 13, 47);
    truncateAndPad(line, shortDate(q->Date), 10, 64);
    line += cutBytes(model::AsciiUpper(q->Band), 5);
    lines.push_back(std::move(line));
  }
  lines.emplace_back();
  // Counts states with a QSO, not QSOs: three from OH add one.
  lines.push_back(fmt::format("Worked VELT Members in {} States", worked));
  appendCertification(lines, op, date, "");
  // This extra empty line stands in for the final line feed: the text ends with two line feeds
  // after the date, just as the KOF form does.
  lines.emplace_back();
  return writeAppFile(folder, fileName, lines, false);
}

}  // namespace velt::awards
