// The club roster: one member a line of pipe-separated text, held in memory with its indexes,
// and the look-ups the rest of the program asks of it. A roster is never changed after it is
// built (apart from the lazily built DX-code table), so any number of threads may read one.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "model/qso.h"

namespace velt::membership {

// Tables keyed by text: open addressing over one flat array (no node per entry, keys of up to
// 15 bytes held inline), looked up by string_view without building a string.
struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
template <class V>
using StringMap = boost::unordered_flat_map<std::string, V, StringHash, std::equal_to<>>;
using StringSet = boost::unordered_flat_set<std::string, StringHash, std::equal_to<>>;
// The roster's own tables: their texts are views of copies the roster keeps for as long as it
// lives, so an entry is a view and a number, and building a table writes no strings.
template <class V>
using KeyMap = boost::unordered_flat_map<std::string_view, V, StringHash, std::equal_to<>>;
using KeySet = boost::unordered_flat_set<std::string_view, StringHash, std::equal_to<>>;

namespace detail {
struct CallIndex;
struct SearchText;  // member_search.cpp
struct SearchTextSlot {
  std::once_flag once;
  std::shared_ptr<const SearchText> text;
};
}  // namespace detail

struct Member {
  std::string VELT;    // as the roster writes it: 1234, 1234C, 1234Tx8 ...
  std::string VELTNr;  // bare number, the key of ByVELT; may be empty
  std::string Call;    // upper-cased; Silent Keys kept as CALL/SK, old entries as CALL/EX
  std::string Name;
  std::string QTH;
  std::string SPC;
  std::string OtherCalls;  // comma-separated, upper-cased as a whole
  std::string DXCode;
  std::string DXEntity;
  std::optional<model::Date> JoinDate;
  std::optional<model::Date> KestDate;
  std::optional<model::Date> OsprDate;
  std::optional<model::Date> Tx8Date;
  std::optional<model::Date> FalDate;
  std::string Status;  // "SK" Silent Key, "IA" inactive, else active
  std::string LastName;

  bool IsSilentKey() const { return Status == "SK"; }
  bool IsActive() const { return Status != "SK" && Status != "IA"; }
  // The level letter written in the roster's own number: "S", "T", "C", "TX8" or "".
  std::string GetLevel() const;

  bool operator==(const Member&) const = default;
};

class MemberDB {
 public:
  MemberDB();
  MemberDB(MemberDB&&) noexcept;
  MemberDB& operator=(MemberDB&&) noexcept;
  ~MemberDB();

  // The tables are read here and written through the Set methods below, which keep their texts.
  std::vector<Member> Members;
  KeyMap<int> ByCall;                     // primary call -> position
  KeyMap<int> ByVELT;                     // bare number -> position
  KeyMap<std::string_view> OtherCalls;    // other call -> bare number of its first lister
  KeySet AmbiguousOthers;                 // calls that cannot be tied to one number

  int Count() const { return static_cast<int>(Members.size()); }

  // Appends a member and updates the indexes (the roster's line-by-line rule).
  void Add(Member m);
  // Rebuilds the four indexes from Members.
  void RebuildIndexes();
  // One table entry each, replacing an entry of the same key (the cache file's tables).
  void SetCallPosition(std::string_view call, int pos);
  void SetNumberPosition(std::string_view number, int pos);
  void SetOtherCall(std::string_view call, std::string_view number);
  void SetAmbiguous(std::string_view call);

  const Member* LookupCall(std::string_view call) const;
  const Member* LookupCallPast(std::string_view call) const;
  const Member* LookupCallUnique(std::string_view call) const;
  const Member* LookupCallWithVELT(std::string_view call, std::string_view number) const;
  const Member* LookupVELT(std::string_view number) const;
  std::optional<std::vector<std::string>> GetAllRelatedCallsigns(std::string_view call) const;
  std::optional<std::vector<std::string>> PartialMatchCall(std::string_view pattern) const;
  std::string DXSPCForCode(std::string_view code) const;

  // Whether a normalised call is in AmbiguousOthers.
  bool IsAmbiguous(std::string_view call) const;

  // The lower-cased member texts the member search reads, built on the first search.
  const detail::SearchText& SearchTexts() const;

 private:
  const detail::CallIndex& calls() const;
  void forgetCalls();
  std::string_view keep(std::string_view text);
  struct TextStore;
  std::unique_ptr<TextStore> text_;  // the tables' texts
  struct DXTable;
  std::unique_ptr<DXTable> dx_;
  std::unique_ptr<detail::CallIndex> calls_;  // built on the first look-up
  std::unique_ptr<detail::SearchTextSlot> search_;
};

// Reads the roster text. Fails only when the stream fails or a line exceeds 1 MiB.
std::expected<MemberDB, std::string> ParseReader(std::istream& in);
std::expected<MemberDB, std::string> ParseRoster(std::string_view text);

// Roster dates: "05 Mar 2019", "5 Mar 2019" or "2019-03-05"; anything else is not set.
std::optional<model::Date> ParseRosterDate(std::string_view text);
// YYYY-MM-DD, or the empty text for an unset date.
std::string FormatRosterDate(const std::optional<model::Date>& d);

// The level a member held on a date: "S", "T", "C" or "". A level counts from its own day.
std::string GetVELTSuffix(const Member& m, const model::Date& on);

// Whether m is a Silent Key whose record CALL/SK released the call t.
bool IsSKReleasedCall(const Member& m, std::string_view t);

}  // namespace velt::membership
