/*
 * Converts the settings records to and from JSON text. Reading feeds the text through NodeBuilder
 * into a Node tree, which the Read overloads copy into a record; writing builds an ordered JSON
 * value with the Write overloads, which Encode then prints. Both directions follow the same Table
 * of fields, so a key, its member and its omission rule are stated in one place. Reading merges
 * over what the target already holds, so the caller decides the defaults by what it passes in.
 * Failures travel as text, without exceptions of this code's own.
 */
#include "config/json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "model/text.h"
#include "util/json_text.h"

namespace velt::config {

using ojson = nlohmann::ordered_json;

namespace {

// ---------------------------------------------------------------------------
// A parsed JSON value that keeps every object member in document order,
// repeated keys included, so that later members can merge over earlier ones.

struct NodeMember;

// A tagged value: kind tells which other field is meaningful, and the rest keep their defaults. A
// vector may be declared over an incomplete type, which is what lets a Node hold Nodes and the
// NodeMember that is defined after it.
struct Node {
  enum class Kind { Null, Bool, Int, Uint, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool b = false;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  std::string s;
  std::vector<Node> items;
  std::vector<NodeMember> members;
};

// One object member, completed after Node (a std::pair holding Node inside
// Node would need Node complete).
struct NodeMember {
  std::string first;
  Node second;
};

// Destroying a Node recurses into its children, so a bound on the nesting also bounds that
// recursion.
constexpr size_t kMaxDepth = util::kMaxJSONDepth;

// Receives the parser's events and builds the tree under the root it was given. stack_ holds the
// containers still open, innermost last. A handler that returns false stops the parse, and error
// then holds the reason.
class NodeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit NodeBuilder(Node& root) : root_(root) {}
  std::string error;

  bool null() override { return Add(Node{}); }
  bool boolean(bool v) override {
    Node n;
    n.kind = Node::Kind::Bool;
    n.b = v;
    return Add(std::move(n));
  }
  // The parser reports negative integers here and the others through number_unsigned; an integer
  // too large for 64 bits arrives as a float.
  bool number_integer(number_integer_t v) override {
    Node n;
    n.kind = Node::Kind::Int;
    n.i = v;
    return Add(std::move(n));
  }
  bool number_unsigned(number_unsigned_t v) override {
    Node n;
    n.kind = Node::Kind::Uint;
    n.u = v;
    return Add(std::move(n));
  }
  bool number_float(number_float_t v, const string_t&) override {
    Node n;
    n.kind = Node::Kind::Float;
    n.d = v;
    return Add(std::move(n));
  }
  bool string(string_t& v) override {
    Node n;
    n.kind = Node::Kind::String;
    n.s = std::move(v);
    return Add(std::move(n));
  }
  bool binary(binary_t&) override { return Add(Node{}); }
  bool start_object(std::size_t) override {
    Node n;
    n.kind = Node::Kind::Object;
    return Open(std::move(n));
  }
  // Adds the member with a null value, which Place fills when the value arrives. A repeated key
  // gets a second member instead of replacing the first, and Read later applies them in turn.
  bool key(string_t& k) override {
    stack_.back()->members.push_back(NodeMember{std::move(k), Node{}});
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    Node n;
    n.kind = Node::Kind::Array;
    return Open(std::move(n));
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (auto p = error.find("] "); !error.empty() && error[0] == '[' && p != std::string::npos)
      error = error.substr(p + 2);
    return false;
  }

 private:
  // Stores a value where the parse stands: as the root, at the end of the innermost array, or in
  // the member that key() added last. The pointer returned lets Open push the stored container,
  // not the moved-from argument.
  Node* Place(Node&& n) {
    if (stack_.empty()) {
      root_ = std::move(n);
      return &root_;
    }
    Node* top = stack_.back();
    if (top->kind == Node::Kind::Array) {
      top->items.push_back(std::move(n));
      return &top->items.back();
    }
    top->members.back().second = std::move(n);
    return &top->members.back().second;
  }
  bool Add(Node&& n) {
    Place(std::move(n));
    return true;
  }
  bool Open(Node&& n) {
    // Returning false ends the parse without a call to parse_error, so the message has to be set
    // here.
    if (stack_.size() >= kMaxDepth) {
      error = util::JSONDepthError();
      return false;
    }
    // The pointer stays good while the container is open: its parent's vector gains no element
    // until this one is closed and popped, so nothing reallocates underneath it.
    stack_.push_back(Place(std::move(n)));
    return true;
  }

  Node& root_;
  std::vector<Node*> stack_;
};

std::expected<Node, std::string> ParseNode(std::string_view text) {
  Node root;
  NodeBuilder b(root);
  // The last argument asks for strict parsing, so any text after the first complete value is an
  // error.
  bool ok = nlohmann::json::sax_parse(text, &b, nlohmann::json::input_format_t::json, true);
  if (!ok) return std::unexpected(b.error.empty() ? std::string("invalid JSON") : b.error);
  return root;
}

const char* KindName(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Null: return "null";
    case Node::Kind::Bool: return "bool";
    case Node::Kind::Int:
    case Node::Kind::Uint:
    case Node::Kind::Float: return "number";
    case Node::Kind::String: return "string";
    case Node::Kind::Array: return "array";
    case Node::Kind::Object: return "object";
  }
  return "value";
}

using Err = std::optional<std::string>;

// An Err holding text means failure and an empty one success, hence the callers' pattern of
// returning e when it is set. A string given for a number reads "cannot unmarshal string into a
// value of type integer".
Err TypeError(const Node& n, const char* want) {
  return fmt::format("cannot unmarshal {} into a value of type {}", KindName(n), want);
}

// ---------------------------------------------------------------------------
// Value readers and writers by C++ type.

template <class R>
struct Table;  // Table<R>::Get() gives the fields of R, in key order

// True for a type with a Table specialization, because the primary template has no definition. It
// steers structs to the record overloads. A specialization must come before the first use that
// tests its type, so the tables of nested records stand above the tables that contain them.
template <class R>
concept Record = requires { Table<R>::Get(); };

template <Record R>
Err Read(const Node& n, R& r);
template <Record R>
ojson Write(const R& r);
template <Record R>
bool IsZero(const R& r);

// Null is accepted and changes nothing, so a default set beforehand survives. The other plain
// readers and the record reader keep the same rule; the optional readers differ and make the value
// absent.
Err Read(const Node& n, std::string& v) {
  if (n.kind == Node::Kind::Null) return {};
  if (n.kind != Node::Kind::String) return TypeError(n, "text");
  v = n.s;
  return {};
}

Err Read(const Node& n, bool& v) {
  if (n.kind == Node::Kind::Null) return {};
  if (n.kind != Node::Kind::Bool) return TypeError(n, "flag");
  v = n.b;
  return {};
}

// Both integer kinds are checked against the range of int before narrowing, so 3000000000 is an
// error and does not wrap. A number written with a fraction is refused too, even 5.0.
Err Read(const Node& n, int& v) {
  if (n.kind == Node::Kind::Null) return {};
  if (n.kind == Node::Kind::Int && n.i >= std::numeric_limits<int>::min() &&
      n.i <= std::numeric_limits<int>::max()) {
    v = static_cast<int>(n.i);
    return {};
  }
  if (n.kind == Node::Kind::Uint && n.u <= static_cast<uint64_t>(std::numeric_limits<int>::max())) {
    v = static_cast<int>(n.u);
    return {};
  }
  return TypeError(n, "integer");
}

Err Read(const Node& n, double& v) {
  switch (n.kind) {
    case Node::Kind::Null: return {};
    case Node::Kind::Int: v = static_cast<double>(n.i); return {};
    case Node::Kind::Uint: v = static_cast<double>(n.u); return {};
    case Node::Kind::Float: v = n.d; return {};
    default: return TypeError(n, "number");
  }
}

// Reads into a fresh value, so a failure leaves v as it was, and a record inside an optional
// starts from its own defaults, not from the earlier contents.
template <class T>
Err Read(const Node& n, std::optional<T>& v) {
  if (n.kind == Node::Kind::Null) {
    v.reset();
    return {};
  }
  T fresh{};
  if (auto e = Read(n, fresh)) return e;
  v = std::move(fresh);
  return {};
}

// More specialized than the plain optional reader, so lists pick this one. The new list replaces
// the old one as a whole, and only once every element has been read. A null element becomes a
// default one: ["a", null] gives "a" and an empty text.
template <class T>
Err Read(const Node& n, std::optional<std::vector<T>>& v) {
  if (n.kind == Node::Kind::Null) {
    v.reset();
    return {};
  }
  if (n.kind != Node::Kind::Array) return TypeError(n, "list");
  std::vector<T> out;
  out.reserve(n.items.size());
  for (const auto& item : n.items) {
    T elem{};
    if (auto e = Read(item, elem)) return e;
    out.push_back(std::move(elem));
  }
  v = std::move(out);
  return {};
}

// Maps merge where lists replace: {"qsl": false} read over the default column visibility changes
// that one column and keeps the others.
template <class T>
Err Read(const Node& n, std::optional<std::map<std::string, T>>& v) {
  if (n.kind == Node::Kind::Null) {
    v.reset();
    return {};
  }
  if (n.kind != Node::Kind::Object) return TypeError(n, "map");
  if (!v) v.emplace();
  for (const auto& [key, value] : n.members) {
    // Each value starts fresh and replaces the whole earlier entry: {"main": {"x": 5}} leaves
    // "main" with width 0, not with its former width. If a later entry fails, those already stored
    // remain.
    T elem{};
    if (auto e = Read(value, elem)) return e;
    (*v)[key] = std::move(elem);
  }
  return {};
}

ojson Write(const std::string& v) { return v; }
ojson Write(bool v) { return v; }
ojson Write(int v) { return v; }
ojson Write(double v) { return v; }
// Declared up front because these templates call one another: an optional list goes through the
// vector version, whose elements may be records. Argument-dependent lookup would not find them for
// std types.
template <class T>
ojson Write(const std::optional<T>& v);
template <class T>
ojson Write(const std::vector<T>& v);
template <class T>
ojson Write(const std::map<std::string, T>& v);

bool IsZero(const std::string& v) { return v.empty(); }
bool IsZero(bool v) { return !v; }
bool IsZero(int v) { return v == 0; }
bool IsZero(double v) { return v == 0; }
// Only absence counts as zero. An empty list that is present is therefore still written as [], and
// a present 0 or empty text is written as well.
template <class T>
bool IsZero(const std::optional<T>& v) {
  return !v.has_value();
}

// ---------------------------------------------------------------------------
// Records: a table of fields per record type, in key order.

enum class Omit { Never, IfZero };

// Ties one JSON key to one member of R. The three functions hide the member's type, so fields of
// different types can share one vector.
template <class R>
struct Field {
  const char* key;
  Omit omit;
  std::function<Err(const Node&, R&)> read;
  std::function<ojson(const R&)> write;
  std::function<bool(const R&)> isZero;
};

// The lambdas keep the pointer to member and pick the Read, Write and IsZero overloads by T, so a
// member of a new type needs all three before it compiles.
template <class R, class T>
Field<R> F(const char* key, T R::*m, Omit omit = Omit::Never) {
  return Field<R>{key, omit, [m](const Node& n, R& r) { return Read(n, r.*m); },
                  [m](const R& r) { return Write(r.*m); }, [m](const R& r) { return IsZero(r.*m); }};
}


// Go-style key folding: ASCII letters without regard to case, plus the two
// non-ASCII letters that fold onto "k" and "s".
bool KeyEqualFold(std::string_view json, std::string_view field) {
  // There are two indexes because one letter of the field can match two or three bytes of the JSON
  // key.
  size_t i = 0, j = 0;
  while (i < json.size() && j < field.size()) {
    unsigned char a = static_cast<unsigned char>(json[i]);
    char f = field[j];
    char lf = static_cast<char>(f | 0x20);
    if (a < 0x80) {
      char la = (a >= 'A' && a <= 'Z') ? static_cast<char>(a | 0x20) : static_cast<char>(a);
      // Only real letters are lowered for the ASCII comparison. Setting the bit blindly would turn
      // "_" into another character, and "_comment" would then not match itself.
      char lff = (f >= 'A' && f <= 'Z') ? lf : f;
      if (la != lff) return false;
      ++i;
    } else if (lf == 'k' && json.substr(i, 3) == "\xE2\x84\xAA") {  // KELVIN SIGN
      i += 3;
    } else if (lf == 's' && json.substr(i, 2) == "\xC5\xBF") {  // LATIN SMALL LETTER LONG S
      i += 2;
    } else {
      return false;
    }
    ++j;
  }
  // Both sides must be used up, or "font" would match "fontSize".
  return i == json.size() && j == field.size();
}

template <class R>
const Field<R>* FindField(std::string_view key) {
  // The exact pass comes first, so a key spelled as in the table can't be taken by an earlier
  // field that differs only in case.
  const auto& fields = Table<R>::Get();
  for (const auto& f : fields)
    if (key == f.key) return &f;
  for (const auto& f : fields)
    if (KeyEqualFold(key, f.key)) return &f;
  return nullptr;
}

// Applies the members in document order, so the last one wins: {"fontSize": 12, "FONTSIZE": 16}
// ends at 16. A nested record is read onto its present value, and so keys it does not mention keep
// theirs.
template <Record R>
Err Read(const Node& n, R& r) {
  if (n.kind == Node::Kind::Null) return {};
  if (n.kind != Node::Kind::Object) return TypeError(n, "object");
  for (const auto& [key, value] : n.members) {
    const Field<R>* f = FindField<R>(key);
    // An unknown key is passed over without its value being looked at.
    if (!f) continue;
    // Fields read before the failure keep their new values. Each level adds its key, so a nested
    // error lists the innermost first: "(key threshold) (key highWPM) (key skimmerConfig)".
    if (auto e = f->read(value, r)) return fmt::format("{} (key {})", *e, key);
  }
  return {};
}

// The ordered JSON type keeps insertion order, so the order of the table becomes the order of the
// keys in the text.
template <Record R>
ojson Write(const R& r) {
  ojson obj = ojson::object();
  for (const auto& f : Table<R>::Get()) {
    if (f.omit == Omit::IfZero && f.isZero(r)) continue;
    obj[f.key] = f.write(r);
  }
  return obj;
}

// A record is zero when every field is, including fields that would always be written. This
// decides whether a nested record marked Z is left out altogether.
template <Record R>
bool IsZero(const R& r) {
  for (const auto& f : Table<R>::Get())
    if (!f.isZero(r)) return false;
  return true;
}

template <class T>
ojson Write(const std::optional<T>& v) {
  // An absent value in a field without Z is written as null, and reading null makes it absent
  // again. For defaultTXPwr this matters: leaving the key out would bring back the default of 100.
  if (!v) return nullptr;
  return Write(*v);
}

template <class T>
ojson Write(const std::vector<T>& v) {
  ojson arr = ojson::array();
  for (const auto& e : v) arr.push_back(Write(e));
  return arr;
}

template <class T>
ojson Write(const std::map<std::string, T>& v) {
  ojson obj = ojson::object();
  for (const auto& [k, e] : v) obj[k] = Write(e);  // std::map iterates in ascending key order
  return obj;
}

constexpr Omit Z = Omit::IfZero;

template <>
struct Table<HighWPMSettings> {
  // Built on the first call and shared from then on; initialization of a local static is
  // thread-safe. The other tables follow the same pattern.
  static const std::vector<Field<HighWPMSettings>>& Get() {
    using R = HighWPMSettings;
    static const std::vector<Field<R>> t{F("action", &R::action, Z), F("threshold", &R::threshold, Z)};
    return t;
  }
};

template <>
struct Table<OffFreqSettings> {
  static const std::vector<Field<OffFreqSettings>>& Get() {
    using R = OffFreqSettings;
    static const std::vector<Field<R>> t{F("action", &R::action, Z), F("tolerance", &R::tolerance, Z)};
    return t;
  }
};

template <>
struct Table<NotifySettings> {
  static const std::vector<Field<NotifySettings>>& Get() {
    using R = NotifySettings;
    static const std::vector<Field<R>> t{
        F("enabled", &R::enabled), F("condition", &R::condition, Z),
        F("renotificationDelaySeconds", &R::renotificationDelaySeconds, Z), F("sound", &R::sound, Z),
        F("muted", &R::muted, Z)};
    return t;
  }
};

template <>
struct Table<SpotWindowSettings> {
  static const std::vector<Field<SpotWindowSettings>>& Get() {
    using R = SpotWindowSettings;
    // "enabled" has no Z because SkimmerConfig starts spotWindow with true: a false left out
    // beside a non-zero "seconds" would read back as true.
    static const std::vector<Field<R>> t{F("enabled", &R::enabled), F("seconds", &R::seconds, Z)};
    return t;
  }
};

template <>
struct Table<SkedSettings> {
  static const std::vector<Field<SkedSettings>>& Get() {
    using R = SkedSettings;
    static const std::vector<Field<R>> t{F("enabled", &R::enabled), F("checkSeconds", &R::checkSeconds, Z)};
    return t;
  }
};

template <>
struct Table<SkimmerConfig> {
  static const std::vector<Field<SkimmerConfig>>& Get() {
    using R = SkimmerConfig;
    static const std::vector<Field<R>> t{
        F("spotterRadius", &R::spotterRadius, Z),
        F("bands", &R::bands, Z),
        F("monitorCurrentBand", &R::monitorCurrentBand, Z),
        F("exclusions", &R::exclusions, Z),
        F("friends", &R::friends, Z),
        F("distanceUnits", &R::distanceUnits, Z),
        F("spotPersistenceMinutes", &R::spotPersistenceMinutes, Z),
        F("highWPM", &R::highWPM, Z),
        F("offFrequency", &R::offFrequency, Z),
        F("notification", &R::notification, Z),
        F("spotWindow", &R::spotWindow, Z),
        F("sked", &R::sked, Z),
        F("hiddenColumns", &R::hiddenColumns, Z),
        F("importedFromCfg", &R::importedFromCfg, Z),
        F("mode", &R::mode, Z),
        F("watchLogPath", &R::watchLogPath, Z),
    };
    return t;
  }
};

template <>
struct Table<RadioConfig> {
  static const std::vector<Field<RadioConfig>>& Get() {
    using R = RadioConfig;
    // Every member of RadioConfig defaults to zero or empty, so a key left out here reads back as
    // the same value in a fresh record.
    static const std::vector<Field<R>> t{
        F("id", &R::id),
        F("name", &R::name),
        F("transportType", &R::transportType),
        F("model", &R::model),
        F("port", &R::port),
        F("baud", &R::baud),
        F("civAddr", &R::civAddr),
        F("dtr", &R::dtr),
        F("rts", &R::rts),
        F("parity", &R::parity, Z),
        F("stopBits", &R::stopBits, Z),
        F("tcpHost", &R::tcpHost, Z),
        F("tcpPort", &R::tcpPort, Z),
        F("vfo", &R::vfo, Z),
        F("flexDiscover", &R::flexDiscover, Z),
        F("flexSlice", &R::flexSlice, Z),
        F("flexLastIP", &R::flexLastIP, Z),
        F("pollMs", &R::pollMs),
        F("autoConnect", &R::autoConnect),
    };
    return t;
  }
};

template <>
struct Table<WindowGeometry> {
  static const std::vector<Field<WindowGeometry>>& Get() {
    using R = WindowGeometry;
    // A zoom of 0 means not set and is left out, while zero coordinates are real positions and are
    // written.
    static const std::vector<Field<R>> t{F("x", &R::x), F("y", &R::y), F("width", &R::width),
                                         F("height", &R::height), F("cssZoom", &R::cssZoom, Z)};
    return t;
  }
};

template <>
struct Table<Config> {
  static const std::vector<Field<Config>>& Get() {
    using R = Config;
    // The order of these lines is the order of the keys in the file. Fields whose default is true,
    // such as leAutoFill, have no Z: a false left out would come back as true on the next read
    // over the defaults.
    static const std::vector<Field<R>> t{
        F("_comment", &R::comment),
        F("defaultRSTRcvd", &R::defaultRSTRcvd),
        F("defaultRSTSent", &R::defaultRSTSent),
        F("defaultTXPwr", &R::defaultTXPwr),
        F("myCallsign", &R::myCallsign),
        F("myGridsquare", &R::myGridsquare),
        F("operatorCall", &R::operatorCall),
        F("keyType", &R::keyType),
        F("checkForUpdates", &R::checkForUpdates),
        F("openLastLogOnStartup", &R::openLastLogOnStartup),
        F("autoLaunchSkimmer", &R::autoLaunchSkimmer, Z),
        F("copyVELTToComment", &R::copyVELTToComment),
        F("dupeAlertSound", &R::dupeAlertSound),
        F("scrollToLastOnResize", &R::scrollToLastOnResize),
        F("immediateSaveQso", &R::immediateSaveQso),
        F("maxRecentLogs", &R::maxRecentLogs),
        F("maxUploadMb", &R::maxUploadMb),
        F("csvDelimiter", &R::csvDelimiter),
        F("fontFamily", &R::fontFamily),
        F("fontSize", &R::fontSize, Z),
        F("fontBold", &R::fontBold, Z),
        F("darkMode", &R::darkMode),
        F("cssZoom", &R::cssZoom, Z),
        F("dateFormat", &R::dateFormat),
        F("freqLeadingPad", &R::freqLeadingPad),
        F("freqTrailingDigits", &R::freqTrailingDigits),
        F("showClockSeconds", &R::showClockSeconds, Z),
        F("spcDetailsColumns", &R::spcDetailsColumns),
        F("columnVisibility", &R::columnVisibility),
        F("columnOrder", &R::columnOrder, Z),
        F("columnWidths", &R::columnWidths, Z),
        F("apMyCallsign", &R::apMyCallsign),
        F("apMyVELT", &R::apMyVELT),
        F("apMyFirstName", &R::apMyFirstName),
        F("apMyLastName", &R::apMyLastName),
        F("apMyQTH", &R::apMyQTH),
        F("apMySPC", &R::apMySPC),
        F("apMbrDate", &R::apMbrDate),
        F("apKestDate", &R::apKestDate),
        F("apTX8Date", &R::apTX8Date),
        F("sprintKestPtsPerBand", &R::sprintKestPtsPerBand),
        F("sprintOsprPtsPerBand", &R::sprintOsprPtsPerBand),
        F("sprintFalPtsPerBand", &R::sprintFalPtsPerBand),
        F("sprintBonusStationPtsPerBand", &R::sprintBonusStationPtsPerBand),
        F("currentSprintKey", &R::currentSprintKey, Z),
        F("leftSprintKey", &R::leftSprintKey, Z),
        F("dismissedSprintNotices", &R::dismissedSprintNotices, Z),
        F("teamsResumeCode", &R::teamsResumeCode, Z),
        F("teamsResumeEvent", &R::teamsResumeEvent, Z),
        F("teamsResumeLog", &R::teamsResumeLog, Z),
        F("teamsChimeMuted", &R::teamsChimeMuted, Z),
        F("eventPreferences", &R::eventPreferences, Z),
        F("eventRemindersEnabled", &R::eventRemindersEnabled),
        F("dismissedEventReminders", &R::dismissedEventReminders, Z),
        F("defaultWindowWidth", &R::defaultWindowWidth, Z),
        F("defaultWindowHeight", &R::defaultWindowHeight, Z),
        F("windows", &R::windows, Z),
        F("decorationOffsetX", &R::decorationOffsetX, Z),
        F("decorationOffsetY", &R::decorationOffsetY, Z),
        F("decorationCalibrated", &R::decorationCalibrated, Z),
        F("membershipLastDownloaded", &R::membershipLastDownloaded, Z),
        F("membershipURL", &R::membershipURL, Z),
        F("rbnHost", &R::rbnHost, Z),
        F("rbnSpotterListURL", &R::rbnSpotterListURL, Z),
        F("skedURL", &R::skedURL, Z),
        F("clubSiteURL", &R::clubSiteURL, Z),
        F("radioConfigs", &R::radioConfigs, Z),
        F("activeRadioConfig", &R::activeRadioConfig, Z),
        F("lastConnectedConfigId", &R::lastConnectedConfigId, Z),
        F("leUsePcTime", &R::leUsePcTime),
        F("leReadVfo", &R::leReadVfo),
        F("leResetAllFieldsOnLog", &R::leResetAllFieldsOnLog),
        F("leAutoFill", &R::leAutoFill),
        F("leShowPartialMatches", &R::leShowPartialMatches),
        F("leAutoLog", &R::leAutoLog),
        F("leEndTimeWhenLogged", &R::leEndTimeWhenLogged),
        F("leRunMode", &R::leRunMode),
        F("leQsyAutoClear", &R::leQsyAutoClear),
        F("leEnableNonCwModes", &R::leEnableNonCwModes),
        F("leLoggingMode", &R::leLoggingMode, Z),
        F("hideAwardEmailReminder", &R::hideAwardEmailReminder),
        F("snapshotDir", &R::snapshotDir, Z),
        F("sessionExpirationDays", &R::sessionExpirationDays),
        F("skimmerGoals", &R::skimmerGoals, Z),
        F("skimmerTargets", &R::skimmerTargets, Z),
        F("skimmerConfig", &R::skimmerConfig, Z),
        F("skimmerLookupOpen", &R::skimmerLookupOpen, Z),
        F("skimmerSkedPaneOpen", &R::skimmerSkedPaneOpen),
        F("qrzEnabled", &R::qrzEnabled, Z),
        F("qrzUsername", &R::qrzUsername, Z),
        F("qrzPasswordFile", &R::qrzPasswordFile, Z),
        F("diagnosticLogging", &R::diagnosticLogging, Z),
        F("dpiNativeMigrated", &R::dpiNativeMigrated, Z),
    };
    return t;
  }
};

template <>
struct Table<LegacyKeys::ActiveSprint> {
  static const std::vector<Field<LegacyKeys::ActiveSprint>>& Get() {
    using R = LegacyKeys::ActiveSprint;
    static const std::vector<Field<R>> t{F("sprintType", &R::sprintType), F("startUtc", &R::startUtc)};
    return t;
  }
};

template <>
struct Table<LegacyKeys> {
  static const std::vector<Field<LegacyKeys>>& Get() {
    using R = LegacyKeys;
    // ReadLegacyKeys uses just the reading side of these fields, but F builds the writing side
    // too, so the member types still need Write and IsZero.
    static const std::vector<Field<R>> t{
        F("sprintParticipations", &R::sprintParticipations),
        F("activeSprint", &R::activeSprint),
        F("radioModel", &R::radioModel),
        F("radioPort", &R::radioPort),
        F("radioBaud", &R::radioBaud),
        F("radioCIVAddr", &R::radioCIVAddr),
        F("radioPollMs", &R::radioPollMs),
        F("radioAutoConnect", &R::radioAutoConnect),
        F("radioDTR", &R::radioDTR),
        F("radioRTS", &R::radioRTS),
    };
    return t;
  }
};

template <Record R>
std::expected<void, std::string> ReadText(std::string_view text, R& into) {
  // The text is parsed completely before the record is touched, so a syntax error leaves it
  // unchanged. A value of the wrong type is found later and can leave it partly updated.
  auto node = ParseNode(text);
  if (!node) return std::unexpected(node.error());
  if (auto e = Read(*node, into)) return std::unexpected("json: " + *e);
  return {};
}

// ---------------------------------------------------------------------------
// Encoding.

void AppendString(std::string& out, const std::string& s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // One UTF-8 sequence; an invalid byte becomes U+FFFD.
    size_t len = 1;
    const char32_t cp = model::utf8::Decode(s, i, len);
    // The length tells the two cases apart: a bad byte decodes with length 1, while a genuine
    // U+FFFD in the text takes three bytes and is copied like any other character.
    if (cp == 0xFFFD && len == 1) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // JSON allows these two line separators unescaped, but JavaScript before ES2019 did not allow
    // them in string literals.
    if (cp == 0x2028 || cp == 0x2029) {
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s, i, len);
    }
    i += len;
  }
  out += '"';
}

bool AppendFloat(std::string& out, double v) {
  // JSON has no notation for NaN or infinity, so the failure is passed up and ends the whole
  // encoding.
  if (!std::isfinite(v)) return false;
  char buf[64];
  double a = std::fabs(v);
  std::to_chars_result r;
  // The fixed form is kept to sizes from 1e-6 up to 1e21, which also keeps its text well within
  // buf. So 0.5 gives "0.5" and 100 gives "100", while 1e21 gives "1e+21". Zero is excluded
  // because it would otherwise fall below the lower limit.
  bool sci = a != 0 && (a < 1e-6 || a >= 1e21);
  if (sci)
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  else
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string_view txt(buf, static_cast<size_t>(r.ptr - buf));
  std::string t(txt);
  if (sci) {
    // "1e-07" -> "1e-7", as the shortest form writes two-digit exponents.
    size_t n = t.size();
    // Only negative exponents need this, since positive ones start at 21 here. "1e-10" has no
    // leading zero and stays as it is.
    if (n >= 4 && t[n - 4] == 'e' && t[n - 3] == '-' && t[n - 2] == '0') t.erase(n - 2, 1);
  }
  out += t;
  return true;
}

// Appends v and recurses into its elements, with depth counting the levels for the indentation. A
// false result stops at the first number that can't be written and leaves partial text in out, so
// the caller must discard it.
bool Encode(std::string& out, const ojson& v, bool indent, int depth) {
  // Does nothing in compact form, which lets both forms share the loops below.
  auto newline = [&](int d) {
    if (!indent) return;
    out += '\n';
    out.append(static_cast<size_t>(d) * 2, ' ');
  };
  switch (v.type()) {
    case ojson::value_t::null: out += "null"; return true;
    case ojson::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return true;
    case ojson::value_t::number_integer: out += std::to_string(v.get<int64_t>()); return true;
    case ojson::value_t::number_unsigned: out += std::to_string(v.get<uint64_t>()); return true;
    case ojson::value_t::number_float: return AppendFloat(out, v.get<double>());
    case ojson::value_t::string: AppendString(out, v.get_ref<const std::string&>()); return true;
    case ojson::value_t::array: {
      // Without this case an indented empty list would be split over two lines.
      if (v.empty()) {
        out += "[]";
        return true;
      }
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        if (!Encode(out, e, indent, depth + 1)) return false;
      }
      newline(depth);
      out += ']';
      return true;
    }
    case ojson::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return true;
      }
      out += '{';
      bool first = true;
      for (const auto& [k, e] : v.items()) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        AppendString(out, k);
        out += indent ? ": " : ":";
        if (!Encode(out, e, indent, depth + 1)) return false;
      }
      newline(depth);
      out += '}';
      return true;
    }
    // Reached by the library's remaining types, binary and discarded values, which have no JSON
    // text.
    default: out += "null"; return true;
  }
}

}  // namespace

// Overlays the text on the record passed in: starting from DefaultConfig() gives missing keys
// their defaults. No ranges are checked here; Validate does that.
std::expected<void, std::string> ReadJSON(std::string_view text, Config& into) { return ReadText(text, into); }
std::expected<void, std::string> ReadJSON(std::string_view text, SkimmerConfig& into) {
  return ReadText(text, into);
}
std::expected<void, std::string> ReadJSON(std::string_view text, RadioConfig& into) {
  return ReadText(text, into);
}
std::expected<void, std::string> ReadJSON(std::string_view text, WindowGeometry& into) {
  return ReadText(text, into);
}

// Reports no errors: text that can't be parsed, or whose top value is not an object, gives a
// result with nothing filled in.
LegacyKeys ReadLegacyKeys(std::string_view text) {
  LegacyKeys out;
  auto node = ParseNode(text);
  if (!node || node->kind != Node::Kind::Object) return out;
  for (const auto& [key, value] : node->members) {
    const Field<LegacyKeys>* f = FindField<LegacyKeys>(key);
    if (!f) continue;
    // Reading into a copy keeps a reader that fails half-way from leaving traces in out. An empty
    // Err is success, so the negated test is the one that accepts the copy.
    LegacyKeys trial = out;
    if (!f->read(value, trial)) out = std::move(trial);  // a key of the wrong kind is skipped
  }
  return out;
}

ojson ToJSON(const Config& c) { return Write(c); }
ojson ToJSON(const SkimmerConfig& c) { return Write(c); }
ojson ToJSON(const RadioConfig& c) { return Write(c); }
ojson ToJSON(const WindowGeometry& g) { return Write(g); }

// Drops the partial text when encoding fails, so a caller gets either the complete JSON or an
// error.
std::expected<std::string, std::string> EncodeJSON(const ojson& v, bool indent) {
  std::string out;
  if (!Encode(out, v, indent, 0)) return std::unexpected("json: unsupported value: NaN or infinity");
  return out;
}

// Gives the indented form, two spaces a level. It fails only when a floating-point setting, such
// as a cssZoom, is NaN or infinite.
std::expected<std::string, std::string> MarshalConfig(const Config& c) { return EncodeJSON(ToJSON(c), true); }

}  // namespace velt::config
