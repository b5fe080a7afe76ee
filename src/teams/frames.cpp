/*
 * Translates between the frame structs and the JSON text exchanged with the relay. Going out,
 * EncodeFrame lets Build turn the variant into an ordered object, dumps it and checks its size.
 * Coming in, DecodeFrame parses the text and runs one reader per known key into a single
 * ServerFrame; a value of an unusable type rejects the whole frame, while a missing or null key
 * keeps the default. Window times pass through FormatRFC3339 on the way out and ParseRFC3339 on
 * the way in.
 */
#include "teams/frames.h"

#include <array>
#include <cmath>
#include <limits>
#include <type_traits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velt::teams {

namespace {

using ojson = nlohmann::ordered_json;
using json = nlohmann::json;

// Joins the lambdas' call operators into one visitor, so std::visit picks by frame type. A frame
// type added to the variant without a lambda in Build does not compile.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// A whole number of kHz goes out as an integer ("14025", not "14025.0").
ojson Number(double v) {
  // Below 9e15 a double holds whole numbers exactly and the cast fits; the isfinite test keeps NaN
  // and infinity away from it.
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9e15) return static_cast<std::int64_t>(v);
  // The library writes a value that is not finite as null.
  return v;
}

// Keeps the key in the frame with an explicit null, unlike the token, epoch and adif keys below,
// which are left out when empty.
ojson OptText(const std::optional<std::string>& s) { return s ? ojson(*s) : ojson(nullptr); }

ojson WindowJSON(const EventWindow& w) {
  ojson j = ojson::object();
  j["label"] = w.Label;
  j["start"] = FormatRFC3339(w.Start);
  j["end"] = FormatRFC3339(w.End);
  return j;
}

ojson Build(const ClientFrame& frame) {
  // An ordered object keeps insertion order, so "t" comes first in the text.
  ojson j = ojson::object();
  std::visit(Overloaded{
                 [&](const HelloFrame& f) {
                   j["t"] = "hello";
                   j["app"] = f.App;
                   j["call"] = f.Call;
                   j["nr"] = f.Nr;
                   j["name"] = f.Name;
                 },
                 [&](const CreateFrame& f) {
                   j["t"] = "create";
                   j["team"] = f.Team;
                   j["station"] = f.Station;
                 },
                 [&](const JoinFrame& f) {
                   j["t"] = "join";
                   j["code"] = f.Code;
                   if (!f.Token.empty()) j["token"] = f.Token;
                 },
                 [&](const ActivateFrame& f) {
                   j["t"] = "activate";
                   j["event"] = WindowJSON(f.Event);
                 },
                 [&](const SyncFrame& f) {
                   j["t"] = "sync";
                   j["after"] = f.After;
                   if (!f.Epoch.empty()) j["epoch"] = f.Epoch;
                 },
                 [&](const StatusFrame& f) {
                   j["t"] = "status";
                   j["band"] = OptText(f.S.Band);
                   j["freq"] = f.S.Freq ? Number(*f.S.Freq) : ojson(nullptr);
                   j["op"] = OptText(f.S.Op);
                   j["qsos"] = f.S.Qsos;
                   j["rate30"] = f.S.Rate30;
                   j["score"] = f.S.Score;
                 },
                 [&](const ChatFrame& f) {
                   j["t"] = "chat";
                   j["text"] = f.Text;
                 },
                 [&](const DMFrame& f) {
                   j["t"] = "dm";
                   j["to"] = f.To;
                   j["text"] = f.Text;
                 },
                 [&](const EvictFrame& f) {
                   j["t"] = "evict";
                   j["call"] = f.Call;
                 },
                 [&](const QSOFrame& f) {
                   // Whatever is neither Add nor Edit goes out as "qso-delete", so a new action
                   // needs its own case here.
                   j["t"] = f.Action == QSOAction::Add ? "qso-add" : f.Action == QSOAction::Edit ? "qso-edit" : "qso-delete";
                   j["id"] = f.ID;
                   if (!f.Adif.empty()) j["adif"] = f.Adif;
                 },
                 [&](const LeaveFrame&) { j["t"] = "leave"; },
                 [&](const PingFrame&) { j["t"] = "ping"; },
             },
             frame);
  return j;
}

// Readers of one key: false when the key is there with a type the field cannot take. A null
// leaves the field as it is.
bool ReadText(const json& o, const char* key, std::string& out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get_ref<const std::string&>();
  return true;
}

// Missing and null both leave the optional as it was, so the two look the same to the caller.
bool ReadOptText(const json& o, const char* key, std::optional<std::string>& out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get_ref<const std::string&>();
  return true;
}

bool ReadInt(const json& o, const char* key, std::int64_t& out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return true;
  // is_number_integer is also true for unsigned values. The parser stores negative numbers as
  // signed and the others as unsigned, hence the two branches.
  if (it->is_number_integer() && !it->is_number_unsigned()) {
    out = it->get<std::int64_t>();
    return true;
  }
  if (it->is_number_unsigned()) {
    auto u = it->get<std::uint64_t>();
    // 9223372036854775807 still fits; one more would turn negative in the cast, so it is refused.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(u);
    return true;
  }
  // Reached by non-numbers and by floating-point numbers, so 5.0 is refused where 5 is accepted.
  return false;
}

bool ReadNumber(const json& o, const char* key, std::optional<double>& out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return true;
  // Accepts whole and fractional numbers alike: both 14025 and 14025.5 are read as a double.
  if (!it->is_number()) return false;
  out = it->get<double>();
  return true;
}

// The optional keeps "not sent" apart from false.
bool ReadBool(const json& o, const char* key, std::optional<bool>& out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

bool ReadTime(const json& o, const char* key, TimePoint& out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  auto t = ParseRFC3339(it->get_ref<const std::string&>());
  // Text that is no valid time counts as a wrong type and rejects the frame.
  if (!t) return false;
  out = *t;
  return true;
}

bool ReadMember(const json& m, MemberInfo& out) {
  // A null entry stays a default member and keeps its place in the list.
  if (m.is_null()) return true;
  if (!m.is_object()) return false;
  return ReadText(m, "call", out.Call) && ReadInt(m, "nr", out.Nr) && ReadText(m, "name", out.Name) &&
         ReadBool(m, "online", out.Online);
}

bool ReadSession(const json& o, std::optional<SessionInfo>& out) {
  auto it = o.find("session");
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_object()) return false;
  // Filled in a local and moved out at the end, so out is set only when every part could be read.
  // A missing event leaves the default window.
  SessionInfo s;
  if (auto ev = it->find("event"); ev != it->end() && !ev->is_null()) {
    if (!ev->is_object()) return false;
    if (!ReadText(*ev, "label", s.Event.Label) || !ReadTime(*ev, "start", s.Event.Start) ||
        !ReadTime(*ev, "end", s.Event.End))
      return false;
  }
  // The expiry is kept as text and not parsed, so its format cannot reject the frame.
  if (!ReadText(*it, "epoch", s.Epoch) || !ReadInt(*it, "seq", s.Seq) || !ReadText(*it, "expires", s.Expires))
    return false;
  out = std::move(s);
  return true;
}

bool ReadFrom(const json& o, std::optional<MemberRef>& out) {
  auto it = o.find("from");
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_object()) return false;
  // An empty object still yields a reference with default fields; only a missing or null "from"
  // yields none.
  MemberRef r;
  if (!ReadText(*it, "call", r.Call) || !ReadInt(*it, "nr", r.Nr)) return false;
  out = std::move(r);
  return true;
}

bool ReadMembers(const json& o, std::vector<MemberInfo>& out) {
  auto it = o.find("members");
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_array()) return false;
  // Sized first so that entry i of the array fills member i. A bad entry leaves the list partly
  // filled, and DecodeFrame then drops the whole frame.
  out.resize(it->size());
  for (std::size_t i = 0; i < it->size(); ++i)
    if (!ReadMember((*it)[i], out[i])) return false;
  return true;
}

// Only ever clears ok, so several calls can share one flag that is tested once; the value means
// nothing when ok is false. Nine digits is the most that callers ask for, and 999999999 fits an
// int.
int Digits(std::string_view s, std::size_t pos, std::size_t n, bool& ok) {
  int v = 0;
  if (pos + n > s.size()) {
    ok = false;
    return 0;
  }
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') ok = false;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

}  // namespace

std::expected<std::string, std::string> EncodeFrame(const ClientFrame& frame) {
  // Invalid UTF-8 in names, chat or log text is replaced with U+FFFD; the default handler would
  // throw. An indent of -1 gives one compact line.
  std::string out = Build(frame).dump(-1, ' ', false, json::error_handler_t::replace);
  // Measured on the encoded text, where escapes such as \" take more bytes than the characters
  // they stand for.
  if (out.size() > kMaxFrameBytes)
    return std::unexpected(fmt::format("teams: frame is {} bytes, over the {}-byte limit", out.size(), kMaxFrameBytes));
  return out;
}

std::optional<ServerFrame> DecodeFrame(std::string_view text) {
  // The last argument turns exceptions off: malformed text gives a discarded value, tested on the
  // next line.
  json o = json::parse(text.begin(), text.end(), nullptr, false);
  if (o.is_discarded() || !o.is_object()) return std::nullopt;
  ServerFrame f;
  // The fields of all frame kinds are read whatever "t" says, and unknown keys are ignored, so a
  // frame of an unknown kind still decodes. The chain stops at the first key that cannot be read.
  bool ok = ReadText(o, "t", f.T) && ReadText(o, "team", f.Team) && ReadText(o, "station", f.Station) &&
            ReadText(o, "code", f.Code) && ReadText(o, "token", f.Token) && ReadMembers(o, f.Members) &&
            ReadSession(o, f.Session) && ReadText(o, "to", f.To) && ReadText(o, "epoch", f.Epoch) &&
            ReadInt(o, "seq", f.Seq) && ReadText(o, "msg", f.Msg) && ReadFrom(o, f.From) && ReadText(o, "ts", f.Ts) &&
            ReadText(o, "text", f.Text) && ReadOptText(o, "band", f.Band) && ReadNumber(o, "freq", f.Freq) &&
            ReadOptText(o, "op", f.Op) && ReadInt(o, "qsos", f.Qsos) && ReadInt(o, "rate30", f.Rate30) &&
            ReadInt(o, "score", f.Score) && ReadText(o, "name", f.Name) && ReadText(o, "id", f.ID) &&
            ReadText(o, "adif", f.Adif);
  if (!ok) return std::nullopt;
  return f;
}

// An exact, case-sensitive match; a code not listed here counts as not ending.
bool IsEndingCode(std::string_view code) {
  static constexpr std::array<std::string_view, 8> kEnding = {
      "evicted", "expired", "bad-code", "bad-token", "team-full", "call-taken", "superseded", "version-unsupported"};
  for (auto c : kEnding)
    if (c == code) return true;
  return false;
}

std::string FatalError::Text() const { return fmt::format("teams: relay error {}: {}", Code, Msg); }

std::string FormatRFC3339(TimePoint t) {
  using namespace std::chrono;
  // Rounding down keeps the fraction positive before 1970 as well: half a second before the epoch
  // is second -1 plus 0.5.
  auto secs = floor<seconds>(t);
  auto frac = duration_cast<nanoseconds>(t - secs).count();
  auto day = floor<days>(secs);
  year_month_day ymd{day};
  hh_mm_ss hms{secs - day};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  if (frac > 0) {
    // Padded to nine digits before the trailing zeros go: 250 ms is "250000000" and ends as ".25",
    // and 5 ms is "005000000" and ends as ".005".
    std::string f = fmt::format("{:09}", frac);
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += "." + f;
  }
  out += "Z";
  return out;
}

// Reads the fixed 19-character part by position, then an optional fraction, then the required
// zone, and returns the instant in UTC. The minimum of 20 characters covers the fixed part plus
// "Z" and keeps the indexes within the text.
std::optional<TimePoint> ParseRFC3339(std::string_view s) {
  using namespace std::chrono;
  // 2006-01-02T15:04:05[.999999999](Z|+07:00)
  bool ok = s.size() >= 20 && s[4] == '-' && s[7] == '-' && (s[10] == 'T' || s[10] == 't') && s[13] == ':' &&
            s[16] == ':';
  if (!ok) return std::nullopt;
  int y = Digits(s, 0, 4, ok), mo = Digits(s, 5, 2, ok), d = Digits(s, 8, 2, ok);
  int h = Digits(s, 11, 2, ok), mi = Digits(s, 14, 2, ok), se = Digits(s, 17, 2, ok);
  if (!ok) return std::nullopt;
  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    std::size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    std::size_t n = pos - start;
    // A point without digits, or with more than the nine that nanoseconds can hold, is refused.
    if (n == 0 || n > 9) return std::nullopt;
    nanos = Digits(s, start, n, ok);
    // Scales to nanoseconds: ".25" reads as 25 with n = 2, and seven steps make it 250000000.
    for (std::size_t i = n; i < 9; ++i) nanos *= 10;
  }
  int offsetMinutes = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos + 6 == s.size() && (s[pos] == '+' || s[pos] == '-') && s[pos + 3] == ':') {
    // The zone must be exactly the last six characters, which also puts s[pos + 3] within the
    // text.
    int oh = Digits(s, pos + 1, 2, ok), om = Digits(s, pos + 4, 2, ok);
    if (!ok || oh > 23 || om > 59) return std::nullopt;
    // "+07:00" gives 420 and "-05:30" gives -330. The offset is subtracted below, so 12:00-05:30
    // becomes 17:30 UTC.
    offsetMinutes = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  // Anything after the zone is refused, and so is a leap second written as 60.
  if (pos != s.size() || h > 23 || mi > 59 || se > 59) return std::nullopt;
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // Catches dates that pass the digit checks but do not exist, such as 30 February or month 13.
  if (!ymd.ok()) return std::nullopt;
  // Computed in whole seconds so that the range test comes before the conversion to nanoseconds,
  // which would overflow for a year like 9999.
  sys_seconds whole = sys_days{ymd} + hours{h} + minutes{mi} + seconds{se} - minutes{offsetMinutes};
  // Only what a time point in nanoseconds holds (the years 1678 to 2261).
  if (whole <= floor<seconds>(TimePoint::min()) || whole >= floor<seconds>(TimePoint::max())) return std::nullopt;
  // The strict upper bound above leaves a full second of room, so adding the fraction cannot
  // overflow.
  return TimePoint(whole) + nanoseconds{nanos};
}

}  // namespace velt::teams
