// Records of the award engine, which the progress panel and the spot pipeline read: the
// engine's member and QSO records, one qualifying QSO, the award rosters, the running sprint,
// and the results map from award key to its value.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "model/field_text.h"

namespace velt::awardengine {

// Dates are whole UTC days; an empty value means "not set" (a member without that level, a
// QSO without a date) and orders before every set day.
using Date = std::optional<std::chrono::sys_days>;
inline constexpr Date kNoDate{};
inline bool IsSet(Date d) { return d.has_value(); }

// One club member as the award engine sees it. The plain number is the member's identity. Its
// texts are FieldTexts: the engine keeps a record for each call of the roster.
struct Member {
  model::FieldText VELTNumber;   // with the level suffix as the roster gives it, e.g. "1234T"
  model::FieldText PlainNumber;  // member number without level suffix, e.g. "1234"
  model::FieldText Callsign;     // current call, upper case
  model::FieldText Name;         // first name
  model::FieldText SPC;
  std::vector<std::string> OldCalls;  // other calls, upper case, trimmed, none empty
  model::FieldText DXCode;            // DXCC entity code as decimal text
  Date JoinDate;
  Date CDate;    // Kestrel
  Date TDate;    // Osprey
  Date TX8Date;  // Osprey x8
  Date SDate;    // Falcon
  model::FieldText Status;  // "A" for an active member
};

// Call (current and old calls) to member.
using Members = std::unordered_map<std::string, Member>;

// One log QSO as handed to the award engine. Times are six digits (HHMMSS) or empty, DXCC is
// three digits or empty, powers are watts as decimal text or empty.
struct QSO {
  std::string Call;
  std::string VELT;     // member-number field as logged
  std::string VELTPre;  // plain member number derived from it, may be empty
  Date QSODate;
  std::string TimeOn;
  std::string TimeOff;
  std::string Band;
  std::string Mode;
  std::string State;
  std::string Country;
  std::string DXCC;
  std::string TxPwr;
  std::string RxPwr;
  std::string KeyType;
  std::string Comment;
  std::string Name;
  std::string QTH;
  std::string RSTRcvd;
  std::string RSTSent;
  std::string Freq;
  std::string Gridsquare;
};

// One QSO that counts for some award, with its award flags.
struct ProcessedQSO {
  std::string Call;     // as logged
  std::string CallPri;  // the credited member's current call
  Date QSODate;
  std::string TimeOn;
  std::string TimeOff;
  std::string Band;  // as logged
  int BandNr = 0;    // metres of the band, 0 when the band is not "<integer>m"
  std::string Mode;
  std::string State;    // the QSO's or the member's SPC, upper case, "DC" as "MD"
  std::string Country;  // "USA", "Canada" or empty, from State
  std::string DXCC;     // three digits or more, or empty
  std::string VELTNr;   // plain member number of the worked member
  std::string VELT;     // the member's number with level suffix, from the roster
  std::string TxPwr;
  std::string RxPwr;
  std::string KeyType;
  std::string Name;
  std::string QTH;
  std::string Comment;
  std::string RSTRcvd;
  std::string RSTSent;
  std::string Freq;
  std::string Gridsquare;
  bool WasQSO = false;
  bool WasCQSO = false;
  bool WasTQSO = false;
  bool WasSQSO = false;
  bool OsprAwardQSO = false;
  bool FalAwardQSO = false;
  bool DXQQSO = false;
  bool DXCQSO = false;
  std::string DXCode;   // DXCC when DXCQSO, else empty
  std::string PfxCall;  // the "/" segment of the call that matched the member
  std::string Pfx;
  std::string PfxPts;   // prefix points (the member number) as decimal text
  bool PalaverQSO = false;
  int PalaverMins = 0;
  bool QRPx1QSO = false;
  bool QRPx2QSO = false;
  bool QVRQSO = false;
  std::string TamarackEntity;  // empty when none
};

// What the award rows count of one log QSO, in compact form: the member it credits, the keys
// it counts under and its award flags. Kept per log record from one award panel to the next,
// so that only new records go through the engine.
struct AwardMark {
  static constexpr uint32_t kNoMember = UINT32_MAX;
  enum Flag : uint16_t {
    Osprey = 1 << 0,
    Falcon = 1 << 1,
    WAS = 1 << 2,
    WASC = 1 << 3,
    WAST = 1 << 4,
    WASS = 1 << 5,
    DXQ = 1 << 6,
    QRPx2 = 1 << 7,
  };
  // The credited member's place in the members index's list by number; kNoMember when the
  // QSO counts for nothing.
  uint32_t member = kNoMember;
  int32_t day = INT32_MIN;  // days since 1970, INT32_MIN when undated
  int32_t timeOn = -1;      // HHMMSS as a number, -1 without a time
  int32_t palaverMinutes = 0;  // above 0 for a Palaver QSO
  uint32_t prefix = 0;      // the prefix's bytes and length, 0 without a prefix and points
  int64_t prefixPoints = 0;
  uint64_t dxcc = 0;        // the DXCC entity it counts for DXC (the operator's own too), 0 none
  uint16_t flags = 0;
  int8_t state = -1;        // the place of its state in the fifty, for a WAS QSO
  int8_t qrpBand = -1;      // the place of its band in the award bands, for a QRP QSO
  int8_t qvrKey = -1;       // 0 straight key, 1 bug, 2 sideswiper, for a QVR QSO
  bool has(Flag f) const { return (flags & f) != 0; }
};

// The award rosters reduced to levels: member key (plain member number, or call for WAS and
// Prefix) to the awarded level. For Kestrel, Osprey and Falcon a missing entry means 1.
struct Rosters {
  std::unordered_map<std::string, int> Kestrel;
  std::unordered_map<std::string, int> Osprey;
  std::unordered_map<std::string, int> Falcon;
  std::unordered_map<std::string, int> WAS;
  std::unordered_map<std::string, int> WASC;
  std::unordered_map<std::string, int> WAST;
  std::unordered_map<std::string, int> WASS;
  std::unordered_map<std::string, int> Prefix;
  std::unordered_map<std::string, int> DXC;
  std::unordered_map<std::string, int> DXQ;
  std::unordered_map<std::string, int> QRP1x;
  std::unordered_map<std::string, int> QRP2x;
  std::unordered_map<std::string, int> QVR;
  std::unordered_map<std::string, int> PV;
};

// The joined sprint: what has been worked in it so far.
struct SprintContext {
  std::string Type;  // sprint code, e.g. "ZAV"
  std::unordered_map<std::string, std::vector<std::string>> BandsByCall;  // "W1ABC" -> {"20M"}
  std::unordered_set<std::string> SPCs;
  std::string BonusCall;  // may be empty
};

using StringSet = std::unordered_set<std::string>;
// Section or region to the band texts worked there ("VE3" -> {"20M", "40M"}).
using BandSets = std::unordered_map<std::string, std::set<std::string>>;

// One value of the results map. The engine fills QSO lists; the application adds "VAUNT"
// (StringSet), "SPRINT_TYPE" (text), "SPRINT" (SprintContext), "CJUM" and "Q7X_WORKED"
// (BandSets).
using AwardValue =
    std::variant<std::vector<ProcessedQSO>, StringSet, std::string, SprintContext, BandSets>;
using AwardResults = std::map<std::string, AwardValue>;

// Plain member number to the dates of the operator's qualifying QSOs with that member.
using QSODatesByMember = std::unordered_map<std::string, std::vector<Date>>;

}  // namespace velt::awardengine
