// One QSO as one ADIF record: its fields sorted by name, then "<EOR>" and an empty line.
#pragma once

#include <string>

#include "model/qso.h"

namespace velt::adif {

// The text of one record, from its first field line through "<EOR>" and the empty line after it.
std::string FormatQSORecord(const model::QSO& qso);
// The same, appended to out.
void AppendQSORecord(std::string& out, const model::QSO& qso);

}  // namespace velt::adif
