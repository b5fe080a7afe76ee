// The Prefix, Palaver, QRP, QVR, DX and Tamarack pages on the common frame. Numbers are
// formatted by fmt without a locale, so a decimal point is always ".". Rows equal in every sort
// key keep their input order (stable sorts), so a page never varies between runs.
#include <algorithm>
#include <charconv>
#include <numeric>
#include <set>

#include <fmt/format.h>

#include "awards/application.h"
#include "awards/levels.h"
#include "awards/tables.h"
#include "model/fields.h"
#include "model/member_numbers.h"

namespace velt::awards {

namespace detail {
// Declared here by hand and not through application.h, so whoever changes one of these parameter
// lists must repeat the change here; a mismatch shows up only when linking.
void appendHead(std::vector<std::string>& lines, std::string_view title, int w);
std::string joinBlank(std::initializer_list<std::string_view> parts);
void padTo(std::string& line, size_t col);
}  // namespace detail

namespace {

using detail::appendHead;
using detail::joinBlank;
using detail::padTo;

// Takes off every trailing m of either case, so "20M" gives "20" and "70cm" gives "70c". The view
// is shortened in place and copied only once, on return.
std::string stripTrailingM(std::string_view band) {
  while (!band.empty() && (band.back() == 'm' || band.back() == 'M')) band.remove_suffix(1);
  return std::string(band);
}

// 0 and 1 both give empty text, because a multiple is claimed only from 2 upwards: 1 gives "", 25
// gives "x25".
std::string multipleText(int n) { return n > 1 ? fmt::format("x{}", n) : std::string(); }

// The member number of a row as an integer: its bare digits read with from_chars; 0 when it
// has none or they do not fit.
int64_t memberInt(std::string_view velt) {
  const std::string n = model::ParseVELTNumber(velt);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(n.data(), n.data() + n.size(), v);
  // Both tests are needed: from_chars reports success after reading only a leading run of digits,
  // so the end pointer must also have reached the end of the text. An empty text or an overflowing
  // number gives 0 through the error code.
  return ec == std::errc() && p == n.data() + n.size() ? v : 0;
}

// Sorts pointers into the caller's rows and leaves the rows themselves untouched and uncopied, so
// the span must outlive the result. The sort has to be the stable one, since equal rows are
// promised in input order. Less must be a strict ordering: equal rows compare false both ways.
template <class Row, class Less>
std::vector<const Row*> sorted(std::span<const Row> rows, Less less) {
  std::vector<const Row*> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(&r);
  std::stable_sort(out.begin(), out.end(), [&](const Row* a, const Row* b) { return less(*a, *b); });
  return out;
}

}  // namespace

int prefixMultiple(int64_t totalPoints) { return GetPrefixLevel(totalPoints); }

// Below 50 the steps are fixed; from there integer division rounds down to a whole 25. So 24 gives
// 10, 49 gives 25, 74 gives 50, and 130 gives 50 + 25 * 3 = 125.
int dxMultiple(int q) {
  if (q < 10) return 0;
  if (q < 25) return 10;
  if (q < 50) return 25;
  return 50 + 25 * ((q - 50) / 25);
}

// Six is a minimum width, not a limit: 1234 becomes " 1,234", while 1234567 keeps all nine bytes
// and pushes the end of the line to the right.
std::string rightCommas6(int64_t n) { return fmt::format("{:>6}", model::FormatWithCommas(n)); }

std::string qrpTime(std::string_view t) {
  // Guards the two substr calls below, which need four characters. With four or five characters
  // the seconds read "00", and a fifth character is dropped.
  if (t.size() < 4) return std::string(t);
  std::string sec = t.size() >= 6 ? std::string(t.substr(4, 2)) : std::string("00");
  return fmt::format("{}:{}:{}Z", t.substr(0, 2), t.substr(2, 2), sec);
}

// The band is normalised before the comparison, so the table's own spelling decides. The result is
// used for ordering Red and Gold pages; bands outside the table share the value 9 and are then
// ordered by the later sort keys.
int bandSortKey(std::string_view band) {
  const std::string b = model::NormalizeBand(band);
  for (size_t i = 0; i < TamarackBands.size(); ++i)
    if (TamarackBands[i] == b) return static_cast<int>(i);
  return 9;
}

// The multiple in the title and file name comes from totalPoints, while the last column adds up
// the rows. The caller must therefore pass a total that belongs to the same rows, or the heading
// and the last line disagree.
WriteResult GeneratePrefixApplication(const ApplicationOperator& op, std::string_view band, int64_t totalPoints,
                                      std::span<const PrefixApplicationQSO> qsos,
                                      const std::filesystem::path& folder, Clock::time_point date) {
  constexpr int W = 90;
  // The folder has to exist before writeAppFile puts its temporary file there. Doing it first also
  // means a folder error returns before any line is built.
  if (auto ok = ensureAppFolder(folder); !ok) return std::unexpected(ok.error());
  const std::string mult = multipleText(prefixMultiple(totalPoints));
  const std::string label = bandLabel(band);
  // Some pieces are views of temporary strings. They live until the end of this full expression,
  // which is long enough because joinBlank returns a string of its own.
  const std::string fileName = joinBlank({op.Callsign, label, mult, "Prefix App - " + shortDate(date) + ".txt"});
  std::vector<std::string> lines;
  appendHead(lines, joinBlank({"VELT Prefix", label, mult, "Award/Endorsement Application"}), W);
  lines.push_back(
      fmt::format(" Call: {}   Name: {} {}   VELT#: {}   ", op.Callsign, op.FirstName, op.LastName, op.VELT));
  lines.push_back(addressAndDateLine(op, date));
  lines.emplace_back();
  lines.emplace_back("QSO#   QSO Date     Callsign      VELT#    Name         Prefix       Band    Total Points");
  lines.emplace_back(W, '-');
  int64_t running = 0;
  int nr = 0;
  // Only the prefix is compared, so QSOs with the same prefix stay in the order the caller gave
  // them. The sorted vector is a temporary that the range-for keeps alive for the whole loop.
  for (const auto* q : sorted(qsos, [](const auto& a, const auto& b) { return a.Prefix < b.Prefix; })) {
    // Added before the line is built, so each row shows the total including itself and the last
    // row shows the sum of all rows.
    running += q->Points;
    std::string line = fmt::format("{:5d}  ", ++nr);
    // The last argument is the byte position where the next column starts, counted from the start
    // of the line, not a column width. Each limit is smaller than the room available: the date
    // fills bytes 7 to 16 and is padded to 20, the call may fill 20 to 32 and is padded to 34. A
    // text cut at its limit thus still has a blank after it. Change the heading together with
    // these numbers.
    truncateAndPad(line, shortDate(q->Date), 10, 20);
    truncateAndPad(line, q->Call, 13, 34);
    truncateAndPad(line, q->VELTNr, 8, 43);
    truncateAndPad(line, q->Name, 12, 56);
    truncateAndPad(line, q->Prefix, 12, 69);
    truncateAndPad(line, stripTrailingM(q->Band), 5, 77);
    line += model::FormatWithCommas(running);
    lines.push_back(std::move(line));
  }
  appendCertification(lines, op, date, "");
  return writeAppFile(folder, fileName, lines, true);
}

// Works out its own total from the rows, unlike the Prefix page, which is given one. That total is
// taken before the layout starts because the level goes into the title and the file name.
WriteResult GeneratePalaverApplication(const ApplicationOperator& op, std::string_view band,
                                       std::span<const PalaverApplicationQSO> qsos,
                                       const std::filesystem::path& folder, Clock::time_point date) {
  constexpr int W = 76;
  if (auto ok = ensureAppFolder(folder); !ok) return std::unexpected(ok.error());
  int64_t total = 0;
  for (const auto& q : qsos) total += q.Minutes;
  const int level = GetPVLevel(total);
  std::string namePiece, titlePiece;
  // Only the exact text "ALL" can give a Basic page. With level 1 it yields "Basic Palaver", with
  // level 3 "Palaver x3". A single band always carries a multiple, and max lifts level 0 to 1, so
  // "20m" at level 0 yields "Palaver 20M x1".
  if (band == "ALL") {
    namePiece = level > 1 ? fmt::format("Palaver x{}", level) : "Basic Palaver";
    titlePiece = level > 1 ? fmt::format("x{}", level) : "Basic";
  } else {
    const int m = std::max(level, 1);
    namePiece = fmt::format("Palaver {} x{}", model::AsciiUpper(band), m);
    titlePiece = fmt::format("x{}", m);
  }
  const std::string fileName = joinBlank({op.Callsign, namePiece, "App - " + shortDate(date) + ".txt"});
  std::vector<std::string> lines;
  // titlePiece carries no band, because bandLabel already supplies it here; namePiece has the band
  // built in for the file name.
  appendHead(lines, joinBlank({"VELT Palaver", bandLabel(band), titlePiece, "Award/Endorsement Application"}), W);
  std::string opLine = " Call: " + op.Callsign;
  padTo(opLine, 26);
  opLine += fmt::format("Name: {} {}   ", op.FirstName, op.LastName);
  padTo(opLine, 56);
  opLine += "VELT#: " + op.VELT;
  lines.push_back(std::move(opLine));
  lines.push_back(addressAndDateLine(op, date));
  lines.emplace_back();
  lines.emplace_back("  QSO Date      Call        Op          VELT                   QSO   Total");
  lines.emplace_back(" YYYY-MM-DD    Worked      Name          Nr       SPC   Band   Mins  Minutes");
  lines.emplace_back(W, '-');
  int64_t running = 0;
  for (const auto* q : sorted(qsos, [](const auto& a, const auto& b) {
         // An unset date compares less than any set one, so undated rows come first. Times compare
         // as text, which is also time order as long as they have the fixed HH:MM:SS form.
         if (a.Date != b.Date) return a.Date < b.Date;
         if (a.TimeOn != b.TimeOn) return a.TimeOn < b.TimeOn;
         return a.Call < b.Call;
       })) {
    running += q->Minutes;
    std::string line = " ";
    truncateAndPad(line, shortDate(q->Date), 10, 15);
    truncateAndPad(line, q->Call, 11, 27);
    truncateAndPad(line, q->Name, 12, 40);
    truncateAndPad(line, q->VELTNr, 9, 50);
    truncateAndPad(line, q->SPC, 5, 56);
    truncateAndPad(line, model::AsciiUpper(q->Band), 5, 63);
    // Three digits are a minimum width. The field starts at byte 63 and the total at 69, so up to
    // five digits still leave a blank between the two.
    line += fmt::format("{:3d}", q->Minutes);
    padTo(line, 69);
    line += rightCommas6(running);
    lines.push_back(std::move(line));
  }
  lines.emplace_back();
  lines.emplace_back(" QSO Band      QSO Minutes");
  lines.emplace_back(26, '-');
  // The summary follows the order of AwardBands, not of the rows. A row counts only if its Band is
  // spelled exactly as in that table, and bands without minutes get no line.
  for (auto b : AwardBands) {
    int64_t minutes = 0;
    for (const auto& q : qsos)
      if (q.Band == b) minutes += q.Minutes;
    if (minutes <= 0) continue;
    std::string line = fmt::format("{:>6}", model::AsciiUpper(b));
    padTo(line, 16);
    line += rightCommas6(minutes);
    lines.push_back(std::move(line));
  }
  appendCertification(lines, op, date, " ");
  return writeAppFile(folder, fileName, lines, true);
}

WriteResult GenerateQRPApplication(const ApplicationOperator& op, std::string_view awardType, std::string_view band,
                                   std::span<const QRPApplicationQSO> qsos, const std::filesystem::path& folder,
                                   Clock::time_point date) {
  if (auto ok = ensureAppFolder(folder); !ok) return std::unexpected(ok.error());
  // Only these two exact spellings are accepted. The test comes after the folder step, so a
  // refused type returns its error with the folder already created.
  if (awardType != "QRPx1" && awardType != "QRPx2")
    return std::unexpected(fmt::format("invalid QRP award type: {}", awardType));
  const bool both = awardType == "QRPx2";
  // The 2xQRP page is wider by the column for the other station's power; the heading, the rule and
  // the rows all depend on the same flag and must change together.
  const int W = both ? 82 : 73;
  const std::string_view award = both ? "2xQRP" : "1xQRP";
  const std::string label = bandLabel(band);
  const std::string fileName =
      joinBlank({op.Callsign, label, fmt::format("{} App - {}.txt", award, shortDate(date))});
  std::vector<std::string> lines;
  appendHead(lines, joinBlank({"VELT", label, award, "Award/Endorsement Application"}), W);
  lines.push_back(fmt::format(" Call: {}   Name: {} {}   VELT#: {}", op.Callsign, op.FirstName, op.LastName, op.VELT));
  lines.push_back(addressAndDateLine(op, date));
  lines.emplace_back();
  lines.emplace_back(both ? "YYYY-MM-DD    Time     Callsign    VELT#   Band  Points    Total   My Pwr  His Pwr"
                          : "YYYY-MM-DD    Time     Callsign    VELT#   Band  Points    Total   My Pwr  ");
  lines.emplace_back(static_cast<size_t>(W), '-');
  double running = 0;
  for (const auto* q : sorted(qsos, [](const auto& a, const auto& b) {
         if (a.Date != b.Date) return a.Date < b.Date;
         if (a.TimeOn != b.TimeOn) return a.TimeOn < b.TimeOn;
         return a.Call < b.Call;
       })) {
    // The sum keeps its full precision and is rounded only when printed. With 1.25 and 1.25 the
    // total prints as 2.5, whatever the single rows were rounded to.
    running += q->Points;
    std::string line;
    truncateAndPad(line, shortDate(q->Date), 10, 12);
    truncateAndPad(line, qrpTime(q->TimeOn), 10, 23);
    truncateAndPad(line, q->Call, 11, 35);
    truncateAndPad(line, q->VELTNr, 7, 43);
    truncateAndPad(line, model::AsciiUpper(q->Band), 5, 50);
    truncateAndPad(line, fmt::format("{:.1f}", q->Points), 8, 58);
    // The minimum width of six lines up the decimal points for totals up to 9999.9, which the
    // plain points column to its left does not do.
    truncateAndPad(line, fmt::format("{:6.1f}", running), 8, 67);
    line += fmt::format("{:.3f}", q->TXPower);
    if (both) {
      padTo(line, 76);
      line += fmt::format("{:.3f}", q->RXPower);
    }
    lines.push_back(std::move(line));
  }
  appendCertification(lines, op, date, "");
  return writeAppFile(folder, fileName, lines, true);
}

WriteResult GenerateQVRApplication(const ApplicationOperator& op, std::span<const QVRApplicationQSO> qsos,
                                   const std::filesystem::path& folder, Clock::time_point date) {
  constexpr int W = 73;
  if (auto ok = ensureAppFolder(folder); !ok) return std::unexpected(ok.error());
  const std::string fileName = op.Callsign + " Quiver Award App - " + shortDate(date) + ".txt";
  std::vector<std::string> lines;
  appendHead(lines, "VELT Quiver Award/Endorsement Application", W);
  lines.push_back(fmt::format(" Call: {}   Name: {} {}   VELT#: {}      Mbr-Date: {}", op.Callsign, op.FirstName,
                              op.LastName, op.VELT, shortDate(op.MbrDate)));
  lines.push_back(addressAndDateLine(op, date));
  lines.emplace_back();
  lines.emplace_back("QSO#   QSO Date     Callsign      VELT#    Name         SPC          Key");
  lines.emplace_back(74, '-');
  // Key types compare as text, giving BUG, SK, SS. Member numbers compare as integers, so 95 comes
  // before 1024, where a text comparison would put "1024" first. Rows without a readable number
  // have the value 0 and lead their group.
  const auto rows = sorted(qsos, [](const auto& a, const auto& b) {
    if (a.KeyType != b.KeyType) return a.KeyType < b.KeyType;
    const int64_t na = memberInt(a.VELTNr), nb = memberInt(b.VELTNr);
    if (na != nb) return na < nb;
    return a.Date < b.Date;
  });
  int nr = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto* q = rows[i];
    // A new key type starts a new block: an empty line, and numbering from 1 again. This relies on
    // the key type being the first sort key; otherwise one type would be split into several
    // blocks.
    if (i > 0 && rows[i - 1]->KeyType != q->KeyType) {
      lines.emplace_back();
      nr = 0;
    }
    std::string line;
    truncateAndPad(line, std::to_string(++nr), 6, 7);
    truncateAndPad(line, shortDate(q->Date), 10, 20);
    truncateAndPad(line, q->Call, 13, 34);
    truncateAndPad(line, q->VELTNr, 8, 43);
    truncateAndPad(line, q->Name, 12, 56);
    truncateAndPad(line, q->SPC, 12, 69);
    line += q->KeyType;
    lines.push_back(std::move(line));
  }
  appendCertification(lines, op, date, "");
  return writeAppFile(folder, fileName, lines, true);
}

// The multiple is taken from the number of rows, so the caller must pass just the QSOs that count.
// For example, 30 rows claim "x25" and 9 rows claim nothing.
WriteResult GenerateDXApplication(const ApplicationOperator& op, std::string_view awardType, std::string_view band,
                                  std::span<const DXApplicationQSO> qsos, const std::filesystem::path& folder,
                                  Clock::time_point date) {
  constexpr int W = 74;
  if (auto ok = ensureAppFolder(folder); !ok) return std::unexpected(ok.error());
  if (awardType != "DXQ" && awardType != "DXC")
    return std::unexpected(fmt::format("invalid DX award type: {}", awardType));
  const std::string mult = multipleText(dxMultiple(static_cast<int>(qsos.size())));
  const std::string label = bandLabel(band);
  const std::string fileName =
      joinBlank({op.Callsign, label, mult, fmt::format("{} App - {}.txt", awardType, shortDate(date))});
  std::vector<std::string> lines;
  appendHead(lines, joinBlank({"VELT", awardType, label, mult, "Award/Endorsement Application"}), W);
  // The applicant's SPC stands in when no DXCC code was given.
  lines.push_back(fmt::format(" Call: {}   Name: {} {}   VELT#: {}   My DXCC: {}  ", op.Callsign, op.FirstName,
                              op.LastName, op.VELT, op.DXCCCode.empty() ? op.SPC : op.DXCCCode));
  lines.push_back(addressAndDateLine(op, date));
  lines.emplace_back();
  lines.emplace_back("QSO   QSO Date    Callsign    Country         VELT#   Name            Band");
  lines.emplace_back(W, '-');
  int nr = 0;
  for (const auto* q : sorted(qsos, [](const auto& a, const auto& b) {
         // Ordered by the numeric entity code, not by the printed country name, so the Country
         // column need not look alphabetical. Rows left at the default code 0 come before all
         // positive codes.
         if (a.DXCode != b.DXCode) return a.DXCode < b.DXCode;
         return a.Call < b.Call;
       })) {
    std::string line;
    truncateAndPad(line, std::to_string(++nr), 5, 6);
    truncateAndPad(line, shortDate(q->Date), 10, 18);
    truncateAndPad(line, q->Call, 11, 30);
    // Both branches are made views, so the choice copies no string.
    truncateAndPad(line, q->Country.empty() ? std::string_view("Unknown") : std::string_view(q->Country), 15, 46);
    truncateAndPad(line, q->VELTNr, 7, 54);
    truncateAndPad(line, q->Name, 15, 70);
    line += model::AsciiUpper(q->Band);
    lines.push_back(std::move(line));
  }
  appendCertification(lines, op, date, "");
  return writeAppFile(folder, fileName, lines, true);
}

WriteResult GenerateTamarackApplication(const ApplicationOperator& op, std::string_view tier, std::string_view band,
                                        std::span<const ApplicationQSO> qsos, const std::filesystem::path& folder,
                                        Clock::time_point date) {
  constexpr int W = 100;
  // Checked before the folder step, so a wrong tier leaves nothing behind on disk. The comparison
  // is exact, including case.
  if (std::find(TamarackTiers.begin(), TamarackTiers.end(), tier) == TamarackTiers.end())
    return std::unexpected(fmt::format("invalid Tamarack tier: {}", tier));
  if (auto ok = ensureAppFolder(folder); !ok) return std::unexpected(ok.error());

  std::string awardName = fmt::format("Canadian Tamarack - {} Tamarack", tier);
  // Only an Orange page for one band names the band, as in "Canadian Tamarack - Orange Tamarack
  // 20M". For the other tiers the band argument has no effect on the page.
  if (tier == "Orange" && !band.empty() && band != "ALL") awardName += " " + model::AsciiUpper(band);
  const std::string fileName = joinBlank({op.Callsign, awardName, "App -", shortDate(date) + ".txt"});
  std::vector<std::string> lines;
  appendHead(lines, "VELT " + awardName + " Award Application", W);

  std::string who = fmt::format(" Call: {}   Name: {} {}   VELT#: {}", model::Trim(op.Callsign),
                                model::Trim(op.FirstName), model::Trim(op.LastName), op.VELT);
  while (!who.empty() && (who.back() == ' ' || who.back() == '\t')) who.pop_back();
  lines.push_back(std::move(who));
  std::string address = " Address: ";
  // The comma appears only between two filled fields; with one of them empty, the sum in the else
  // branch is simply the other one.
  if (!op.QTH.empty() && !op.SPC.empty()) address += op.QTH + ", " + op.SPC;
  else address += op.QTH + op.SPC;
  const std::string submitted = "Submission Date: " + shortDate(date);
  // Pushes the date to the right edge of the page. " Address: Ottawa, ON" has 20 bytes and the
  // date text 27, leaving 100 - 47 = 53 blanks. The subtraction is signed because an overlong
  // address would wrap an unsigned one to a huge count; in that case one blank remains.
  const auto blanks = std::max<ptrdiff_t>(1, W - static_cast<ptrdiff_t>(address.size() + submitted.size()));
  lines.push_back(address + std::string(static_cast<size_t>(blanks), ' ') + submitted);
  lines.emplace_back();
  lines.emplace_back(
      "QSO#   QSO Date     Callsign      SPC      Province/Territory     VELT#    Name         Band");
  lines.emplace_back(W, '-');

  // This flag selects both the sort order and the form of the summary line, so rows are grouped by
  // band exactly where bands are counted.
  const bool byBand = tier == "Red" || tier == "Gold";
  const auto rows = sorted(qsos, [&](const ApplicationQSO& a, const ApplicationQSO& b) {
    if (byBand) {
      const int ka = bandSortKey(a.Band), kb = bandSortKey(b.Band);
      if (ka != kb) return ka < kb;
    }
    if (a.State != b.State) return a.State < b.State;
    if (a.Date != b.Date) return a.Date < b.Date;
    // The log position settles rows of the same state and date, so their order follows the log and
    // not the order in which the caller collected them.
    return a.Index < b.Index;
  });
  int nr = 0;
  // Holds views into the State texts of the caller's rows, which outlive this function's use of
  // them. The set of bands must own its strings, because NormalizeBand returns a temporary.
  std::set<std::string_view> entities;
  std::set<std::string> bands;
  for (const auto* q : rows) {
    std::string line = fmt::format("{:5d}  ", ++nr);
    truncateAndPad(line, shortDate(q->Date), 10, 20);
    truncateAndPad(line, q->Call, 13, 34);
    truncateAndPad(line, q->State, 8, 43);
    // A code without an entry gives a null pointer; the column is then filled with blanks so that
    // the following ones stay in place.
    const auto* name = TamarackEntityNames.find(q->State);
    truncateAndPad(line, name ? *name : std::string_view(), 22, 66);
    truncateAndPad(line, q->VELTNr, 8, 75);
    truncateAndPad(line, q->Name, 12, 88);
    line += stripTrailingM(q->Band);
    lines.push_back(std::move(line));
    entities.insert(q->State);
    // The row itself is printed with any band, but only bands of the Tamarack set enter the count.
    // The test runs before the move, which empties b.
    if (std::string b = model::NormalizeBand(q->Band); ValidTamarackBands.contains(b)) bands.insert(std::move(b));
  }
  lines.emplace_back(W, '-');
  // The figures are shown, not enforced: a page short of the required number is written all the
  // same.
  if (byBand)
    lines.push_back(fmt::format(" Contacts: {} of {} required   Entities: {}   Bands: {} of {}", rows.size(),
                                10 * TamarackBands.size(), entities.size(), bands.size(), TamarackBands.size()));
  else
    lines.push_back(fmt::format(" Entities: {} of {} required", entities.size(), 10));
  appendCertification(lines, op, date, "");
  return writeAppFile(folder, fileName, lines, true);
}

}  // namespace velt::awards
