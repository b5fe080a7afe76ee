// The relay's websocket protocol: every message either way is one JSON object in one text
// message, its key "t" naming the frame type. The client's frames are encoded here with their
// keys in a fixed order; everything the relay sends decodes into one ServerFrame.
//
// A client session on the wire:
//   -> {"t":"hello","app":"VeltLogger v1.3.0-preview8","call":"W1AW","nr":1234,"name":"Hiram"}
//   -> {"t":"join","code":"K7QX2M","token":"tok-1"}
//   <- {"t":"welcome","team":"Night Owls","station":"W1AW","code":"K7QX2M","members":[...],
//       "session":{"event":{"label":"ZAV 2025-01","start":"2025-01-04T20:00:00Z",
//       "end":"2025-01-04T21:00:00Z"},"epoch":"e1","seq":12,"expires":"..."}}
//   -> {"t":"sync","after":0,"epoch":"e1"}
//   <- {"t":"chat","seq":3,"epoch":"e1","from":{"call":"K1ABC","nr":77},"ts":"...","text":"hi"}
//   <- {"t":"synced","epoch":"e1","seq":12}
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velt::teams {

using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// The largest frame the client sends, counted in bytes of its JSON text.
inline constexpr std::size_t kMaxFrameBytes = 4096;
// Relay messages longer than this are dropped unread (the connection stays open).
inline constexpr std::size_t kMaxRelayFrameBytes = 65536;

// The event window a team operates in; times are UTC.
struct EventWindow {
  std::string Label;
  TimePoint Start{};
  TimePoint End{};
  bool operator==(const EventWindow&) const = default;
};

// The team's event session: a new epoch means a new shared log.
struct SessionInfo {
  EventWindow Event;
  std::string Epoch;
  std::int64_t Seq = 0;  // the highest record number of the session
  std::string Expires;   // kept, not interpreted
  bool operator==(const SessionInfo&) const = default;
};

struct MemberInfo {
  std::string Call;
  std::int64_t Nr = 0;
  std::string Name;
  std::optional<bool> Online;  // absent means online
  bool operator==(const MemberInfo&) const = default;
};

struct MemberRef {
  std::string Call;
  std::int64_t Nr = 0;
  bool operator==(const MemberRef&) const = default;
};

// Operating modes of a status.
inline constexpr const char* kOpSP = "sp";
inline constexpr const char* kOpRun = "run";

// An operator's status; the three optional members go out as null when unknown.
struct Status {
  std::optional<std::string> Band;
  std::optional<double> Freq;  // kHz
  std::optional<std::string> Op;
  std::int64_t Qsos = 0;
  std::int64_t Rate30 = 0;
  std::int64_t Score = 0;
  bool operator==(const Status&) const = default;
};

// Frames the client sends.
struct HelloFrame {
  std::string App;
  std::string Call;
  std::int64_t Nr = 0;
  std::string Name;
};
struct CreateFrame {
  std::string Team;
  std::string Station;
};
struct JoinFrame {
  std::string Code;
  std::string Token;  // omitted when empty
};
struct ActivateFrame {
  EventWindow Event;
};
struct SyncFrame {
  std::int64_t After = 0;
  std::string Epoch;  // omitted when empty
};
struct StatusFrame {
  Status S;
};
struct ChatFrame {
  std::string Text;
};
struct DMFrame {
  std::string To;
  std::string Text;
};
struct EvictFrame {
  std::string Call;
};
enum class QSOAction { Add, Edit, Delete };
struct QSOFrame {
  QSOAction Action = QSOAction::Add;
  std::string ID;
  std::string Adif;  // omitted when empty (always for a delete)
};
struct LeaveFrame {};
struct PingFrame {};

using ClientFrame = std::variant<HelloFrame, CreateFrame, JoinFrame, ActivateFrame, SyncFrame, StatusFrame, ChatFrame,
                                 DMFrame, EvictFrame, QSOFrame, LeaveFrame, PingFrame>;

// The JSON text of a frame, without a trailing newline; "<", ">" and "&" stay as they are.
// A text over kMaxFrameBytes is refused with
// "teams: frame is %d bytes, over the %d-byte limit".
std::expected<std::string, std::string> EncodeFrame(const ClientFrame& frame);

// Everything the relay sends; every key is optional and keys not listed are ignored.
struct ServerFrame {
  std::string T;
  std::string Team;
  std::string Station;
  std::string Code;  // the team code in a welcome, the error code in an error
  std::string Token;
  std::vector<MemberInfo> Members;
  std::optional<SessionInfo> Session;
  std::string To;
  std::string Epoch;
  std::int64_t Seq = 0;
  std::string Msg;
  std::optional<MemberRef> From;
  std::string Ts;  // shown as received
  std::string Text;
  std::optional<std::string> Band;
  std::optional<double> Freq;
  std::optional<std::string> Op;
  std::int64_t Qsos = 0;
  std::int64_t Rate30 = 0;
  std::int64_t Score = 0;
  std::string Name;
  std::string ID;
  std::string Adif;

  // A numbered record of the event session's shared log.
  bool IsRecord() const { return Seq > 0 && From.has_value(); }
};

// One relay message; none when it is not a JSON object or a listed key has the wrong type.
std::optional<ServerFrame> DecodeFrame(std::string_view text);

// Error codes with which the relay ends a session.
bool IsEndingCode(std::string_view code);

// An ending refusal of the relay.
struct FatalError {
  std::string Code;
  std::string Msg;
  // "teams: relay error %s: %s"
  std::string Text() const;
  bool operator==(const FatalError&) const = default;
};

// A refusal that leaves the session running.
struct Reject {
  std::string Code;
  std::string Msg;
  bool operator==(const Reject&) const = default;
};

// RFC 3339 in UTC with fractional seconds only when they are not zero.
std::string FormatRFC3339(TimePoint t);
std::optional<TimePoint> ParseRFC3339(std::string_view s);

}  // namespace velt::teams
