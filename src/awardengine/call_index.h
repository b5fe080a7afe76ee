// The award engine's index from call to members: one flat open-addressing table of half a cache
// line per call, because a run looks up every QSO's call and a node-based map spends most of
// that time on cache misses. Most calls list one member, kept in the slot itself, and most calls
// are short enough for the slot's key to hold them in place.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "awardengine/award_types.h"
#include "model/field_text.h"

namespace velt::awardengine {

class CallIndex {
 public:
  static uint64_t Hash(std::string_view call) { return std::hash<std::string_view>{}(call); }

  void reserve(size_t calls) {
    if (calls * 2 > slots_.size()) rehash(std::bit_ceil(calls * 2 + 16));
  }

  // Lists m under the call unless the last member listed there has the same plain number
  // (members arrive in ascending order, so that is the only place a repeat can be).
  void add(std::string_view call, const Member* m) {
    if ((used_ + 1) * 2 > slots_.size()) rehash(std::max<size_t>(64, slots_.size() * 2));
    const uint64_t h = Hash(call);
    Slot& s = slots_[probe(call, h)];
    if (!s.first) {
      s.key.assign(call);
      s.hash = h;
      s.first = m;
      ++used_;
      return;
    }
    const Member* last = s.tail == kNone ? s.first : more_[s.tail].member;
    if (last->PlainNumber == m->PlainNumber) return;
    auto e = static_cast<uint32_t>(more_.size());
    more_.push_back({m, kNone});
    if (s.tail == kNone) s.next = e;
    else more_[s.tail].next = e;
    s.tail = e;
  }

  // Starts loading the slot of a hash that a look-up will need soon.
  void prefetch(uint64_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
  }

  // Calls f(member) for each member listed under the call, in listing order; hash is
  // Hash(call).
  template <class F>
  void forEach(std::string_view call, uint64_t hash, F f) const {
    if (slots_.empty()) return;
    const Slot& s = slots_[probe(call, hash)];
    if (!s.first) return;
    f(s.first);
    for (uint32_t e = s.next; e != kNone; e = more_[e].next) f(more_[e].member);
  }
  template <class F>
  void forEach(std::string_view call, F f) const {
    forEach(call, Hash(call), f);
  }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  struct alignas(32) Slot {
    model::FieldText key;
    uint64_t hash = 0;
    const Member* first = nullptr;  // null: an empty slot
    uint32_t next = kNone;          // second member and on, in more_
    uint32_t tail = kNone;
  };
  struct Entry {
    const Member* member;
    uint32_t next;
  };

  // The slot holding the call, or the empty slot where it would go.
  size_t probe(std::string_view call, uint64_t h) const {
    const size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (!s.first || (s.hash == h && s.key == call)) return i;
    }
  }

  void rehash(size_t capacity) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(capacity, Slot{});
    for (Slot& s : old)
      if (s.first) slots_[probe(s.key.view(), s.hash)] = std::move(s);
  }

  std::vector<Slot> slots_;
  std::vector<Entry> more_;
  size_t used_ = 0;
};

}  // namespace velt::awardengine
