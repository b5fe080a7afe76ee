// One QSO as one ADIF record: its fields sorted by name, then "<EOR>" and an empty line.
#pragma once

#include <string>
#include <string_view>

#include "model/qso.h"

namespace velt::adif {

// The text of one record, from its first field line through "<EOR>" and the empty line after it.
std::string FormatQSORecord(const model::QSO& qso);
// The same, appended to out.
void AppendQSORecord(std::string& out, const model::QSO& qso);

// The record for a reader that takes UTF-8 only (inside a JSON text): each name and value that is
// not UTF-8 is written as AsUTF8 gives it, and its length counts the bytes written.
std::string FormatQSORecordUTF8(const model::QSO& qso);

// s when it is UTF-8. Otherwise each byte that begins no UTF-8 character becomes the character it
// stands for in Windows-1252 (Latin-1 for every letter; the bytes 0x80 to 0x9F give its quotes,
// dashes and euro sign), and the UTF-8 characters around it stay as they are.
std::string AsUTF8(std::string_view s);

}  // namespace velt::adif
