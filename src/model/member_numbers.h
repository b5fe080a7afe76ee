// Member numbers, the SPC exchange and the US/Canadian state and province codes.
//
// A member number is a digit string, optionally followed by a level letter (C, T or S, either
// case) and, only after a level letter, a multiple ("x" or "X" and digits), as in 1234Tx8. The
// bare digit string is the member's key: 1234Tx8 is member 1234, never 12348.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "model/text.h"  // Normalize, FormatWithCommas and the other shared text rules

namespace velt::model {

// The bare member number ("1234Tx8" -> "1234", "0042" -> "0042"), or the empty text when the
// text is not a member number ("1234x8", "12a4", "C").
std::string ParseVELTNumber(std::string_view s);

// The trimmed text up to and including its last ASCII digit ("1234T" -> "1234"); the empty
// text when there is no digit.
std::string ExtractVELTNumber(std::string_view s);

// ExtractVELTNumber read as a signed decimal integer; 0 when it does not read as one. Since
// "1234Tx8" keeps its multiple, it gives 0; use ParseVELTNumber for the member key.
int64_t VELTToInt(std::string_view s);

// The plain decimal form of a text that reads as an integer ("0042" -> "42", "+7" -> "7");
// otherwise the trimmed text.
std::string NormalizeNumber(std::string_view s);

// The SPC of a contact: the state as given when it is a US or Canadian code, else the country,
// else "UNK". Never empty.
std::string ComputeSPC(std::string_view state, std::string_view country);

// True when the trimmed, upper-cased text is one of the US or Canadian codes.
bool IsValidUSCAState(std::string_view s);

// The 54 US codes (states, DC, PR, VI, GU) and the 13 Canadian codes, in their fixed order.
std::span<const std::string_view> USStateCodes();
std::span<const std::string_view> CanadianCodes();

}  // namespace velt::model
