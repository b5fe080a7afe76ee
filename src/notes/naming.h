// How a station's notes file is named: by member number when the station has one, else by its
// callsign; and which identifiers the notes routes accept.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velt::notes {

// Trimmed and upper-cased; a call with "/" is cut to its longest piece, the first of equally
// long ones: QA1AA/P -> QA1AA, QC3/QA1AA -> QA1AA, QD6/QB7 -> QD6, "/" -> "".
std::string cleanCallsign(std::string_view callsign);

// The file of an identifier: a whole decimal number above 0 gives its plain form ("0042" ->
// "42.txt"); anything else is cleaned as a callsign and keeps only the letters A-Z and the digits
// ("QA1AA/P" -> "QA1AA.txt"). The empty text when nothing is left: the identifier names no file.
std::string getNotesFilename(std::string_view identifier);

// A member number as typed: trimmed and read whole as a decimal integer, in its plain form.
// None when it does not read (1234T), or is 0 or negative.
std::optional<std::string> memberNumber(std::string_view velt);

// The bare member number the roster holds for a cleaned callsign when it names exactly one
// member; the empty text otherwise (also when no roster is loaded).
using MemberLookup = std::function<std::string(std::string_view cleanedCall)>;

struct Station {
  std::string number;      // plain decimal, or empty
  std::string callsign;    // cleaned, or empty
  std::string identifier;  // the number when there is one, else the callsign
};

// The station a form names: its number as typed, else the roster's number for the call.
Station ResolveStation(std::string_view callsign, std::string_view velt, const MemberLookup& lookup);

// The two files of a station that has a number and a callsign: the one its notes were filed
// under before the number was known, and the number's. None without both.
struct Migration {
  std::string from;  // the callsign's file
  std::string to;    // the number's file
};
std::optional<Migration> MigrationFor(const Station& station);

// An identifier received from a window must be a station's name, not a path: refused when it
// holds "..", "/", an encoded slash ("%2F"), a NUL or a byte outside ASCII. The message says why.
std::expected<void, std::string> ValidateIdentifier(std::string_view identifier);

}  // namespace velt::notes
