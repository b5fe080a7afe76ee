// Award application files: the applicant and row records every writer takes, the page frame and
// text routines they share, and the atomic file write into the applications folder. Writers
// decide nothing about eligibility: they sort, number, total and lay out the rows they get.
// Widths count bytes (the files are UTF-8 without a byte-order mark, LF line ends).
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/qso.h"

namespace velt::awards {

using OptDate = std::optional<model::Date>;

// The program title and version printed on every page ("Created by %s %s"). Start-up sets them
// once, before any writer runs; they do not change afterwards.
inline std::string AppName = "VeltLogger v2";
inline std::string AppVersion;

// The applicant, filled from the request. Unset dates print as empty text.
struct ApplicationOperator {
  std::string Callsign;
  std::string FirstName;
  std::string LastName;
  std::string VELT;  // as entered, level suffix included
  std::string QTH;
  std::string SPC;
  std::string DXCCCode;
  OptDate MbrDate;
  OptDate KestDate;
  OptDate OsprDate;
  OptDate FalDate;
  OptDate Tx8Date;
};

// KOF, WAS and Tamarack rows. TimeOn is HHMMSS; State is a US state code, or the entity code
// on a Tamarack page; Index is the QSO's position in the log it came from.
struct ApplicationQSO {
  OptDate Date;
  std::string TimeOn;
  std::string Call;
  std::string VELTNr;
  std::string Name;
  std::string State;
  std::string Band;
  int Index = -1;
};

struct PrefixApplicationQSO {
  OptDate Date;
  std::string TimeOn;  // HH:MM:SS
  std::string Call;
  std::string VELTNr;
  std::string Name;
  std::string Prefix;
  std::string Band;
  int64_t Points = 0;
};

struct PalaverApplicationQSO {
  OptDate Date;
  std::string TimeOn;  // HH:MM:SS
  std::string TimeOff;
  std::string Call;
  std::string VELTNr;
  std::string Name;
  std::string SPC;
  std::string Band;
  int Minutes = 0;
};

struct QRPApplicationQSO {
  OptDate Date;
  std::string TimeOn;  // HHMMSS
  std::string Call;
  std::string VELTNr;
  std::string Band;
  double Points = 0;
  double TXPower = 0;
  double RXPower = 0;
};

struct QVRApplicationQSO {
  OptDate Date;
  std::string Call;
  std::string VELTNr;
  std::string Name;
  std::string SPC;
  std::string KeyType;  // BUG, SK or SS
};

struct DXApplicationQSO {
  OptDate Date;
  std::string Call;
  std::string Country;
  std::string VELTNr;
  std::string Name;
  std::string Band;
  int DXCode = 0;
};

// ---- shared texts and routines ----

// "ALL-Band" for exactly "ALL", else the band upper-cased ("20M").
std::string bandLabel(std::string_view band);
// YYYY-MM-DD; empty for an unset date.
std::string shortDate(const OptDate& d);
std::string shortDate(std::chrono::system_clock::time_point t);
// "Sunday, December 13, 2026" (UTC, English names whatever the locale).
std::string longDate(std::chrono::system_clock::time_point t);

// floor((w - len) / 2) + 1 blanks in front of a text shorter than w; longer texts unchanged.
std::string centerText(std::string_view text, int w);
// Appends text cut to max bytes (never inside a UTF-8 character), then blanks up to col bytes.
void truncateAndPad(std::string& line, std::string_view text, size_t max, size_t col);
// Cuts text to at most max bytes at a character boundary.
std::string_view cutBytes(std::string_view text, size_t max);
// " Address: QTH, SPC " padded to 45 bytes, then "Submission Date: " and the short date.
std::string addressAndDateLine(const ApplicationOperator& op, std::chrono::system_clock::time_point date);
// An empty line, the certification sentence, the long date, an empty line; each behind indent.
void appendCertification(std::vector<std::string>& lines, const ApplicationOperator& op,
                         std::chrono::system_clock::time_point date, std::string_view indent);
// "20m" -> "20", "160M" -> "160", "70cm" -> "70c".
std::string bandNumber(std::string_view band);
// Quote, *, /, :, <, >, ?, backslash, | and control characters become "_".
std::string sanitizeFilename(std::string_view name);
// Writes lines joined by LF (plus a final LF when asked) to folder/sanitised name through an
// exclusive 0600 temporary file and a rename; returns the target path.
std::expected<std::string, std::string> writeAppFile(const std::filesystem::path& folder, std::string_view name,
                                                     std::span<const std::string> lines, bool finalLineFeed);
// Creates the folder and its parents with mode 0755.
std::expected<void, std::string> ensureAppFolder(const std::filesystem::path& folder);

// The KOF multiple for a letter's divisor: count / divisor, lowered to a multiple of 5 above 10
// for C and T. 0 or 1 means none is shown.
int kofMultiple(std::string_view letter, int count);

// ---- writers ----
using Clock = std::chrono::system_clock;
using WriteResult = std::expected<std::string, std::string>;

WriteResult GenerateKOFApplication(const ApplicationOperator& op, std::string_view letter, std::string_view band,
                                   std::span<const ApplicationQSO> qsos, const std::filesystem::path& folder,
                                   Clock::time_point date);
WriteResult GenerateWASApplication(const ApplicationOperator& op, std::string_view variant, std::string_view band,
                                   std::span<const ApplicationQSO> qsos, const std::filesystem::path& folder,
                                   Clock::time_point date);

// The Prefix multiple: the Prefix level of the total (GetPrefixLevel), so the page claims the
// level the progress panel shows. The DX multiple of q QSOs: none below 10, then 10, 25, 50,
// 75 ... Both are shown only above 1.
int prefixMultiple(int64_t totalPoints);
int dxMultiple(int q);
// "1234" -> "1,234" padded on the left to six bytes; longer texts whole.
std::string rightCommas6(int64_t n);

WriteResult GeneratePrefixApplication(const ApplicationOperator& op, std::string_view band, int64_t totalPoints,
                                      std::span<const PrefixApplicationQSO> qsos,
                                      const std::filesystem::path& folder, Clock::time_point date);
WriteResult GeneratePalaverApplication(const ApplicationOperator& op, std::string_view band,
                                       std::span<const PalaverApplicationQSO> qsos,
                                       const std::filesystem::path& folder, Clock::time_point date);
WriteResult GenerateQRPApplication(const ApplicationOperator& op, std::string_view awardType, std::string_view band,
                                   std::span<const QRPApplicationQSO> qsos, const std::filesystem::path& folder,
                                   Clock::time_point date);
WriteResult GenerateQVRApplication(const ApplicationOperator& op, std::span<const QVRApplicationQSO> qsos,
                                   const std::filesystem::path& folder, Clock::time_point date);
WriteResult GenerateDXApplication(const ApplicationOperator& op, std::string_view awardType, std::string_view band,
                                  std::span<const DXApplicationQSO> qsos, const std::filesystem::path& folder,
                                  Clock::time_point date);
// tier: one of TamarackTiers exactly; the entity code of each row in State.
WriteResult GenerateTamarackApplication(const ApplicationOperator& op, std::string_view tier, std::string_view band,
                                        std::span<const ApplicationQSO> qsos, const std::filesystem::path& folder,
                                        Clock::time_point date);

// The QRP page's time: "091530" -> "09:15:30Z", "0915" -> "09:15:00Z", shorter texts unchanged.
std::string qrpTime(std::string_view timeOn);
// Position of the normalised band in TamarackBands, 9 for any other band.
int bandSortKey(std::string_view band);

}  // namespace velt::awards
