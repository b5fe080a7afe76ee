/*
 * Writes member numbers with level letters into logged CW contacts, and fills in names and places
 * for contacts that had no number. Both public overloads run one template, which counts the log's
 * totals, walks the rows and counts again. Each row is matched to a member through the roster's
 * call look-ups, and its edit passes through one local helper that can also record the old values.
 * QSOBeforeFill turns such a record back into the earlier row.
 */
#include "membership/member_number_fill.h"

#include <charconv>
#include <unordered_set>

#include <fmt/format.h>

#include "dxcc/entities.h"
#include "model/fields.h"
#include "model/member_numbers.h"
#include "model/text.h"
#include "util/parsers.h"

namespace velt::membership {
namespace {

// Level letters by rank; a stored letter of another kind ranks 0. Case is ignored, so a stored
// "1234t" is never lowered to "1234C".
int Rank(std::string_view letter) {
  if (letter.size() != 1) return 0;
  switch (letter[0]) {
    case 'C': case 'c': return 1;
    case 'T': case 't': return 2;
    case 'S': case 's': return 3;
    default: return 0;
  }
}

void CountSuffix(std::string_view suffix, AddVELTNumbersResult& r) {
  if (suffix == "C") ++r.SuffixKestrelCount;
  else if (suffix == "T") ++r.SuffixOspreyCount;
  else if (suffix == "S") ++r.SuffixFalconCount;
  else ++r.NoSuffixCount;
}

// A contact without a date cannot be placed before or after a level, so it gets no letter.
std::string SuffixOn(const Member& m, const model::QSO& q) {
  return q.Date ? GetVELTSuffix(m, *q.Date) : std::string();
}

bool IsTerritory(std::string_view spc) {
  const std::string u = model::AsciiUpper(spc);
  return u == "GU" || u == "PR" || u == "VI";
}

// The DX code as a whole number, 0 when it is none.
int DXCodeNumber(std::string_view code) {
  int v = 0;
  const char* end = code.data() + code.size();
  auto [p, ec] = std::from_chars(code.data(), end, v);
  // The whole text must be a positive number that fits an int: "006" gives 6, while "12A", "-3",
  // an empty text and an overflowing one give 0.
  return ec == std::errc{} && p == end && v > 0 ? v : 0;
}

}  // namespace

// Only the exact text "velt-only" narrows the scope; an empty or unknown text means all CW
// contacts.
VELTFillScope ParseVELTFillScope(std::string_view text) {
  return text == "velt-only" ? VELTFillScope::VELTOnly : VELTFillScope::AllCW;
}

// Starts from the row as it is now and puts back only the seven recorded fields, so edits made to
// other fields since the fill survive.
model::QSO QSOBeforeFill(const model::QSO& now, const VELTFillChange& c) {
  model::QSO q = now;
  q.VELT = c.VELT;
  q.Name = c.Name;
  q.State = c.State;
  q.Country = c.Country;
  q.SPC = c.SPC;
  q.DXCC = c.DXCC;
  q.Modified = c.Modified;
  return q;
}

// The number is always overwritten and the name is filled only when empty. A member without an SPC
// leaves the place fields alone.
void fillQSOFromMember(model::QSO& q, const Member& m, AddVELTNumbersResult& r) {
  const std::string suffix = SuffixOn(m, q);
  q.VELT = m.VELTNr + suffix;
  CountSuffix(suffix, r);
  if (q.Name.empty()) {
    if (!m.Name.empty() && !m.LastName.empty()) q.Name = m.Name + " " + m.LastName;
    else q.Name = m.Name.empty() ? m.LastName : m.Name;
  }
  if (m.SPC.empty()) return;
  const int code = DXCodeNumber(m.DXCode);
  const bool territory = IsTerritory(m.SPC);
  switch (code) {
    // For these codes the member's SPC is stored as a state, or directly as SPC for a territory,
    // and the country is named separately. With code 291 and a non-territory SPC, State takes the
    // SPC and the country is "United States". Other codes use the SPC itself as the country.
    case 1: case 6: case 9: case 103: case 110: case 166: case 202: case 285: case 291: {
      if (territory) q.SPC = m.SPC;
      else q.State = m.SPC;
      const bool us = code == 6 || code == 9 || code == 110 || code == 166 || code == 291;
      const std::string country = us ? std::string("United States") : dxcc::GetEntityName(code);
      // A VELT exchange replaces a country already logged; any other contact only has an empty one
      // filled.
      if (!country.empty() && (q.IsVELTExchange || q.Country.empty())) q.Country = country;
      break;
    }
    default:
      if (q.IsVELTExchange || q.Country.empty()) q.Country = m.SPC;
  }
  if (q.DXCC == 0 && code != 0) q.DXCC = code;
  // Must follow the assignments above, since it derives the SPC from State and Country. It is
  // skipped for a territory, so it does not overwrite the SPC stored directly.
  if (!territory) q.SPC = model::ComputeSPC(q.State, q.Country);
}

const Member* resolveSKPastMember(const MemberDB* db, std::string_view call) {
  if (!db || call.empty()) return nullptr;
  // LookupCallPast does not test the whole call for ambiguity, so it is done here. IsAmbiguous
  // compares as is, hence the normalising.
  if (db->IsAmbiguous(model::Normalize(call))) return nullptr;
  return db->LookupCallPast(call);
}

// Counts distinct pairs of band and bare number, and distinct SPCs, over rows with a number.
// Member 1234 worked twice on one band and once on another gives 2, and 1234C and 1234T on one
// band count once. A row without a band can still add its SPC.
StoredStats countStoredStats(model::QSORange qsos) {
  std::unordered_set<std::string> pairs, spcs;
  std::string key;
  for (const model::QSO& q : qsos) {
    const auto [digits, letter] = util::parseVELT(q.VELT);
    if (digits.empty()) continue;
    if (std::string band = model::NormalizeBand(q.Band); !band.empty()) {
      key.assign(band).append(1, '|').append(digits);
      if (!pairs.contains(key)) pairs.insert(key);
    }
    std::string spc = q.SPC.empty() ? model::ComputeSPC(q.State, q.Country) : q.SPC.str();
    if (spc.empty() || spc == "UNK") continue;
    spcs.insert(model::ToUpper(spc));
  }
  return {static_cast<int>(pairs.size()), static_cast<int>(spcs.size())};
}

// Gives text such as "; suffixes: 3 C, 2 none", leaving out zero counts, or nothing when all are
// zero.
std::string suffixBreakdownSuffix(const AddVELTNumbersResult& r) {
  std::vector<std::string> parts;
  if (r.SuffixKestrelCount > 0) parts.push_back(fmt::format("{} C", r.SuffixKestrelCount));
  if (r.SuffixOspreyCount > 0) parts.push_back(fmt::format("{} T", r.SuffixOspreyCount));
  if (r.SuffixFalconCount > 0) parts.push_back(fmt::format("{} S", r.SuffixFalconCount));
  if (r.NoSuffixCount > 0) parts.push_back(fmt::format("{} none", r.NoSuffixCount));
  if (r.NonMemberNone > 0) parts.push_back(fmt::format("{} non-members", r.NonMemberNone));
  if (parts.empty()) return "";
  return fmt::format("; suffixes: {}", fmt::join(parts, ", "));
}

namespace {

template <class List>
AddVELTNumbersResult AddVELTNumbersT(List& qsos, const MemberDB* db, VELTFillScope scope,
                                     std::vector<VELTFillChange>* changes) {
  AddVELTNumbersResult r;
  if (qsos.empty()) {
    r.Message = "No QSOs in log";
    return r;
  }
  if (!db) {
    r.Success = false;
    r.Message = "Membership database not loaded";
    return r;
  }
  // Taken before the loop, because the rows are edited in place and the old totals could not be
  // counted afterwards.
  const StoredStats before = countStoredStats(qsos);
  r.BeforeQSOCount = before.MemberQSOs;
  r.BeforeSPCCount = before.SPCs;

  for (size_t i = 0; i < qsos.size(); ++i) {
    const model::QSO& q = qsos[i];
    ++r.Processed;
    if (!model::AsciiEqualFold(q.Mode, "CW")) {
      ++r.SkippedNonCW;
      continue;
    }
    // Every change goes through here: the fields as they were, the change, the bookkeeping.
    auto change = [&](auto&& apply) {
      // The old values, Modified included, are copied before MutableAt and apply, since q may be
      // the very row about to be written. After a change q must not be read as the old row.
      if (changes)
        changes->push_back({static_cast<int>(i), q.VELT.str(), q.Name.str(), q.State.str(), q.Country.str(),
                            q.SPC.str(), q.DXCC, q.Modified});
      // Only a changed row is written: a row shared with a snapshot is cloned here, not before.
      model::QSO& w = model::MutableAt(qsos, i);
      apply(w);
      w.Modified = true;
      r.UpdatedIndices.push_back(static_cast<int>(i));
      ++r.Updated;
    };

    // A row already marked NONE is checked only against members who released the call, not against
    // current ones.
    if (model::AsciiEqualFold(q.VELT, "NONE")) {
      if (const Member* past = resolveSKPastMember(db, q.Call)) {
        change([&](model::QSO& w) { fillQSOFromMember(w, *past, r); });
      } else {
        ++r.SkippedNone;
      }
      continue;
    }

    if (!q.VELT.empty()) {
      const auto [digits, letter] = util::parseVELT(q.VELT);
      const Member* m = digits.empty() ? nullptr : db->LookupCallUnique(q.Call);
      // A stored number is touched only if the call leads to exactly one member and the digits
      // agree.
      if (!m || digits != m->VELTNr) {
        ++r.SuffixUnchanged;
        continue;
      }
      const std::string suffix = SuffixOn(*m, q);
      std::string number = m->VELTNr + suffix;
      // Letters only move up. Stored "1234T" with a computed "C" compares 1 with 2 and stays;
      // stored "1234C" with a computed "T" becomes "1234T". An identical number is no change.
      if (Rank(suffix) < Rank(letter) || number == q.VELT) {
        ++r.SuffixUnchanged;
        continue;
      }
      change([&](model::QSO& w) { w.VELT = std::move(number); });
      // Such rows are counted in Updated as well, so the message obtains the new ones by
      // subtraction: 5 updated with 2 suffixes reads "3 new, 2 suffixes updated".
      ++r.SuffixAdded;
      CountSuffix(suffix, r);
      continue;
    }

    if (scope == VELTFillScope::VELTOnly && !q.IsVELTExchange) {
      ++r.SkippedNonVELT;
      continue;
    }
    // A current member is preferred; one who released the call is tried only when no unique match
    // exists.
    const Member* m = db->LookupCallUnique(q.Call);
    if (!m) m = resolveSKPastMember(db, q.Call);
    if (m) {
      change([&](model::QSO& w) { fillQSOFromMember(w, *m, r); });
    } else {
      // Marking the row counts as an update, and a later run will take the NONE branch for it.
      change([&](model::QSO& w) { w.VELT = "NONE"; });
      ++r.NonMemberNone;
    }
  }

  const StoredStats after = countStoredStats(qsos);
  r.AfterQSOCount = after.MemberQSOs;
  r.AfterSPCCount = after.SPCs;

  const char* noun = r.Updated == 1 ? "QSO" : "QSOs";
  if (r.SuffixAdded > 0)
    r.Message = fmt::format("Updated {} {} ({} new, {} {} updated)", r.Updated, noun, r.Updated - r.SuffixAdded,
                            r.SuffixAdded, r.SuffixAdded == 1 ? "suffix" : "suffixes");
  else
    r.Message = fmt::format("Updated {} {}", r.Updated, noun);
  if (r.Updated > 0) r.Message += suffixBreakdownSuffix(r);
  return r;
}

}  // namespace

AddVELTNumbersResult AddVELTNumbersToLog(std::span<model::QSO> qsos, const MemberDB* db, VELTFillScope scope,
                                         std::vector<VELTFillChange>* changes) {
  return AddVELTNumbersT(qsos, db, scope, changes);
}

AddVELTNumbersResult AddVELTNumbersToLog(model::QSOList& qsos, const MemberDB* db, VELTFillScope scope,
                                         std::vector<VELTFillChange>* changes) {
  return AddVELTNumbersT(qsos, db, scope, changes);
}

void to_json(nlohmann::ordered_json& j, const AddVELTNumbersResult& r) {
  j = nlohmann::ordered_json{{"success", r.Success},
                             {"message", r.Message},
                             {"processed", r.Processed},
                             {"updated", r.Updated}};
  // Left out when no row changed, so a reader of the JSON must allow for the key being absent.
  if (!r.UpdatedIndices.empty()) j["updatedIndices"] = r.UpdatedIndices;
  j["skippedNonCW"] = r.SkippedNonCW;
  j["skippedNone"] = r.SkippedNone;
  j["skippedNotFound"] = r.SkippedNotFound;
  j["nonMemberNone"] = r.NonMemberNone;
  j["skippedNonVELT"] = r.SkippedNonVELT;
  j["suffixAdded"] = r.SuffixAdded;
  j["suffixUnchanged"] = r.SuffixUnchanged;
  j["suffixKestrelCount"] = r.SuffixKestrelCount;
  j["suffixOspreyCount"] = r.SuffixOspreyCount;
  j["suffixFalconCount"] = r.SuffixFalconCount;
  j["noSuffixCount"] = r.NoSuffixCount;
  j["beforeQsoCount"] = r.BeforeQSOCount;
  j["afterQsoCount"] = r.AfterQSOCount;
  j["beforeSpcCount"] = r.BeforeSPCCount;
  j["afterSpcCount"] = r.AfterSPCCount;
  model::WriteKept(j, r.kept);
}

}  // namespace velt::membership
