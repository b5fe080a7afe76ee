/*
 * Turns award results into an index of worked members, states, entities and counts, and uses it to
 * label a spotted station with the goals it would help. buildAwardGoalIndex comes first;
 * buildAwardGoalsWithBand then tests the station against the index for the chosen goals and passes
 * the counts to the level formatters. An unset set in the index means the results had no such
 * list, which differs from an empty one: several goals then give no label at all. The remaining
 * functions check targets and format a member's number and details.
 */
#include "skimmer/goal_index.h"

#include <algorithm>
#include <array>
#include <charconv>

#include <fmt/format.h>

#include "awards/prefix.h"
#include "awards/tables.h"
#include "jum/areas.h"
#include "model/fields.h"
#include "model/text.h"
#include "skimmer/bands.h"
#include "skimmer/config.h"
#include "skimmer/spot.h"

namespace velt::skimmer {
namespace {

using namespace std::chrono;

awardengine::Date Day(int y, unsigned m, unsigned d) { return sys_days{year{y} / month{m} / day{d}}; }

// A decimal integer, 0 when the text is not one.
long long ToInt(std::string_view s) {
  // from_chars accepts a minus sign but no plus, so a leading plus is removed first.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  long long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Trailing text and numbers out of range give 0 as well.
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return 0;
  return v;
}

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The chosen goal codes as flags, read once per report.
struct GoalSet {
  std::array<bool, kGoalCodes.size()> on{};
  // Codes are compared byte for byte, and a text that is not in kGoalCodes is ignored.
  explicit GoalSet(const std::vector<std::string>& goals) {
    for (const auto& g : goals)
      for (size_t i = 0; i < kGoalCodes.size(); ++i)
        if (g == kGoalCodes[i]) on[i] = true;
  }
  bool operator()(std::string_view code) const {
    for (size_t i = 0; i < kGoalCodes.size(); ++i)
      if (kGoalCodes[i] == code) return on[i];
    // A code missing from kGoalCodes counts as not chosen, so a new goal must be added to that
    // table before it can be tested here.
    return false;
  }
};

// A missing set counts as holding nothing, so goals tested through this are still offered when the
// results had no list for them.
bool Contains(const awardengine::StringSet* set, const std::string& key) { return set && set->contains(key); }

template <class T>
const T* As(const awardengine::AwardResults& awards, const char* key) {
  auto it = awards.find(key);
  // A missing key and a value of another type both give null.
  return it == awards.end() ? nullptr : std::get_if<T>(&it->second);
}

// Member numbers of a list, with the list length.
void NumberSet(const awardengine::AwardResults& awards, const char* key, std::optional<awardengine::StringSet>& set, int& count) {
  auto* list = As<std::vector<awardengine::ProcessedQSO>>(awards, key);
  // Returns before emplace, so the set stays unset when there is no list, while an empty list
  // gives an empty set.
  if (!list) return;
  set.emplace();
  for (const auto& q : *list) set->insert(q.VELTNr);
  count = static_cast<int>(list->size());
}

void StateSet(const awardengine::AwardResults& awards, const char* key, std::optional<awardengine::StringSet>& set, int& count) {
  auto* list = As<std::vector<awardengine::ProcessedQSO>>(awards, key);
  if (!list) return;
  set.emplace();
  for (const auto& q : *list) set->insert(q.State);
  count = static_cast<int>(list->size());
}

}  // namespace

awardengine::Date OspreyStartDate() { return Day(2007, 3, 1); }
awardengine::Date FalconStartDate() { return Day(2013, 8, 1); }

std::string normalizeDXCC(std::string_view code) {
  // Pads short numeric codes to three digits: "1" becomes "001" and "24" becomes "024". Longer
  // codes and codes with other characters are returned unchanged.
  if (!AllDigits(code) || code.size() >= 3) return std::string(code);
  return std::string(3 - code.size(), '0') + std::string(code);
}

bool isUSState(std::string_view spc) {
  static constexpr std::array<std::string_view, 50> kStates = {
      "AL", "AK", "AZ", "AR", "CA", "CO", "CT", "DE", "FL", "GA", "HI", "ID", "IL",
      "IN", "IA", "KS", "KY", "LA", "ME", "MD", "MA", "MI", "MN", "MS", "MO", "MT",
      "NE", "NV", "NH", "NJ", "NM", "NY", "NC", "ND", "OH", "OK", "OR", "PA", "RI",
      "SC", "SD", "TN", "TX", "UT", "VT", "VA", "WA", "WV", "WI", "WY"};
  return std::find(kStates.begin(), kStates.end(), spc) != kStates.end();
}

// An empty type blocks nothing, but any type other than the three named here does, including one
// this code does not know.
bool sprintTypeBlocksWARC(std::string_view type) {
  std::string t = model::AsciiNormalize(type);
  return !t.empty() && t != "Q7X" && t != "MIV" && t != "CJUM";
}

bool sprintTypeExcludesVAUNT(std::string_view type) {
  std::string t = model::AsciiNormalize(type);
  return t == "JOR" || t == "ZAV" || t == "JOR-A" || t == "JOR-E";
}

// Null results give an untouched index. The fields are filled independently, so a missing key
// leaves only its own fields at their defaults.
AwardGoalIndex buildAwardGoalIndex(const awardengine::AwardResults* awards) {
  AwardGoalIndex idx;
  if (!awards) return idx;
  const awardengine::AwardResults& a = *awards;
  NumberSet(a, "C", idx.WorkedC, idx.CountC);
  NumberSet(a, "T", idx.WorkedT, idx.CountT);
  NumberSet(a, "S", idx.WorkedS, idx.CountS);
  NumberSet(a, "DXQ", idx.WorkedDXQ, idx.CountDXQ);
  NumberSet(a, "QVR_SK", idx.WorkedQVRSK, idx.CountQVRSK);
  NumberSet(a, "QVR_BUG", idx.WorkedQVRBUG, idx.CountQVRBUG);
  NumberSet(a, "QVR_SS", idx.WorkedQVRSS, idx.CountQVRSS);

  if (auto* list = As<std::vector<awardengine::ProcessedQSO>>(a, "TAMARACK")) {
    for (const auto& q : *list) {
      std::string band = model::NormalizeBand(q.Band);
      // The band count rises only when the entity is new on that band, so repeated entries do not
      // inflate it.
      if (idx.TamarackByBand[band].insert(q.TamarackEntity).second) ++idx.TamarackBandCount[band];
      idx.WorkedTamarack.insert(q.TamarackEntity);
    }
  }
  if (auto* list = As<std::vector<awardengine::ProcessedQSO>>(a, "TAMARACK_QRP")) {
    for (const auto& q : *list)
      idx.TamarackQRPByBand[model::NormalizeBand(q.Band)].insert(q.TamarackEntity);
  }
  // Counts distinct entities over all bands, so it must follow the loop that fills WorkedTamarack.
  idx.CountTamarack = static_cast<int>(idx.WorkedTamarack.size());
  idx.TamarackYellowDone = idx.CountTamarack >= 10;

  StateSet(a, "WAS", idx.WorkedWAS, idx.CountWAS);
  StateSet(a, "WAS-C", idx.WorkedWASC, idx.CountWASC);
  StateSet(a, "WAS-T", idx.WorkedWAST, idx.CountWAST);
  StateSet(a, "WAS-S", idx.WorkedWASS, idx.CountWASS);

  if (auto* list = As<std::vector<awardengine::ProcessedQSO>>(a, "DXC")) {
    idx.CountDXC = static_cast<int>(list->size());
    idx.WorkedDXC.emplace();
    // Stored in the same padded form the lookup uses, so "1" in the log matches "001" on the
    // roster.
    for (const auto& q : *list) idx.WorkedDXC->insert(normalizeDXCC(q.DXCode));
  }
  if (auto* list = As<std::vector<awardengine::ProcessedQSO>>(a, "P")) {
    idx.PrefixWorked.emplace();
    for (const auto& q : *list) {
      (*idx.PrefixWorked)[q.Pfx] = q;
      // Points are summed for every entry while the map keeps one QSO per prefix, so the list is
      // expected to hold each prefix once.
      idx.TotalPrefixPoints += ToInt(q.PfxPts);
    }
  }
  if (auto* v = As<awardengine::StringSet>(a, "VAUNT")) idx.VauntDedup = *v;
  if (auto* v = As<awardengine::SprintContext>(a, "SPRINT")) idx.SprintCtx = *v;
  if (auto* v = As<std::string>(a, "SPRINT_TYPE")) idx.SprintType = *v;
  if (auto* v = As<awardengine::BandSets>(a, "CJUM")) idx.CJUMWorked = *v;
  if (auto* v = As<awardengine::BandSets>(a, "Q7X_WORKED")) idx.Q7XWorked = *v;
  return idx;
}

// Labels the level being worked toward, or gives the bare code when the operator has no date for
// the award yet. base is the number of members per level and must not be 0.
std::string formatKOFAwardLevel(std::string_view code, long long count, awardengine::Date ownDate, long long base) {
  if (!awardengine::IsSet(ownDate)) return std::string(code);
  long long next;
  if (code == "S") {
    // S rises one level at a time without the steps of five used below: 450 with base 200 gives
    // Sx3.
    next = count / base + 1;
  } else {
    long long level = 0;
    if (count >= base) {
      long long q = count / base;
      // Above ten, levels exist only in steps of five. With base 100, 1200 gives 10 + 5 * (200 /
      // 500) = 10 and 1600 gives 15.
      level = q <= 10 ? q : 10 + 5 * ((count - 10 * base) / (5 * base));
    }
    // The next level follows the same steps: 250 members at base 100 are level 2 and give Cx3,
    // while level 10 leads to Cx15.
    next = level < 10 ? level + 1 : level / 5 * 5 + 5;
  }
  // A count still below base has level 1 next, which is shown without a multiplier.
  if (next <= 1) return std::string(code);
  return fmt::format("{}x{}", code, next);
}

std::string formatDXAwardLevel(std::string_view code, long long count) {
  long long n = count + 1;
  // The level is chosen from count + 1, then in steps of 25 from 50 on: a count of 30 gives 50, 73
  // gives 0 + 75 = 75, and 74 gives 25 + 75 = 100.
  long long level = n < 10 ? 10 : n < 25 ? 25 : n < 50 ? 50 : (count - 49) / 25 * 25 + 75;
  return fmt::format("{}x{}", code, level);
}

std::string formatPrefixAwardLevel(long long total, std::string_view memberNumber,
                                   const awardengine::ProcessedQSO* existing) {
  long long level;
  // The last case starts at 7,500,001, so its subtraction cannot go negative. A total of 1,200,000
  // is level 2 and shows Px3; 8,000,000 is level 15 and shows Px20.
  if (total <= 500'000) level = 0;
  else if (total <= 5'000'000) level = total / 500'000;
  else if (total <= 7'500'000) level = 10;
  else level = (total - 7'500'001) / 2'500'000 * 5 + 15;
  long long next = level < 10 ? level + 1 : level / 5 * 5 + 5;
  long long number = ToInt(memberNumber);
  // The number in brackets is what the QSO would add. Member 5000 against a held 3200 shows +1800;
  // for a prefix not yet held the whole number counts.
  if (existing) return fmt::format("Px{}(+{})", next, number - ToInt(existing->PfxPts));
  return fmt::format("Px{}(new +{})", next, number);
}

// Returns at most one label, testing YELLOW, then ORANGE, then GOLD, so a later one appears only
// when the earlier ones no longer apply.
std::string tamarackGoalFor(const AwardGoalIndex& idx, std::string_view entity,
                            std::string_view bandNorm, bool qrpChosen) {
  std::string e(entity);
  // Needs an entity not worked on any band, and ends once ten distinct entities are worked.
  if (!idx.TamarackYellowDone && !idx.WorkedTamarack.contains(e)) return "YELLOW-TAMARACK";
  // The other two labels are per band, so without a band there is nothing more to offer.
  if (bandNorm.empty()) return {};
  std::string band(bandNorm);
  auto count = idx.TamarackBandCount.find(band);
  auto worked = idx.TamarackByBand.find(band);
  bool workedOnBand = worked != idx.TamarackByBand.end() && worked->second.contains(e);
  // A band without an entry counts as zero worked. ORANGE stops at ten entities on the band, even
  // for an entity that is new there.
  if ((count == idx.TamarackBandCount.end() || count->second < 10) && !workedOnBand)
    return "ORANGE-TAMARACK " + model::AsciiUpper(band);
  if (qrpChosen) {
    auto qrp = idx.TamarackQRPByBand.find(band);
    if (qrp == idx.TamarackQRPByBand.end() || !qrp->second.contains(e))
      return "GOLD-TAMARACK " + model::AsciiUpper(band);
  }
  return {};
}

// Labels come out in the fixed order of the tests below, not in the order of goals. An empty band
// is allowed and makes the band-dependent goals answer for the station as a whole.
std::vector<std::string> buildAwardGoalsWithBand(std::string_view call, std::string_view band,
                                                 std::string_view numberView, std::string_view spc,
                                                 const awardengine::Member& m, const AwardGoalIndex& idx,
                                                 const OperatorLevels& me,
                                                 const std::vector<std::string>& goals) {
  std::vector<std::string> out;
  const std::string number(numberView);
  const GoalSet Has(goals);

  if (Has("VAUNT") && !sprintTypeExcludesVAUNT(idx.SprintType) &&
      !Contains(idx.VauntDedup ? &*idx.VauntDedup : nullptr, number))
    out.push_back("VAUNT");

  if (Has("CJUM") && idx.CJUMWorked) {
    std::string section = jum::CJUMSection(call, spc);
    if (!section.empty()) {
      auto it = idx.CJUMWorked->find(section);
      std::string bandUp = model::AsciiUpper(band);
      // Without a band the section is needed only if it was worked on no band; with one, that band
      // alone decides.
      bool need = band.empty() ? (it == idx.CJUMWorked->end() || it->second.empty())
                               : (it == idx.CJUMWorked->end() || !it->second.contains(bandUp));
      if (need) out.push_back(band.empty() ? "CJUM" : "CJUM " + bandUp);
    }
  }

  if (Has("C") && idx.WorkedC && !idx.WorkedC->contains(number))
    out.push_back(formatKOFAwardLevel("C", idx.CountC, me.myCDate, 100));
  // T needs a C date on both sides, the operator's and the member's; S below asks for a T date on
  // both in the same way.
  if (Has("T") && awardengine::IsSet(me.myCDate) && awardengine::IsSet(m.CDate) && idx.WorkedT &&
      !idx.WorkedT->contains(number))
    out.push_back(formatKOFAwardLevel("T", idx.CountT, me.myTDate, 50));
  if (Has("S") && awardengine::IsSet(me.myTDate) && awardengine::IsSet(m.TDate) && idx.WorkedS &&
      !idx.WorkedS->contains(number))
    out.push_back(formatKOFAwardLevel("S", idx.CountS, me.mySDate, 200));

  if (isUSState(spc)) {
    std::string s(spc);
    // An unset list counts as nothing worked here, while plain WAS gives no label without its
    // list.
    auto lacks = [&](const std::optional<awardengine::StringSet>& set) { return !set || !set->contains(s); };
    if (Has("WAS") && idx.WorkedWAS && !idx.WorkedWAS->contains(s)) out.push_back("WAS");
    // The endorsed forms also need the member to hold the matching level, since the state alone
    // does not qualify.
    if (Has("WAS-C") && awardengine::IsSet(m.CDate) && lacks(idx.WorkedWASC)) out.push_back("WAS-C");
    if (Has("WAS-T") && awardengine::IsSet(m.TDate) && lacks(idx.WorkedWAST)) out.push_back("WAS-T");
    if (Has("WAS-S") && awardengine::IsSet(m.SDate) && lacks(idx.WorkedWASS)) out.push_back("WAS-S");
  }

  if (Has("TAMARACK")) {
    std::string bandNorm = band.empty() ? std::string() : model::NormalizeBand(band);
    // A band outside the valid set ends the matter, whereas no band passes and can still give
    // YELLOW.
    if (bandNorm.empty() || awards::ValidTamarackBands.contains(bandNorm)) {
      if (auto entity = awards::ResolveTamarackEntity(call, spc)) {
        std::string label = tamarackGoalFor(idx, *entity, bandNorm, Has("QRP"));
        if (!label.empty()) out.push_back(std::move(label));
      }
    }
  }

  if (Has("P") && idx.PrefixWorked) {
    std::string_view c = m.Callsign;
    std::string prefix;
    // The prefix comes from the roster call, not the spotted one, and takes three characters when
    // the third is a digit: the shape AA1A gives AA1, and A1AA gives A1.
    if (c.size() >= 3 && c[2] >= '0' && c[2] <= '9') prefix = c.substr(0, 3);
    else if (c.size() >= 2) prefix = c.substr(0, 2);
    if (!prefix.empty()) {
      auto it = idx.PrefixWorked->find(prefix);
      if (it == idx.PrefixWorked->end())
        out.push_back(formatPrefixAwardLevel(idx.TotalPrefixPoints, number, nullptr));
      else if (ToInt(it->second.PfxPts) < ToInt(number))
        out.push_back(formatPrefixAwardLevel(idx.TotalPrefixPoints, number, &it->second));
    }
  }

  if (Has("DX") && AllDigits(m.DXCode)) {
    std::string e = normalizeDXCC(m.DXCode);
    if (idx.WorkedDXC && !idx.WorkedDXC->contains(e)) out.push_back(formatDXAwardLevel("DXC", idx.CountDXC));
    // DXQ counts members, not entities, and leaves out the operator's own entity. Both codes are
    // padded first, so "1" and "001" compare as equal.
    if (e != normalizeDXCC(me.myDXCode) && idx.WorkedDXQ && !idx.WorkedDXQ->contains(number))
      out.push_back(formatDXAwardLevel("DXQ", idx.CountDXQ));
  }

  // Offered while at least one of the three lists is below 100. A member already in one of them is
  // left out whatever the key type, because a number counts in one list only.
  if (Has("QVR") &&
      (idx.CountQVRSK < 100 || idx.CountQVRBUG < 100 || idx.CountQVRSS < 100) &&
      !Contains(idx.WorkedQVRSK ? &*idx.WorkedQVRSK : nullptr, number) &&
      !Contains(idx.WorkedQVRBUG ? &*idx.WorkedQVRBUG : nullptr, number) &&
      !Contains(idx.WorkedQVRSS ? &*idx.WorkedQVRSS : nullptr, number))
    out.push_back("QVR");

  // Sprint labels depend on the sprint context alone, not on the chosen goals.
  if (idx.SprintCtx) {
    const awardengine::SprintContext& ctx = *idx.SprintCtx;
    std::string c = model::AsciiNormalize(call);
    std::string b = model::AsciiNormalize(band);
    std::string s = model::AsciiNormalize(spc);
    // This leaves the whole function, so a goal added after the sprint block would be missed on
    // WARC bands.
    if (isWARCBand(b)) return out;
    auto worked = ctx.BandsByCall.find(c);
    bool bandNew = b.empty() ? (worked == ctx.BandsByCall.end() || worked->second.empty())
                             : (worked == ctx.BandsByCall.end() ||
                                std::find(worked->second.begin(), worked->second.end(), b) ==
                                    worked->second.end());
    // An empty or NONE location never counts as a new one.
    bool spcNew = !s.empty() && s != "NONE" && !ctx.SPCs.contains(s);
    std::string bandPart = b.empty() ? std::string() : " " + b;
    std::string bonus = model::AsciiNormalize(ctx.BonusCall);
    if (!bonus.empty() && bonus == c) {
      // The bonus station is wanted for a new band only; a new location alone gives it no label.
      if (bandNew) out.push_back(ctx.Type + "-BONUS" + bandPart);
    } else if (bandNew || spcNew) {
      out.push_back(ctx.Type + bandPart);
    }
  }
  return out;
}

// Gives the label while the target is still needed, and nothing once the member holds the level or
// a QSO already counts. A null qsoDates is treated as no QSOs.
std::optional<std::string> checkKOFTarget(std::string_view label, awardengine::Date levelDate, awardengine::Date since1,
                                          awardengine::Date since2, const std::vector<awardengine::Date>* qsoDates) {
  if (awardengine::IsSet(levelDate)) return std::nullopt;
  if (qsoDates)
    for (awardengine::Date d : *qsoDates)
      if (d >= since1 && d >= since2) return std::nullopt;
  return std::string(label);
}

// The suffix reflects the highest level held, tested as S, then T, then C, and only that level's
// roster gives the multiplier. A member without any of these dates gets an empty suffix.
MemberNumber getFullMemberNumber(std::string_view, const awardengine::Member* m, const awardengine::Rosters& rosters) {
  if (!m) return {};
  auto multiple = [&](const std::unordered_map<std::string, int>& roster) {
    auto it = roster.find(m->PlainNumber.str());
    // A number missing from the roster counts as a single level.
    return it == roster.end() ? 1 : it->second;
  };
  std::string letter;
  int mult = 1;
  if (awardengine::IsSet(m->SDate)) {
    letter = "S";
    mult = multiple(rosters.Falcon);
  } else if (awardengine::IsSet(m->TDate)) {
    letter = "T";
    mult = multiple(rosters.Osprey);
    // Eight on the roster is shown as Tx8 only with a TX8 date; without one it stays at Tx7.
    if (mult == 8 && !awardengine::IsSet(m->TX8Date)) mult = 7;
  } else if (awardengine::IsSet(m->CDate)) {
    letter = "C";
    mult = multiple(rosters.Kestrel);
  }
  // A multiplier of 1 is not written: 1 gives C and 3 gives Cx3.
  return {m->PlainNumber.str(), mult < 2 ? letter : fmt::format("{}x{}", letter, mult)};
}

std::string buildMemberInfo(std::string_view call, const awardengine::Member* m, const awardengine::Rosters& rosters) {
  if (!m) return {};
  MemberNumber n = getFullMemberNumber(call, m, rosters);
  // The name is cut to its column's width because fmt widths are minimums: a longer text would
  // push the later columns out of line.
  return fmt::format("({:>5} {:<4} {:<9} {:>3})", n.number, n.suffix,
                     std::string_view(m->Name).substr(0, 9), m->SPC);
}

}  // namespace velt::skimmer
