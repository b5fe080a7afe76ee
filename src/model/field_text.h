// The text of one QSO field, in eight bytes (sixteen for a field whose texts are mostly 8 to 15
// bytes long, such as a frequency written with six decimals).
//
// A log holds hundreds of thousands of records of two dozen texts each, most of them empty or a
// few characters long ("20m", "CW", "599"). A std::string takes 32 bytes even when empty; a
// FieldText takes 8: up to seven bytes are kept in place, a longer text in one block of its own
// (its size, the bytes and a closing NUL). It reads as a std::string_view and offers the
// read-only part of std::string's interface that the program uses, so code written for a
// std::string field reads it unchanged. A std::string is made of it only when asked for (str(),
// or an explicit conversion): a const std::string& bound to a field would be a hidden copy, and
// a pointer kept to that copy would dangle.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace velt::model {

template <std::size_t Bytes>
class BasicFieldText {
  static_assert(Bytes % 8 == 0 && Bytes >= 8 && Bytes <= 64);

 public:
  using value_type = char;
  using size_type = std::size_t;
  using const_iterator = const char*;
  using iterator = const char*;
  static constexpr size_type npos = std::string_view::npos;
  static constexpr size_type kInPlace = Bytes - 1;  // the longest text kept without a block

  BasicFieldText() noexcept = default;
  BasicFieldText(std::string_view s) { set(s); }
  BasicFieldText(const std::string& s) { set(s); }
  BasicFieldText(const char* s) { set(std::string_view(s)); }
  BasicFieldText(const BasicFieldText& o) { set(o.view()); }
  BasicFieldText(BasicFieldText&& o) noexcept { std::memcpy(raw_, o.raw_, sizeof raw_), o.zero(); }
  ~BasicFieldText() { release(raw_); }

  BasicFieldText& operator=(const BasicFieldText& o) { return *this = o.view(); }
  BasicFieldText& operator=(BasicFieldText&& o) noexcept {
    if (this != &o) {
      release(raw_);
      std::memcpy(raw_, o.raw_, sizeof raw_);
      o.zero();
    }
    return *this;
  }
  // The text may lie inside this one: the new text is made before the old one goes.
  BasicFieldText& operator=(std::string_view s) {
    char old[sizeof raw_];
    std::memcpy(old, raw_, sizeof raw_);
    set(s);
    release(old);
    return *this;
  }
  BasicFieldText& operator=(const std::string& s) { return *this = std::string_view(s); }
  BasicFieldText& operator=(const char* s) { return *this = std::string_view(s); }
  BasicFieldText& operator+=(std::string_view s) { return *this = std::string(view()).append(s); }
  BasicFieldText& operator+=(char c) { return *this += std::string_view(&c, 1); }

  void swap(BasicFieldText& o) noexcept {
    char t[sizeof raw_];
    std::memcpy(t, raw_, sizeof raw_);
    std::memcpy(raw_, o.raw_, sizeof raw_);
    std::memcpy(o.raw_, t, sizeof raw_);
  }
  void clear() noexcept {
    release(raw_);
    zero();
  }
  BasicFieldText& assign(std::string_view s) { return *this = s; }

  std::string_view view() const noexcept {
    if (inPlace()) return {raw_ + 1, static_cast<size_type>(static_cast<unsigned char>(raw_[0]) >> 1)};
    const Block* b = blockPtr();
    return b ? std::string_view(b->bytes, b->size) : std::string_view();
  }
  operator std::string_view() const noexcept { return view(); }
  explicit operator std::string() const { return std::string(view()); }
  std::string str() const { return std::string(view()); }

  bool empty() const noexcept { return size() == 0; }
  size_type size() const noexcept { return view().size(); }
  size_type length() const noexcept { return size(); }
  const char* data() const noexcept { return view().data(); }
  const char* begin() const noexcept { return data(); }
  const char* end() const noexcept { return data() + size(); }
  const char* cbegin() const noexcept { return begin(); }
  const char* cend() const noexcept { return end(); }
  char operator[](size_type i) const noexcept { return data()[i]; }
  char front() const noexcept { return data()[0]; }
  char back() const noexcept { return data()[size() - 1]; }
  std::string substr(size_type pos = 0, size_type n = npos) const { return std::string(view().substr(pos, n)); }

  size_type find(std::string_view s, size_type pos = 0) const noexcept { return view().find(s, pos); }
  size_type find(char c, size_type pos = 0) const noexcept { return view().find(c, pos); }
  size_type rfind(std::string_view s, size_type pos = npos) const noexcept { return view().rfind(s, pos); }
  size_type rfind(char c, size_type pos = npos) const noexcept { return view().rfind(c, pos); }
  size_type find_first_of(std::string_view s, size_type pos = 0) const noexcept { return view().find_first_of(s, pos); }
  size_type find_first_not_of(std::string_view s, size_type pos = 0) const noexcept {
    return view().find_first_not_of(s, pos);
  }
  size_type find_last_of(std::string_view s, size_type pos = npos) const noexcept { return view().find_last_of(s, pos); }
  size_type find_last_not_of(std::string_view s, size_type pos = npos) const noexcept {
    return view().find_last_not_of(s, pos);
  }
  bool starts_with(std::string_view s) const noexcept { return view().starts_with(s); }
  bool starts_with(char c) const noexcept { return view().starts_with(c); }
  bool ends_with(std::string_view s) const noexcept { return view().ends_with(s); }
  bool ends_with(char c) const noexcept { return view().ends_with(c); }
  bool contains(std::string_view s) const noexcept { return view().find(s) != npos; }
  bool contains(char c) const noexcept { return view().find(c) != npos; }
  int compare(std::string_view s) const noexcept { return view().compare(s); }
  // The block a text longer than kInPlace lives in (null otherwise), for prefetching.
  const void* block() const noexcept { return inPlace() ? nullptr : blockPtr(); }

  friend bool operator==(const BasicFieldText& a, const BasicFieldText& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const BasicFieldText& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const BasicFieldText& a, const char* b) noexcept { return a.view() == b; }
  friend bool operator==(const BasicFieldText& a, const std::string& b) noexcept { return a.view() == b; }
  friend std::strong_ordering operator<=>(const BasicFieldText& a, const BasicFieldText& b) noexcept {
    return a.view() <=> b.view();
  }
  friend std::strong_ordering operator<=>(const BasicFieldText& a, std::string_view b) noexcept {
    return a.view() <=> b;
  }
  friend std::strong_ordering operator<=>(const BasicFieldText& a, const char* b) noexcept {
    return a.view() <=> std::string_view(b);
  }
  friend std::strong_ordering operator<=>(const BasicFieldText& a, const std::string& b) noexcept {
    return a.view() <=> std::string_view(b);
  }
  friend std::string operator+(const BasicFieldText& a, std::string_view b) { return std::string(a.view()).append(b); }
  friend std::string operator+(std::string_view a, const BasicFieldText& b) { return std::string(a).append(b.view()); }
  friend std::string operator+(const BasicFieldText& a, const BasicFieldText& b) {
    return std::string(a.view()).append(b.view());
  }
  friend std::string operator+(const BasicFieldText& a, const char* b) { return std::string(a.view()).append(b); }
  friend std::string operator+(const char* a, const BasicFieldText& b) { return std::string(a).append(b.view()); }
  friend std::string operator+(const BasicFieldText& a, const std::string& b) {
    return std::string(a.view()).append(b);
  }
  friend std::string operator+(const std::string& a, const BasicFieldText& b) {
    return std::string(a).append(b.view());
  }
  friend std::string operator+(std::string&& a, const BasicFieldText& b) { return std::move(a.append(b.view())); }
  friend std::string operator+(const BasicFieldText& a, char b) { return std::string(a.view()) + b; }
  friend std::string operator+(char a, const BasicFieldText& b) { return std::string(1, a).append(b.view()); }

 private:
  struct Block {
    std::uint32_t size;
    char bytes[1];  // size bytes, then a NUL
  };

  // In place: the first byte holds the size times two plus one (odd), the text follows. In a
  // block: the bytes hold the block's address (even; null for the empty text).
  static bool inPlace(const char* raw) noexcept { return (raw[0] & 1) != 0; }
  static Block* blockOf(const char* raw) noexcept {
    Block* b;
    std::memcpy(&b, raw, sizeof b);
    return b;
  }
  bool inPlace() const noexcept { return inPlace(raw_); }
  const Block* blockPtr() const noexcept { return blockOf(raw_); }
  void zero() noexcept { std::memset(raw_, 0, sizeof raw_); }
  // Frees the block the bytes name, if any.
  static void release(const char* raw) noexcept {
    if (inPlace(raw)) return;
    if (Block* b = blockOf(raw)) ::operator delete(b);
  }
  // Puts s in place of what raw_ holds, which is not freed here (it may be where s lies): s is
  // read whole before raw_ is written.
  void set(std::string_view s) {
    char next[sizeof raw_] = {};
    if (s.size() <= kInPlace) {
      if (!s.empty()) {
        next[0] = static_cast<char>((s.size() << 1) | 1);
        std::memcpy(next + 1, s.data(), s.size());
      }
    } else {
      if (s.size() > UINT32_MAX) throw std::length_error("a field text of 4 GiB or more");
      auto* b = static_cast<Block*>(::operator new(offsetof(Block, bytes) + s.size() + 1));
      b->size = static_cast<std::uint32_t>(s.size());
      std::memcpy(b->bytes, s.data(), s.size());
      b->bytes[s.size()] = '\0';
      std::memcpy(next, &b, sizeof b);
    }
    std::memcpy(raw_, next, sizeof raw_);
  }

  alignas(8) char raw_[Bytes] = {};
};

// Eight bytes, up to seven in place: most fields.
using FieldText = BasicFieldText<8>;
// Sixteen bytes, up to fifteen in place: a frequency with six decimals ("14.025000") is 8 to 10.
using WideFieldText = BasicFieldText<16>;
static_assert(sizeof(FieldText) == 8 && sizeof(WideFieldText) == 16);

template <std::size_t N>
void swap(BasicFieldText<N>& a, BasicFieldText<N>& b) noexcept {
  a.swap(b);
}

std::ostream& operator<<(std::ostream& os, const FieldText& t);
std::ostream& operator<<(std::ostream& os, const WideFieldText& t);

// As a JSON string.
template <class Json, std::size_t N>
void to_json(Json& j, const BasicFieldText<N>& t) {
  j = std::string(t.view());
}
template <class Json, std::size_t N>
void from_json(const Json& j, BasicFieldText<N>& t) {
  t = j.template get_ref<const typename Json::string_t&>();
}

}  // namespace velt::model

template <std::size_t N>
struct std::hash<velt::model::BasicFieldText<N>> {
  std::size_t operator()(const velt::model::BasicFieldText<N>& t) const noexcept {
    return std::hash<std::string_view>{}(t.view());
  }
};
