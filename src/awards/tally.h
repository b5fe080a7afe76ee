// Counts of distinct things per award band kept while QSOs come and go: the counts a status
// shows (members, states worked) without a pass over the whole log after each change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "awards/basis.h"
#include "awards/tables.h"

namespace velt::awards {

// How many distinct keys each (list, award band) holds: a count of QSOs per key, the key
// counted while its count is above zero. Every QSO counts under "ALL" (band 0); one on an award
// band under that band too. Keys are small dense numbers (a roster position, a state's place).
class DistinctTally {
 public:
  static constexpr size_t kBands = AwardBandsWithAll.size();

  explicit DistinctTally(size_t lists) : counts_(lists * kBands), distinct_(lists * kBands) {}

  // Counts one QSO of the key more (add) or takes back one counted (not add).
  void Change(size_t list, uint8_t band, uint32_t key, bool add) {
    bump(list * kBands, key, add);
    if (band != 0) bump(list * kBands + band, key, add);
  }
  int Distinct(size_t list, uint8_t band) const { return distinct_[list * kBands + band]; }
  bool Has(size_t list, uint8_t band, uint32_t key) const {
    const std::vector<uint32_t>& c = counts_[list * kBands + band];
    return key < c.size() && c[key] > 0;
  }

 private:
  void bump(size_t at, uint32_t key, bool add) {
    std::vector<uint32_t>& c = counts_[at];
    if (key >= c.size()) {
      if (!add) throw std::logic_error("tally: a key removed that was never added");
      c.resize(key + 1);
    }
    if (add) {
      if (c[key]++ == 0) ++distinct_[at];
    } else {
      if (c[key] == 0) throw std::logic_error("tally: a key removed that was never added");
      if (--c[key] == 0) --distinct_[at];
    }
  }
  std::vector<std::vector<uint32_t>> counts_;
  std::vector<int> distinct_;
};

// Dense numbers for keys met one at a time (member numbers, DXCC codes, prefixes): the first key
// gets 0, the next 1, and a key keeps its number for as long as the numbering lives.
template <class Key>
class DenseKeys {
 public:
  uint32_t operator()(const Key& k) {
    return slots_.try_emplace(k, static_cast<uint32_t>(slots_.size())).first->second;
  }

 private:
  std::unordered_map<Key, uint32_t> slots_;
};

// What the count tallies over an operator's eligible QSOs share: the roster and operator number
// they count for, and that operator's eligibility tests.
class OperatorTally {
 public:
  OperatorTally(const membership::MemberDB* db, std::string_view velt) : db_(db), velt_(velt), eligible_(db, velt) {}
  // Whether it counts for this roster and operator number (as given to it).
  bool Serves(const membership::MemberDB* db, std::string_view velt) const { return db_ == db && velt_ == velt; }

 protected:
  bool eligible(const ResolvedQSO& r) const { return isEligible(eligible_, r); }

 private:
  const membership::MemberDB* db_;
  std::string velt_;
  AwardEligibility eligible_;
};

}  // namespace velt::awards
