/*
 * Reads and tunes a radio by posting XML-RPC calls over HTTP, one request per exchange. Connect
 * builds the HTTP client and proves it with a real frequency read; the later reads and writes use
 * that same client under one mutex, and a null client is what "not connected" means. A read passes
 * its reply through extractXMLRPCValue and a strict integer parse, while a write only looks for a
 * fault.
 */
#include "radio/flrig.h"

#include <fmt/format.h>

#include "model/text.h"
#include "radio/band.h"
#include "radio/net.h"

namespace velt::radio {

namespace {

// Trims before measuring, so surrounding whitespace does not count towards the cap. The cap is in
// bytes and leaves out the ellipsis, which is added only when something was cut.
std::string Capped(std::string_view s, size_t cap) {
  s = model::TrimView(s);
  if (s.size() <= cap) return std::string(s);
  return std::string(s.substr(0, cap)) + "…";
}

}  // namespace

// flrig 1.4.7 answers rig.get_vfo with an untyped value:
//   <?xml version="1.0"?><methodResponse><params><param><value>14070000</value></param></params></methodResponse>
// and an unknown method with <fault><value><struct>...faultString...</struct></value></fault>.
Result<std::string> extractXMLRPCValue(std::string_view body) {
  // The fault test has to come first: a fault reply also holds a <value>, which would otherwise be
  // returned as if it were the result.
  if (body.find("<fault>") != std::string_view::npos) return Fail("XML-RPC fault: " + Capped(body, 4096));
  auto open = body.find("<value>");
  if (open == std::string_view::npos) return Fail("no <value> in response");
  auto innerStart = open + 7;
  auto close = body.find("</value>", innerStart);
  if (close == std::string_view::npos) return Fail("no </value> in response");
  std::string_view inner = body.substr(innerStart, close - innerStart);
  // Tags are tried in this order, not in the order they appear in the text.
  // "<double>14070000.0</double>" yields "14070000.0"; if the closing tag is absent, the rest of
  // the inner text is taken.
  for (std::string_view tag : {"string", "double", "i4", "int"}) {
    std::string openTag = fmt::format("<{}>", tag);
    auto at = inner.find(openTag);
    if (at == std::string_view::npos) continue;
    std::string_view v = inner.substr(at + openTag.size());
    auto end = v.find(fmt::format("</{}>", tag));
    if (end != std::string_view::npos) v = v.substr(0, end);
    return std::string(model::TrimView(v));
  }
  return std::string(model::TrimView(inner));
}

FlrigBackend::FlrigBackend(std::string host, int port, Options options)
    : host_(std::move(host)),
      port_(port),
      url_("http://" + net::JoinHostPort(host_, port_)),
      options_(options) {}

std::string FlrigBackend::Name() const { return fmt::format("flrig ({}:{})", host_, port_); }

// Callers hold mu_ and have checked client_. The params text goes into the body unescaped, so it
// must already be XML. A fault sent with status 200 comes back as a success, which leaves each
// caller to look for it.
Result<std::string> FlrigBackend::call(std::string_view method, std::string_view params, std::stop_token stop) {
  httpclient::Request req;
  req.method = "POST";
  req.url = url_;
  req.headers = {{"Content-Type", "text/xml"}};
  req.body = fmt::format(R"(<?xml version="1.0"?><methodCall><methodName>{}</methodName><params>{}</params></methodCall>)",
                         method, params);
  req.stop = std::move(stop);
  auto resp = client_->Do(req);
  if (!resp) {
    // Time-outs and cancellations keep their kind so that callers can tell them apart; the other
    // failures become Other.
    ErrorKind kind = resp.error().kind == httpclient::ErrorKind::Timeout     ? ErrorKind::Timeout
                     : resp.error().kind == httpclient::ErrorKind::Cancelled ? ErrorKind::Cancelled
                                                                             : ErrorKind::Other;
    if (resp.error().kind == httpclient::ErrorKind::TooLarge || resp.error().kind == httpclient::ErrorKind::Truncated)
      return Fail("flrig read response: " + resp.error().message, kind);
    return Fail("flrig request failed: " + resp.error().message, kind);
  }
  if (resp->status != 200) return Fail(fmt::format("flrig HTTP {}: {}", resp->status, Capped(resp->body, options_.textCap)));
  return std::move(resp->body);
}

// Expects mu_ to be held. Connect probes through this rather than through ReadFrequency, which
// would lock the non-recursive mutex a second time.
BackendRead FlrigBackend::readLocked(std::stop_token stop) {
  if (!client_) return {0, "", MakeError("flrig not connected")};
  auto body = call("rig.get_vfo", "", std::move(stop));
  if (!body) return {0, "rig.get_vfo", body.error()};
  auto value = extractXMLRPCValue(*body);
  if (!value) return {0, "rig.get_vfo", Wrap("flrig parse: ", value.error())};
  // A frequency is a few digits: a longer value is cut before it reaches the CAT log and the
  // error texts, as rigctld's reply lines are.
  std::string exchange = "rig.get_vfo → " + Capped(*value, options_.textCap);
  std::string_view digits = model::TrimView(*value);
  // The fraction is dropped, not rounded: "14070000.9" reads as 14070000.
  if (auto dot = digits.find('.'); dot != std::string_view::npos) digits = digits.substr(0, dot);
  std::int64_t hz = 0;
  bool ok = !digits.empty();
  size_t i = (ok && (digits[0] == '-' || digits[0] == '+')) ? 1 : 0;
  // A sign with no digit after it is refused.
  if (i == digits.size()) ok = false;
  for (; ok && i < digits.size(); ++i) {
    // The limit is tested before the multiplication, because signed overflow would be undefined
    // behaviour. A number too large for 64 bits is therefore reported as invalid syntax, not as
    // out of range.
    if (digits[i] < '0' || digits[i] > '9' || hz > (INT64_MAX - (digits[i] - '0')) / 10) ok = false;
    else hz = hz * 10 + (digits[i] - '0');
  }
  if (ok && digits[0] == '-') hz = -hz;
  if (!ok || !ReadingInRange(hz))
    return {0, exchange,
            MakeError(fmt::format("flrig invalid frequency {}: {}", QuoteText(Capped(digits, options_.textCap)),
                                  ok ? "frequency out of range" : "invalid syntax"))};
  return {hz, exchange, std::nullopt};
}

Result<void> FlrigBackend::Connect(std::stop_token stop) {
  std::lock_guard lk(mu_);
  httpclient::Options o;
  o.userAgent = "VeltLogger";
  o.timeout = options_.requestLimit;
  o.connectTimeout = options_.requestLimit;
  o.maxBodyBytes = 1 << 20;
  // The client must be in place before the probe, since readLocked refuses a null one. A failed
  // probe resets it, so a failed Connect leaves the backend not connected.
  client_ = std::make_unique<httpclient::Client>(o);
  auto probe = readLocked(std::move(stop));
  if (probe.error) {
    client_.reset();
    return std::unexpected(Wrap("flrig connect: ", *probe.error));
  }
  return {};
}

// Waits for a running exchange to finish, because that exchange holds the mutex throughout.
// Resetting an empty pointer does nothing, so closing twice is harmless.
Result<void> FlrigBackend::Close() {
  std::lock_guard lk(mu_);
  client_.reset();
  return {};
}

BackendRead FlrigBackend::ReadFrequency() {
  std::lock_guard lk(mu_);
  return readLocked({});
}

BackendWrite FlrigBackend::WriteFrequency(std::int64_t hz) {
  std::lock_guard lk(mu_);
  if (!client_) return {"", MakeError("flrig not connected")};
  const std::string exchange = fmt::format("rig.set_vfo {}", hz);
  // The frequency is sent as whole digits inside a double element, for example
  // <double>14074000</double>.
  auto body = call("rig.set_vfo", fmt::format("<param><value><double>{}</double></value></param>", hz));
  if (!body) return {exchange, body.error()};
  if (body->find("<fault>") != std::string::npos)
    return {exchange, MakeError("flrig fault: " + Capped(*body, options_.textCap))};
  return {exchange + " → OK", std::nullopt};
}

}  // namespace velt::radio
