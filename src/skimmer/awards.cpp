/*
 * Credits logged QSOs to members and marks the awards each one counts for. qsosToSkimmer and
 * buildSkimmerMemberMap convert the log and the member database into the engine's records.
 * NewAwardProcessor indexes the members by number and by call for one operator. ProcessQSOs then
 * finds the member behind each QSO, drops those that earn no credit, and passes the rest through
 * createProcessedQSO and applyAwardQualifications. The indexes point into the member map, so the
 * processor holds on to it. Credit for the operator's own DXCC entity depends on the order of the
 * QSOs.
 */
#include "skimmer/awards.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "awards/prefix.h"
#include "awards/tables.h"
#include "membership/member_db.h"
#include "model/fields.h"
#include "model/member_numbers.h"
#include "model/qso.h"

namespace velt::skimmer {
namespace {

using std::chrono::sys_days;

// The key must be in the table, since the result of find is dereferenced directly.
sys_days Start(std::string_view key) { return *awards::AwardStartDates.find(key); }

// Engine start dates, looked up once.
struct StartDates {
  sys_days osprey = Start("Osprey"), falcon = Start("Falcon"), wasc = Start("WASC"),
           wast = Start("WAST"), wass = Start("WASS"), qvr = Start("QVR"), prefix = Start("Prefix"),
           dxq = Start("DXQ"), dxc = Start("DXC"), palaver = Start("Palaver");
};
// Built at the first call and not during static initialisation, so it does not depend on the order
// in which other files set up their tables.
const StartDates& Starts() {
  static const StartDates s;
  return s;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'a' && x <= 'z' ? x - 32 : x) == (y >= 'a' && y <= 'z' ? y - 32 : y);
         });
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// "20m" -> 20; 0 when the band does not end in "m" or the rest is no integer ("70cm").
int BandNumber(std::string_view band) {
  if (band.empty() || (band.back() != 'm' && band.back() != 'M')) return 0;
  band.remove_suffix(1);
  int v = 0;
  // The number must use up the whole text: "70cm" leaves "70c", where the parse stops at the "c",
  // and the result is 0.
  auto [p, ec] = std::from_chars(band.data(), band.data() + band.size(), v);
  if (ec != std::errc() || p != band.data() + band.size() || band.empty()) return 0;
  return v;
}

// A power of more than 0 and at most 5 watts.
bool IsQRPPower(std::string_view text) {
  text = TrimSpace(text);
  if (text.empty()) return false;
  double p = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), p);
  // from_chars also reads "inf" and "nan", which the last test turns away. A text with a unit,
  // such as "5W", fails because the "W" is left over.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(p)) return false;
  return p > 0 && p <= 5;
}

bool IsCanadian(std::string_view s) {
  for (auto c : model::CanadianCodes())
    if (c == s) return true;
  return false;
}
bool IsUSCode(std::string_view s) {
  for (auto c : model::USStateCodes())
    if (c == s) return true;
  return false;
}

bool IsLateTamarackEntity(std::string_view e) {
  for (auto l : awards::TamarackLateEntities)
    if (l == e) return true;
  return false;
}

// Seconds of the day of "HHMMSS..." or "HHMM"; -1 when too short or not a clock time.
int ClockSeconds(std::string_view t) {
  auto two = [&](size_t i) {
    return IsDigit(t[i]) && IsDigit(t[i + 1]) ? (t[i] - '0') * 10 + (t[i + 1] - '0') : -1;
  };
  if (t.size() < 4) return -1;
  int h = two(0), m = two(2), s = 0;
  // Seconds are read only from six characters on: "1230" gives 45000 and "123045" gives 45045.
  if (t.size() >= 6) s = two(4);
  if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) return -1;
  return h * 3600 + m * 60 + s;
}

// A few distinct texts without allocating; a call rarely lists more than one member.
class NumberSet {
 public:
  // The first four texts go into the array and later ones into the vector, while count_ covers
  // both. Only views are stored, so the texts must outlive the set; GetVELTFromCall passes numbers
  // held by the member records.
  void insert(std::string_view n) {
    if (contains(n)) return;
    if (count_ < inline_.size()) inline_[count_] = n;
    else more_.push_back(n);
    ++count_;
  }
  bool contains(std::string_view n) const {
    auto end = inline_.begin() + std::min(count_, inline_.size());
    return std::find(inline_.begin(), end, n) != end || std::find(more_.begin(), more_.end(), n) != more_.end();
  }
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  std::string_view first() const { return inline_[0]; }

 private:
  std::array<std::string_view, 4> inline_;
  std::vector<std::string_view> more_;
  size_t count_ = 0;
};

// True when d is set and on or after day.
bool OnOrAfter(const Date& d, sys_days day) { return d && *d >= day; }

}  // namespace

// Brings entity codes to one form so that they can be compared as text: "1" and "0001" both give
// "001". An empty text, a non-digit or a number too large to hold gives an empty result.
std::string engineDXCC(std::string_view code) {
  code = TrimSpace(code);
  if (code.empty() || !std::all_of(code.begin(), code.end(), IsDigit)) return {};
  unsigned long long v = 0;
  auto [p, ec] = std::from_chars(code.data(), code.data() + code.size(), v);
  if (ec != std::errc()) return {};
  return fmt::format("{:03d}", v);
}

int calculateDuration(std::string_view timeOn, std::string_view timeOff) {
  int on = ClockSeconds(timeOn), off = ClockSeconds(timeOff);
  if (on < 0 || off < 0) return 0;
  int diff = off - on;
  // A QSO that ends earlier in the day than it began is taken to have passed midnight: "2350" to
  // "0020" is -84600 seconds, which becomes 1800, or 30 minutes.
  if (diff < 0) diff += 24 * 3600;
  return diff / 60;
}

// An empty result means the key type does not qualify, which is how applyAwardQualifications reads
// it.
std::string normalizeSkimmerQVRKeyType(std::string_view keyType) {
  std::string k = model::Normalize(keyType);
  if (k == "S" || k == "SK") return "SK";
  if (k == "B" || k == "BUG") return "BUG";
  if (k == "SS") return "SS";
  return {};
}

std::expected<AwardProcessor, std::string> NewAwardProcessor(std::shared_ptr<const Members> members,
                                                             std::string_view operatorCall) {
  // A null map is treated as an empty one, so it ends in the "not found" error below.
  if (!members) members = std::make_shared<const Members>();
  auto self = members->find(std::string(operatorCall));
  if (self == members->end()) return std::unexpected(fmt::format("member {} not found", operatorCall));

  AwardProcessor p;
  // me and both indexes point into this map, so the processor needs its own share of it for as
  // long as it is used.
  p.members = members;
  p.me = &self->second;
  p.myDXCode = engineDXCC(p.me->DXCode);

  // One record per plain number. Should the map hold distinct records for one number, the one
  // stored under its own call wins, then the one under the smallest call, so runs agree.
  struct Pick {
    const Member* m;
    std::string_view key;
    bool own;
  };
  AwardProcessor::Index<Pick> picks;
  picks.reserve(members->size());
  for (const auto& [key, m] : *members) {
    if (m.PlainNumber.empty()) continue;  // nothing to credit
    Pick cand{&m, key, key == m.Callsign};
    auto [it, fresh] = picks.try_emplace(m.PlainNumber, cand);
    // A record stored under its own call beats one that is not; between equals the smaller key
    // wins. If one number has records under "K1ABC" (an old call) and "W1AW" (its own), the one
    // under "W1AW" is kept, though "K1ABC" sorts first. Without this rule the hash map's order
    // would decide.
    if (!fresh && (cand.own != it->second.own ? cand.own : cand.key < it->second.key)) it->second = cand;
  }
  std::vector<const Member*> taken;
  taken.reserve(picks.size());
  p.memberDB.reserve(picks.size());
  for (const auto& [number, pick] : picks) {
    p.memberDB.emplace(number, pick.m);
    taken.push_back(pick.m);
  }
  // Sorted as text, so "10" comes before "9". What matters is a fixed order that handles one
  // member's calls together, because indexCall looks only at the last entry for repeats.
  std::sort(taken.begin(), taken.end(),
            [](const Member* a, const Member* b) { return a->PlainNumber < b->PlainNumber; });
  p.callsignDB.reserve(taken.size() * 2);
  for (const Member* m : taken) {
    p.indexCall(m->Callsign, m);
    for (const auto& c : m->OldCalls) p.indexCall(c, m);
  }
  return p;
}

void AwardProcessor::indexCall(std::string_view raw, const Member* m) {
  std::string call = model::Normalize(raw);
  if (call.empty()) return;
  auto add = [&](std::string key) {
    // One call may list several members, for instance a current and a former holder, so each key
    // has a list.
    auto& list = callsignDB[std::move(key)];
    // Members arrive in ascending number order, so a repeat can only be the last entry.
    if (list.empty() || list.back()->PlainNumber != m->PlainNumber) list.push_back(m);
  };
  // A member whose old call is "<call>/SK" or "<call>/EX" is also found under the call alone.
  size_t slash = call.find('/');
  if (slash != std::string::npos) {
    std::string_view rest = std::string_view(call).substr(slash + 1);
    // "W1ABC/SK" is stored as "W1ABC" and as "W1ABC/SK", while "W1ABC/4" is stored only whole. The
    // slash test keeps an empty call out of the index.
    if ((rest == "SK" || rest == "EX") && slash > 0) add(call.substr(0, slash));
  }
  add(std::move(call));
}

// Decides which member number a call and a logged number stand for. The flag in the result is true
// only when the number was found from the call alone; an empty number means no credit.
CallCredit AwardProcessor::GetVELTFromCall(std::string_view call, std::string_view number) const {
  if (EqualsNoCase(number, "NONE")) return {std::string(number), false};

  // The distinct plain numbers listed under the call, or under its "/" segments when the whole
  // call lists nobody.
  NumberSet numbers;
  auto collect = [&](std::string_view key) {
    if (auto it = callsignDB.find(key); it != callsignDB.end())
      for (const Member* m : it->second) numbers.insert(m->PlainNumber);
  };
  const std::string upper = model::Normalize(call);
  collect(upper);
  if (numbers.empty() && upper.find('/') != std::string::npos) {
    std::string_view rest = upper;
    for (;;) {
      size_t slash = rest.find('/');
      // At the last segment slash is npos, and substr then takes all that is left.
      if (std::string_view seg = rest.substr(0, slash); !seg.empty()) collect(seg);
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
  }

  // Without a logged number the call must lead to exactly one member. If it lists two, nothing
  // tells them apart and no credit is given.
  if (number.empty()) {
    if (numbers.size() == 1) return {std::string(numbers.first()), true};
    return {};
  }
  if (numbers.contains(number)) return {std::string(number), false};
  // A call that lists members, but not this number, contradicts the log and gives nothing. A call
  // that lists nobody may still be credited by its number alone, unless strict is set.
  if (strict || !numbers.empty()) return {};
  if (memberDB.contains(number)) return {std::string(number), false};
  return {};
}

// Results are rebuilt from nothing on each call, and the returned reference shows the new contents
// after the next one. dxcHomeUsed is reset here, so the first qualifying QSO with the operator's
// own entity in the given order gets that credit.
const std::vector<ProcessedQSO>& AwardProcessor::ProcessQSOs(std::span<const QSO> qsos) {
  processed.clear();
  processed.reserve(qsos.size());
  dxcHomeUsed = false;
  for (const QSO& q : qsos) {
    // An undated QSO orders before every date, so a join date leaves it out.
    if (q.QSODate < me->JoinDate) continue;
    if (EqualsNoCase(q.VELT, "NONE")) continue;
    CallCredit credit = GetVELTFromCall(q.Call, q.VELTPre);
    if (credit.number.empty()) continue;
    // This look-up also settles a number that GetVELTFromCall handed back unchecked, as it does
    // with "NONE".
    auto it = memberDB.find(credit.number);
    if (it == memberDB.end()) continue;
    const Member& m = *it->second;
    // An empty optional orders below any value, so a member without a join date excludes nothing,
    // while an undated QSO passes only if neither side has a join date.
    if (q.QSODate < m.JoinDate) continue;
    if (m.PlainNumber == me->PlainNumber) continue;  // the operator's own QSOs
    processed.push_back(createProcessedQSO(q, m));
  }
  return processed;
}

ProcessedQSO AwardProcessor::createProcessedQSO(const QSO& q, const Member& m) {
  ProcessedQSO p;
  p.BandNr = BandNumber(q.Band);

  std::string_view state = TrimSpace(q.State);
  // What the log says about the QSO comes before the member's record, here and for the DXCC code
  // and the name below.
  if (state.empty()) state = TrimSpace(m.SPC);
  p.State = model::AsciiUpper(state);
  if (p.State == "DC") p.State = "MD";  // the District of Columbia counts as Maryland

  p.DXCC = engineDXCC(q.DXCC);
  // "000" counts as missing. The member's code may be missing as well, so applyAwardQualifications
  // tests for both forms again.
  if (p.DXCC.empty() || p.DXCC == "000") p.DXCC = engineDXCC(m.DXCode);

  p.Name = q.Name.empty() ? m.Name : q.Name;
  p.Call = q.Call;
  p.CallPri = m.Callsign;
  p.QSODate = q.QSODate;
  p.TimeOn = q.TimeOn;
  p.TimeOff = q.TimeOff;
  p.Band = q.Band;
  p.Mode = q.Mode;
  p.VELTNr = m.PlainNumber;
  p.VELT = m.VELTNumber;
  p.TxPwr = q.TxPwr;
  p.RxPwr = q.RxPwr;
  p.KeyType = q.KeyType;
  p.QTH = q.QTH;
  p.Comment = q.Comment;
  p.RSTRcvd = q.RSTRcvd;
  p.RSTSent = q.RSTSent;
  p.Freq = q.Freq;
  p.Gridsquare = q.Gridsquare;

  if (IsUSCode(p.State)) p.Country = "USA";
  else if (IsCanadian(p.State)) p.Country = "Canada";

  // This must come last: it reads the state, DXCC code, call, band, times, powers and key type set
  // above.
  applyAwardQualifications(p, m);
  return p;
}

// Sets the award marks on a record that createProcessedQSO has filled in. Start dates are
// inclusive: a QSO on the first day counts. It also changes dxcHomeUsed, so the result for one QSO
// can depend on those before it.
void AwardProcessor::applyAwardQualifications(ProcessedQSO& p, const Member& m) {
  const StartDates& s = Starts();
  const Date& d = p.QSODate;
  const bool dated = d.has_value();

  p.WasQSO = awards::ValidUSStates.contains(p.State);
  // The member's date is tested by itself because an empty optional orders below every date:
  // without that test, d >= m.CDate would hold for a member who has none.
  p.WasCQSO = p.WasQSO && dated && m.CDate && *d >= s.wasc && d >= m.CDate;
  p.WasTQSO = p.WasQSO && dated && m.TDate && *d >= s.wast && d >= m.TDate;
  p.WasSQSO = p.WasQSO && dated && m.SDate && *d >= s.wass && d >= m.SDate;

  if (dated && awards::ValidTamarackBands.contains(model::NormalizeBand(p.Band))) {
    if (auto e = awards::ResolveTamarackEntity(p.Call, p.State)) {
      // Entities on the late list have their own, separate start date. A QSO before the date that
      // applies leaves TamarackEntity unset.
      sys_days from = IsLateTamarackEntity(*e) ? awards::TamarackLateStartDate : awards::TamarackStartDate;
      if (*d >= from) p.TamarackEntity = std::string(*e);
    }
  }

  // Both the operator and the worked member must have their CDate by the day of the QSO.
  p.OsprAwardQSO = dated && me->CDate && m.CDate && d >= me->CDate && d >= m.CDate && *d >= s.osprey;
  // The two sides are held to different dates here: the operator to TX8Date, the member to TDate.
  p.FalAwardQSO = dated && *d >= s.falcon && me->TX8Date && m.TDate && d >= me->TX8Date && d >= m.TDate;

  const bool hasDXCC = !p.DXCC.empty() && p.DXCC != "000";
  if (hasDXCC && OnOrAfter(d, s.dxc)) {
    if (p.DXCC != myDXCode) {
      p.DXCQSO = true;
    } else if (!dxcHomeUsed) {  // the operator's own entity counts once
      p.DXCQSO = true;
      dxcHomeUsed = true;
    }
    if (p.DXCQSO) p.DXCode = p.DXCC;
  }
  // Unlike DXC above, the operator's own entity does not count here even once.
  p.DXQQSO = hasDXCC && OnOrAfter(d, s.dxq) && p.DXCC != myDXCode;

  if (OnOrAfter(d, s.prefix)) {
    std::string_view rest = p.Call;
    for (;;) {
      size_t slash = rest.find('/');
      std::string_view seg = rest.substr(0, slash);
      // Passing the member's number asks whether this segment can stand for that member, so a
      // segment that lists only other members is passed over. The first one credited supplies the
      // prefix, and PfxPts takes the member number as text.
      CallCredit c = GetVELTFromCall(seg, m.PlainNumber);
      if (!c.number.empty()) {
        p.PfxCall = std::string(seg);
        p.PfxPts = std::move(c.number);
        // The prefix runs to the third character if that is a digit, else to the second: "WB4XYZ"
        // gives "WB4", "W1AW" gives "W1".
        if (seg.size() >= 3 && IsDigit(seg[2])) p.Pfx = std::string(seg.substr(0, 3));
        else if (seg.size() >= 2) p.Pfx = std::string(seg.substr(0, 2));
        break;
      }
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
  }

  p.QRPx1QSO = IsQRPPower(p.TxPwr);
  p.QRPx2QSO = p.QRPx1QSO && IsQRPPower(p.RxPwr);

  if (OnOrAfter(d, s.palaver) && !p.TimeOn.empty() && !p.TimeOff.empty()) {
    int mins = calculateDuration(p.TimeOn, p.TimeOff);
    // Whole minutes are compared, so 29 minutes 59 seconds gives 29 and does not count. A time
    // that cannot be read gives 0 and fails too.
    if (mins >= 30) {
      p.PalaverQSO = true;
      p.PalaverMins = mins;
    }
  }

  p.QVRQSO = OnOrAfter(d, s.qvr) && !normalizeSkimmerQVRKeyType(p.KeyType).empty();
}

Members buildSkimmerMemberMap(const membership::MemberDB& db) {
  auto date = [](const std::optional<model::Date>& d) -> Date {
    if (!d) return std::nullopt;
    return model::ToSysDays(*d);
  };
  std::vector<Member> engine;
  engine.reserve(db.Members.size());
  for (const auto& r : db.Members) {
    Member m;
    m.VELTNumber = r.VELT;
    m.PlainNumber = r.VELTNr;
    m.Callsign = model::AsciiUpper(r.Call);
    m.Name = r.Name;
    m.SPC = r.SPC;
    std::string_view others = r.OtherCalls;
    while (!others.empty()) {
      size_t comma = others.find(',');
      // Blank pieces, as between two commas, are skipped so that no empty call gets into the map.
      std::string_view piece = model::TrimView(others.substr(0, comma));
      if (!piece.empty()) m.OldCalls.push_back(model::AsciiUpper(piece));
      if (comma == std::string_view::npos) break;
      others.remove_prefix(comma + 1);
    }
    m.DXCode = r.DXCode;
    m.JoinDate = date(r.JoinDate);
    m.CDate = date(r.KestDate);
    m.TDate = date(r.OsprDate);
    m.TX8Date = date(r.Tx8Date);
    m.SDate = date(r.FalDate);
    m.Status = r.Status;
    engine.push_back(std::move(m));
  }
  Members out;
  out.reserve(engine.size() * 2);
  // Current calls go in first and old calls only where the key is still free, so a former holder
  // never displaces the present one. Between two members with the same current call the later
  // record wins; between two with the same old call, the earlier.
  for (const auto& m : engine)
    if (!m.Callsign.empty()) out.insert_or_assign(m.Callsign, m);
  for (const auto& m : engine)
    for (const auto& c : m.OldCalls) out.try_emplace(c, m);
  return out;
}

std::vector<QSO> qsosToSkimmer(std::span<const model::QSO> qsos) {
  auto power = [](bool has, double w) -> std::string {
    if (!has) return {};
    std::array<char, 64> buf;
    // Fixed notation gives plain decimals, such as "5" or "0.5". A value too long for the buffer
    // gives an empty text, which IsQRPPower rejects.
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), w, std::chars_format::fixed);
    return ec == std::errc() ? std::string(buf.data(), end) : std::string();
  };
  auto time = [](const std::optional<model::TimeOfDay>& t) {
    // The six digits, "093005" for example, are the form ClockSeconds reads; a missing time stays
    // empty and rules out the Palaver mark.
    return t ? fmt::format("{:02d}{:02d}{:02d}", t->hour(), t->minute(), t->second()) : std::string();
  };
  std::vector<QSO> out;
  out.reserve(qsos.size());
  for (const model::QSO& q : qsos) {
    if (!EqualsNoCase(q.Mode, "CW")) continue;
    std::string_view field = model::TrimView(q.VELT);
    // A filled-in number that cannot be parsed drops the QSO. An empty field is kept, since the
    // member may still be found from the call.
    if (!field.empty() && model::ParseVELTNumber(field).empty()) continue;
    QSO e;
    e.Call = q.Call;
    e.VELT = q.VELT;
    std::string digits = model::ExtractVELTNumber(q.VELT);
    // all_of is true for an empty text, so VELTPre is then empty too. Anything other than digits
    // also leaves it empty, and the member is looked up by call alone.
    if (std::all_of(digits.begin(), digits.end(), IsDigit)) e.VELTPre = std::move(digits);
    if (q.Date) e.QSODate = model::ToSysDays(*q.Date);
    e.TimeOn = time(q.TimeOn);
    e.TimeOff = time(q.TimeOff);
    e.Band = q.Band;
    e.Mode = q.Mode;
    e.State = q.State;
    e.Country = q.Country;
    // Zero is left as an empty text, so that createProcessedQSO falls back to the member's own
    // code.
    if (q.DXCC > 0) e.DXCC = fmt::format("{:03d}", q.DXCC);
    e.TxPwr = power(q.HasTXPower, q.TXPower);
    e.RxPwr = power(q.HasRXPower, q.RXPower);
    e.KeyType = q.KeyType;
    e.Comment = q.Comment;
    e.Name = q.Name;
    e.QTH = q.QTH;
    e.RSTRcvd = q.RSTRcvd;
    e.RSTSent = q.RSTSent;
    e.Freq = q.Freq;
    e.Gridsquare = q.Grid;
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace velt::skimmer
