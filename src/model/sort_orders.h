// The 28 named orders the log is held in, and the two sort operations.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "model/qso.h"
#include "model/qso_list.h"

namespace velt::model {

// -1 sorts descending; every other value ascending.
inline constexpr int kSortDescending = -1;
inline constexpr int kSortAscending = 1;

// Sorts the QSOs in place by the named order ("date", "call", ...). The sort is not stable:
// QSOs that compare equal end up in no defined order. An unknown name finds every pair equal.
void SortQSOs(std::vector<QSO>& qsos, std::string_view field, int order);

// As SortQSOs, and returns the index map: entry i is the new position of the QSO that stood at
// position i before the sort.
std::vector<int> SortQSOsWithIndexMap(std::vector<QSO>& qsos, std::string_view field, int order);

// The same on the open log's list: only the row pointers move, never the records.
void SortQSOs(QSOList& qsos, std::string_view field, int order);
std::vector<int> SortQSOsWithIndexMap(QSOList& qsos, std::string_view field, int order);

// The 28 order names.
std::span<const std::string_view> SortFieldNames();
bool IsSortField(std::string_view field);

// Wavelength in metres of the HF/VHF bands 160m..2m ("20m", "20M" and "20" give 20); 999 for
// every other band, the empty band included.
int getBandNum(std::string_view band);

// Sort key of a member number: the value of its leading digits (1234Tx8 -> 1234), 0 when it
// does not begin with a digit; "NONE" (any case) sorts after every number and the empty text
// after "NONE". Very long digit runs saturate instead of overflowing.
int64_t veltToNum(std::string_view velt);

}  // namespace velt::model
