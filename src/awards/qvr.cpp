/*
 * Finds the members worked with one of three key types since the award's start date and assigns
 * each of them to one type. Status and application both collect a member's key types as bit flags,
 * keep the earliest QSO per member and key type, and let dedupQVRKeyAssignments even out the three
 * sets. The set a member ends in decides which of its QSOs is shown. As the tests and the
 * balancing are the same, both assign members alike for the same log, roster and number.
 */
#include "awards/qvr.h"

#include <algorithm>
#include <array>
#include <charconv>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "awards/request_json.h"
#include "awards/tables.h"
#include "model/fields.h"
#include "model/member_numbers.h"
#include "util/json_writer.h"

namespace velt::awards {

using membership::Member;

void WriteJSON(util::JSONWriter& w, const QVRAwardStatusResult& r) {
  w.BeginObject();
  w.Field("success", r.Success);
  w.Field("message", r.Message);
  w.Field("qvrBugCount", r.QVRBugCount);
  w.Field("qvrCount", r.QVRCount);
  w.Key("qvrMembers");
  w.BeginArray();
  for (const auto& m : r.QVRMembers) {
    w.BeginObject();
    w.Field("assignedKey", m.AssignedKey);
    w.Field("call", m.Call);
    w.Key("keyTypes");
    w.BeginArray();
    for (const auto& k : m.KeyTypes) w.String(k);
    w.EndArray();
    w.Field("name", m.Name);
    w.Field("state", m.State);
    w.Field("velt", m.VELT);
    w.EndObject();
  }
  w.EndArray();
  w.Field("qvrSKCount", r.QVRSKCount);
  w.Field("qvrSSCount", r.QVRSSCount);
  w.Field("uniqueBugMembers", r.UniqueBugMembers);
  w.Field("uniqueMembersLogged", r.UniqueMembersLogged);
  w.Field("uniqueSKMembers", r.UniqueSKMembers);
  w.Field("uniqueSSMembers", r.UniqueSSMembers);
  w.EndObject();
}

// The request has no band or award type, so the applicant part is all there is to read.
void from_json(const nlohmann::json& j, GenerateQVRApplicationInput& in) {
  static_cast<ApplicantInput&>(in) = readApplicant(j);
}

void to_json(nlohmann::json& j, const GenerateQVRApplicationResult& r) {
  j = nlohmann::json{{"success", r.Success}, {"message", r.Message}};
  // Left out when no file was written, so a client has to expect a reply without the key.
  if (!r.FilePath.empty()) j["filePath"] = r.FilePath;
  j["qsoCount"] = r.QSOCount;
}

// The flags are single bits and combine with |: a member worked with SK and SS has 1 | 4 = 5. A 0
// makes the callers skip the QSO.
int qvrFlagForKeyType(std::string_view keyType) {
  const std::string k = model::Normalize(keyType);
  if (k == "SK") return kQVRSK;
  if (k == "BUG") return kQVRBUG;
  if (k == "SS") return kQVRSS;
  return 0;
}

namespace {

// A bare member number as an integer; 0 when it has no digits or does not fit.
int64_t qvrNumberValue(std::string_view n) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(n.data(), n.data() + n.size(), v);
  // The number must take up the whole text. Anything else gives 0 and so sorts ahead of the
  // positive numbers.
  return ec == std::errc() && p == n.data() + n.size() ? v : 0;
}

// Fixes the order in which a member's key types are listed and turns a flag back into its name.
constexpr std::array<std::pair<int, std::string_view>, 3> kKeyOrder = {
    {{kQVRBUG, "BUG"}, {kQVRSK, "SK"}, {kQVRSS, "SS"}}};

// Looked up on each call, so both callers fetch it once before their loop. AwardStartDates has to
// keep a "QVR" entry, as the result is dereferenced directly.
int32_t qvrStart() { return dayNumber(model::DateFromSysDays(*AwardStartDates.find("QVR"))); }

}  // namespace

// Puts each member into the set of every key type it was worked with, then takes those with
// several types in turn and removes them from the largest of their sets until one is left.
QVRAssignment dedupQVRKeyAssignments(const std::map<std::string, int>& flags) {
  QVRAssignment a;
  // Points at the keys of flags, which stay valid because the map is not changed here.
  std::vector<const std::string*> multi;
  for (const auto& [nr, f] : flags) {
    if (f & kQVRSK) a.SK.insert(nr);
    if (f & kQVRBUG) a.BUG.insert(nr);
    if (f & kQVRSS) a.SS.insert(nr);
    // These are the values with more than one bit: 3 is SK and BUG, 5 is SK and SS, 6 is BUG and
    // SS, 7 is all three.
    if (f == 3 || f == 5 || f == 6 || f == 7) multi.push_back(&nr);
  }
  // The map runs in text order, with "12" before "9", so number order has to be made here. It
  // affects the result, since each removal changes the sizes the next member meets. Equal values
  // keep their text order.
  std::stable_sort(multi.begin(), multi.end(),
                   [](const std::string* x, const std::string* y) { return qvrNumberValue(*x) < qvrNumberValue(*y); });
  for (const std::string* nr : multi) {
    // Sizes are read afresh on each pass, and two removals are the most a member needs. Take SK 3,
    // BUG 3, SS 2 and a member in all three: BUG goes first on the tie and falls to 2, then SK
    // goes because SS is not larger, and the member stays in SS.
    for (;;) {
      const bool inSK = a.SK.contains(*nr), inBUG = a.BUG.contains(*nr), inSS = a.SS.contains(*nr);
      if (inSK + inBUG + inSS <= 1) break;
      if (inBUG) {
        // True when BUG is at least as large as each other set the member is in, so BUG gives way
        // on a tie.
        if (!(inSK && a.SK.size() > a.BUG.size()) && (!inSS || a.SS.size() <= a.BUG.size())) {
          a.BUG.erase(*nr);
          continue;
        }
      }
      // Reached when the member is not in BUG, or when another of its sets is larger than BUG. SS
      // is cut if it is larger than SK, otherwise SK.
      if (inSK) {
        if (inSS && a.SS.size() > a.SK.size()) a.SS.erase(*nr);
        else a.SK.erase(*nr);
        continue;
      }
      a.SS.erase(*nr);  // in BUG and SS, SS the larger
    }
  }
  return a;
}

QVRAwardStatusResult GetQVRAwardStatus(model::QSORange qsos, const membership::MemberDB* db,
                                       std::string_view velt) {
  QVRAwardStatusResult r;
  r.Success = true;
  if (qsos.empty()) {
    r.Message = "No QSOs loaded";
    return r;
  }
  struct Entry {
    int flags = 0;
    const Member* member = nullptr;
    std::map<int, const model::QSO*> byKey;  // flag -> earliest QSO
  };
  std::map<std::string, Entry> entries;
  const int32_t start = qvrStart();
  for (const auto& e : awardEligibleQSOs(qsos, db, velt)) {
    const model::QSO& q = *e.qso;
    const int flag = qvrFlagForKeyType(q.KeyType);
    if (flag == 0 || dayNumber(q.Date) < start) continue;
    auto [it, added] = entries.try_emplace(e.veltNr);
    if (added) it->second.member = e.member;
    it->second.flags |= flag;
    auto& stored = it->second.byKey[flag];
    // A new flag starts with a null pointer, which the first test catches. On an equal date the
    // QSO met first stays. The pointers are used after this loop, so the QSOs must stay in place
    // until the members are listed.
    if (!stored || q.Date < stored->Date) stored = &q;
  }
  std::map<std::string, int> flags;
  for (const auto& [nr, en] : entries) {
    flags[nr] = en.flags;
    // Counted before balancing: a member worked with SK and BUG raises both unique counts, but
    // just one of the QVR counts below.
    r.UniqueSKMembers += (en.flags & kQVRSK) != 0;
    r.UniqueBugMembers += (en.flags & kQVRBUG) != 0;
    r.UniqueSSMembers += (en.flags & kQVRSS) != 0;
  }
  r.UniqueMembersLogged = static_cast<int>(entries.size());
  const QVRAssignment a = dedupQVRKeyAssignments(flags);
  r.QVRBugCount = static_cast<int>(a.BUG.size());
  r.QVRSKCount = static_cast<int>(a.SK.size());
  r.QVRSSCount = static_cast<int>(a.SS.size());
  // Equals UniqueMembersLogged, since an entry has at least one flag and ends in exactly one set.
  r.QVRCount = r.QVRBugCount + r.QVRSKCount + r.QVRSSCount;
  const std::array<std::pair<int, const std::set<std::string>*>, 3> groups = {
      {{kQVRBUG, &a.BUG}, {kQVRSK, &a.SK}, {kQVRSS, &a.SS}}};
  for (const auto& [flag, set] : groups) {
    for (const auto& nr : *set) {
      // Neither at() can miss: the sets are built from entries, and a member stays only in a set
      // whose flag it has, for which a QSO was stored.
      const Entry& en = entries.at(nr);
      const model::QSO& q = *en.byKey.at(flag);
      AwardIdentity id = awardIdentity(q, en.member, nr);
      // The call shown is the one in the QSO, while the application row prefers the roster's call.
      QVRMemberResult m{std::move(id.VELT), q.Call.str(), std::move(id.Name), std::move(id.State), {}, {}};
      for (const auto& [f, name] : kKeyOrder) {
        // KeyTypes lists what was worked, AssignedKey the one type that counts.
        if (en.flags & f) m.KeyTypes.emplace_back(name);
        if (f == flag) m.AssignedKey = name;
      }
      r.QVRMembers.push_back(std::move(m));
    }
  }
  // Listed by the member number's digits compared as text ("12" before "9"), as the awards
  // window shows them.
  std::stable_sort(r.QVRMembers.begin(), r.QVRMembers.end(), [](const QVRMemberResult& x, const QVRMemberResult& y) {
    return model::ExtractVELTNumber(x.VELT) < model::ExtractVELTNumber(y.VELT);
  });
  r.Message = "QVR award status calculated successfully";
  return r;
}

std::vector<QVRApplicationQSO> getQualifyingQVRQSOs(model::QSORange qsos, const membership::MemberDB* db,
                                                    std::string_view velt) {
  std::map<std::string, std::map<int, QVRApplicationQSO>> members;
  const int32_t start = qvrStart();
  for (const auto& e : awardEligibleQSOs(qsos, db, velt)) {
    const model::QSO& q = *e.qso;
    const int flag = qvrFlagForKeyType(q.KeyType);
    if (flag == 0 || dayNumber(q.Date) < start) continue;
    // A logged name or state wins and the roster fills in a blank one. For the call it is the
    // other way round, with the logged call used when there is no roster entry.
    QVRApplicationQSO row{q.Date,
                          e.member ? e.member->Call : q.Call.str(),
                          e.veltNr,
                          q.Name.empty() && e.member ? e.member->Name : q.Name.str(),
                          q.State.empty() && e.member ? e.member->SPC : q.State.str(),
                          ""};
    // The row gets the fixed name of the flag and not the logged text, so a key type logged as "
    // bug " appears as "BUG".
    for (const auto& [f, name] : kKeyOrder)
      if (f == flag) row.KeyType = name;
    auto& byKey = members[e.veltNr];
    auto it = byKey.find(flag);
    // The stored row gives way to an earlier date alone; on the same date the first one stays.
    if (it == byKey.end()) byKey.emplace(flag, std::move(row));
    else if (row.Date < it->second.Date) it->second = std::move(row);
  }
  std::map<std::string, int> flags;
  // A new entry of flags starts at 0, and the key types stored for the member supply its bits.
  for (const auto& [nr, byKey] : members)
    for (const auto& [f, row] : byKey) flags[nr] |= f;
  const QVRAssignment a = dedupQVRKeyAssignments(flags);
  std::vector<QVRApplicationQSO> out;
  // Within a key type the rows follow the text order of the set, with "12" before "9".
  for (const auto& [flag, set] : std::array<std::pair<int, const std::set<std::string>*>, 3>{
           {{kQVRBUG, &a.BUG}, {kQVRSK, &a.SK}, {kQVRSS, &a.SS}}})
    for (const auto& nr : *set) out.push_back(members.at(nr).at(flag));
  return out;
}

// When no row is found or writing fails, the reply has Success false, a QSOCount of 0 and no path.
GenerateQVRApplicationResult GenerateQVRApplication(const GenerateQVRApplicationInput& in,
                                                    model::QSORange qsos,
                                                    const membership::MemberDB* db,
                                                    const std::filesystem::path& folder, Clock::time_point now) {
  GenerateQVRApplicationResult r;
  const auto rows = getQualifyingQVRQSOs(qsos, db, in.VELT);
  if (rows.empty()) {
    r.Message = "No qualifying QVR QSOs found (need members worked on 3 different key types)";
    return r;
  }
  ApplicationOperator op = applicantOperator(in);
  auto written = GenerateQVRApplication(op, rows, folder, now);
  if (!written) {
    r.Message = "Failed to generate application: " + written.error();
    return r;
  }
  r.Success = true;
  r.Message = fmt::format("Application generated successfully with {} QVR members", rows.size());
  r.FilePath = *written;
  r.QSOCount = static_cast<int>(rows.size());
  return r;
}

}  // namespace velt::awards
