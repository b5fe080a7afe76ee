// The straightforward two-pass ADIF reader, kept as the fuzz target's oracle.
#pragma once

#include <string_view>

#include "adif/parse.h"

namespace velt::adif::reference {

ParseOutcome parseReaderInternal(std::string_view text, bool withNotes);

}  // namespace velt::adif::reference
