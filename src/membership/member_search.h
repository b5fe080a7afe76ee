// What the windows ask about members: the member search (by words or by an exact value), the
// look-up of a call or a member number with the level held on a QSO date, and the operator's own
// identity. Every function reads one roster; a null roster means none is loaded yet.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "membership/member_db.h"
#include "model/qso.h"

namespace velt::membership {

// One member as the windows receive it. Dates are YYYY-MM-DD or empty.
struct MemberInfo {
  std::string VELT;  // the roster's number text, or the bare number and the level on the date asked
  std::string VELTNr;
  std::string Call;
  std::string Name;
  std::string LastName;
  std::string QTH;
  std::string SPC;
  std::string OtherCalls;
  std::string DXCode;
  std::string DXEntity;
  std::string JoinDate;
  std::string KestDate;
  std::string OsprDate;
  std::string Tx8Date;
  std::string FalDate;
  std::string Level;  // "S", "T", "C", "TX8" or ""
  bool IsActive = false;
  bool IsSK = false;

  bool operator==(const MemberInfo&) const = default;
};

struct MemberSearchResult {
  bool Success = false;
  std::string Message;
  std::vector<MemberInfo> Members;
  bool Capped = false;
  int Total = 0;
};

struct MemberLookupResult {
  bool Success = false;
  std::string Message;
  std::optional<MemberInfo> Member;
  std::vector<std::string> Matches;
  bool IsPastCall = false;
  bool IsSKReleased = false;
};

// Word mode lists at most this many members; the total still counts every match.
inline constexpr int kMemberSearchCap = 500;
// A longer search text is refused: nothing in the roster is that long.
inline constexpr size_t kMaxSearchText = 256;

MemberInfo memberToMemberInfo(const Member& m);
// With a date, the number carries the level held on that day (possibly none) and Level is that
// letter; without one, the roster's number text and level stay.
MemberInfo memberInfoAsOf(const Member& m, const std::optional<model::Date>& on);

// Word mode: every word of the query occurs in one of the member's texts (call, names, number,
// QTH, SPC, other calls), ignoring case. Exact mode: the first word equals one of them, the
// level, or one of the other calls. Members come in roster order.
MemberSearchResult SearchMembers(const MemberDB* db, std::string_view query, bool exact);

MemberLookupResult LookupMemberByCallAsOf(const MemberDB* db, std::string_view call,
                                          const std::optional<model::Date>& on);
// The number text is reduced to the bare member number first ("1234Tx8" is member 1234, "#1234"
// too); a text that is no member number finds nobody.
MemberLookupResult LookupMemberByVELTAsOf(const MemberDB* db, std::string_view number,
                                          const std::optional<model::Date>& on);

// The "date" of a look-up request: empty gives no date, YYYY-MM-DD a calendar day, anything else
// an error naming the text.
std::expected<std::optional<model::Date>, std::string> ParseAsOfDate(std::string_view text);

// The operator's identity: the settings first, completed from the roster when the operator's call
// is a member's.
struct OperatorSettings {
  std::string apMyCallsign;
  std::string myCallsign;
  std::string apMyFirstName;
  std::string apMyLastName;
  std::string apMyVELT;
  std::string apMyQTH;
  std::string apMySPC;
  // The settings' member dates, already read by the caller.
  std::optional<model::Date> apMbrDate;
  std::optional<model::Date> apKestDate;
  std::optional<model::Date> apTX8Date;
};

struct OperatorInfoResult {
  bool Success = false;
  std::string Message;
  std::string Callsign;
  std::string FirstName;
  std::string LastName;
  std::string VELTNr;
  std::string QTH;
  std::string SPC;
  std::string DXCode;
  int DXCC = 0;
  std::string JoinedDate;
  std::string KestrelDate;
  std::string OspreyDate;
  std::string Tx8Date;
  std::string FalconDate;
};

OperatorInfoResult GetOperatorInfo(const OperatorSettings& s, const MemberDB* db);

void to_json(nlohmann::ordered_json& j, const MemberInfo& m);
void to_json(nlohmann::ordered_json& j, const MemberSearchResult& r);
void to_json(nlohmann::ordered_json& j, const MemberLookupResult& r);
void to_json(nlohmann::ordered_json& j, const OperatorInfoResult& r);

}  // namespace velt::membership
