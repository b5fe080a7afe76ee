/*
 * Looks up one callsign over HTTP and turns the JSON reply into a LookupResult, or into an Error
 * whose kind names the stage that stopped it. Lookup drives the rest: it normalizes the call,
 * escapes it into the URL, sends the request, checks the HTTP status, parses the body and reads
 * the fields through two shape-checking helpers. The User-Agent text is shared by the whole
 * process behind a mutex and copied into each request, so it can change between look-ups.
 */
#include "callook/client.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "model/text.h"

namespace velt::callook {
namespace {

std::mutex agentMu;
// Hands out a reference to the shared text, so a caller must hold agentMu for as long as it uses
// the result.
std::string& AgentText() {
  static std::string agent = "VeltLogger";
  return agent;
}

// The call as one path segment: "VE3/W1AW" -> "VE3%2FW1AW".
std::string PathEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    // A slash is not kept, so a portable call stays one path segment. Bytes of 0x80 and above are
    // escaped one by one; c is unsigned so that c >> 4 stays within kHex.
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                c == '.' || c == '~' || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

Error JsonError(const std::string& what) { return Error{ErrorKind::Json, "callook json: " + what, std::nullopt}; }

// The text under key; absent or null is empty, anything else is a shape error.
std::expected<std::string, Error> TextAt(const nlohmann::json& obj, const char* key, const char* where) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::string();
  if (!it->is_string()) return std::unexpected(JsonError(std::string(where) + key + " is not a text"));
  return it->get<std::string>();
}

// The object under key; absent or null gives an empty object.
std::expected<nlohmann::json, Error> ObjectAt(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nlohmann::json::object();
  if (!it->is_object()) return std::unexpected(JsonError(std::string(key) + " is not an object"));
  return *it;
}

}  // namespace

void SetUserAgent(std::string agent) {
  std::lock_guard lock(agentMu);
  AgentText() = std::move(agent);
}

std::string UserAgent() {
  std::lock_guard lock(agentMu);
  return AgentText();
}

Error ErrNotFound() { return Error{ErrorKind::NotFound, "callook: callsign not found", std::nullopt}; }

std::pair<std::string, std::string> splitAddress(std::string_view line) {
  auto comma = line.find(',');
  if (comma == std::string_view::npos) return {model::Trim(line), ""};
  std::string town = model::Trim(line.substr(0, comma));
  std::string_view rest = model::TrimView(line.substr(comma + 1));
  size_t i = 0;
  // Decodes whole characters so that a multi-byte space also ends the state: "CT 06111" stops at i
  // = 2. Nothing after the comma gives an empty state.
  while (i < rest.size()) {
    size_t len = 1;
    char32_t c = model::utf8::Decode(rest, i, len);
    if (model::utf8::IsSpace(c)) break;
    i += len;
  }
  return {std::move(town), std::string(rest.substr(0, i))};
}

// The HTTP options are built from endpoint_, so endpoint_ must stay declared before http_ in the
// class. Trailing slashes go because Lookup adds its own.
Client::Client(Endpoint endpoint)
    : endpoint_(std::move(endpoint)), http_([&] {
        httpclient::Options o;
        o.timeout = endpoint_.timeout;
        // A 30 s timeout gives 15 s to connect; a 5 s timeout gives 5 s.
        o.connectTimeout = std::min<std::chrono::milliseconds>(endpoint_.timeout, std::chrono::seconds(15));
        o.maxBodyBytes = kMaxReplyBytes;
        o.caFile = endpoint_.caFile;
        return o;
      }()) {
  while (!endpoint_.baseURL.empty() && endpoint_.baseURL.back() == '/') endpoint_.baseURL.pop_back();
}

std::expected<LookupResult, Error> Client::Lookup(const Context& ctx, std::string_view call) const {
  std::string c = model::Normalize(call);
  if (c.empty()) return std::unexpected(Error{ErrorKind::EmptyCall, "callook: empty callsign", std::nullopt});
  if (ctx.Done()) return std::unexpected(Error{ErrorKind::Request, "callook request: " + ctx.Err(), std::nullopt});

  httpclient::Request req;
  req.url = endpoint_.baseURL + "/" + PathEscape(c) + "/json";
  req.headers = {{"User-Agent", UserAgent()}};
  req.timeout = ctx.Remaining(endpoint_.timeout);
  req.stop = ctx.stop;
  auto resp = http_.Do(req);
  if (!resp) {
    const auto& e = resp.error();
    // The context's reason is reported only when the context is done; otherwise the transport's
    // own message is kept.
    bool byCaller = ctx.Done() && (e.kind == httpclient::ErrorKind::Cancelled || e.kind == httpclient::ErrorKind::Timeout);
    return std::unexpected(Error{ErrorKind::Request, "callook request: " + (byCaller ? ctx.Err() : e.message), e.kind});
  }
  if (resp->status != 200)
    return std::unexpected(Error{ErrorKind::HttpStatus, "callook http status: " + resp->statusText, std::nullopt});

  // The last argument turns exceptions off, so bad text yields a discarded value instead of a
  // throw.
  auto doc = nlohmann::json::parse(resp->body, nullptr, false);
  if (doc.is_discarded()) return std::unexpected(JsonError("the reply is not valid JSON"));
  if (!doc.is_object()) return std::unexpected(JsonError("the reply is not an object"));
  // Shapes are checked before the status is judged, so a malformed address is a Json error even in
  // an "INVALID" reply. Missing keys read as empty and pass.
  auto status = TextAt(doc, "status", "");
  if (!status) return std::unexpected(status.error());
  auto name = TextAt(doc, "name", "");
  if (!name) return std::unexpected(name.error());
  auto address = ObjectAt(doc, "address");
  if (!address) return std::unexpected(address.error());
  auto line2 = TextAt(*address, "line2", "address.");
  if (!line2) return std::unexpected(line2.error());
  auto location = ObjectAt(doc, "location");
  if (!location) return std::unexpected(location.error());
  auto grid = TextAt(*location, "gridsquare", "location.");
  if (!grid) return std::unexpected(grid.error());

  // The match is exact, so a reply without a status also counts as not found.
  if (*status != "VALID") return std::unexpected(ErrNotFound());
  auto [town, state] = splitAddress(*line2);
  LookupResult r;
  r.Call = c;
  r.Name = model::Trim(*name);
  r.City = std::move(town);
  r.State = std::move(state);
  r.Grid = model::Trim(*grid);
  return r;
}

}  // namespace velt::callook
