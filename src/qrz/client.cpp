/*
 * Looks up callsigns at the QRZ XML service, logging in for a session key when none is held. A
 * look-up passes through LookupCall, doLookup, currentKey and get; currentKey logs in through
 * authenticate and login while holding authMu_, so concurrent callers share one login. mu_ guards
 * the credentials, key and failure state for short moments and is not held during a request.
 * noteOutcome records how exchanges ended, and heldFailure uses that to answer later look-ups
 * without a request during a pause or after refused credentials. Close wipes the password, after
 * which no login succeeds.
 */
#include "qrz/client.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "logger/logger.h"
#include "model/text.h"
#include "util/quote.h"

namespace velt::qrz {
namespace {

Error Fixed(ErrorKind kind, const char* text) { return Error{kind, text, std::nullopt}; }

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

// Standard form encoding of one value: a blank as "+", other bytes outside the unreserved set
// as %XX.
void QueryEscape(std::string& out, std::string_view s) {
  // The high and low four bits of the byte pick one digit each: "/" is 0x2F, so "W1AW/4" becomes
  // "W1AW%2F4".
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if (IsUnreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

// "k1=v1&k2=v2" with the keys in alphabetical order.
std::string EncodeQuery(std::vector<std::pair<std::string, std::string>>& query) {
  // Sorts the caller's vector in place.
  std::sort(query.begin(), query.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [k, v] : query) {
    if (!out.empty()) out += '&';
    QueryEscape(out, k);
    out += '=';
    QueryEscape(out, v);
  }
  return out;
}

void ReplaceAll(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  // The search goes on behind the inserted text, so a replacement that contains the searched text
  // cannot loop forever.
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + with.size()))
    text.replace(pos, what.size(), with);
}

void EraseAll(std::string& text, std::string_view what) {
  if (what.empty()) return;
  // The search resumes at the same position, since the text behind the erased part has moved up to
  // it.
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos)) text.erase(pos, what.size());
}

// The text of a transport failure without the URL it was for (the login URL holds the
// password), then with any "password=" value that is still there redacted.
std::string sanitizeURLErr(const httpclient::Error& e, const std::string& url) {
  std::string text = e.message;
  // The quoted form goes first; erasing the bare URL before it would leave an empty pair of quotes
  // in the message.
  EraseAll(text, " \"" + url + "\"");
  EraseAll(text, url);
  return RedactPassword(text);
}

bool IsHTTPS(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  return url.size() > kScheme.size() && model::AsciiLower(url.substr(0, kScheme.size())) == kScheme;
}

// Failures of the service itself, which start or lengthen the back-off. A request the
// caller's own context cut short says nothing about the service.
bool CountsAsFailure(const Error& e, const Context& ctx) {
  switch (e.kind) {
    case ErrorKind::Request:
      return !ctx.Done();
    case ErrorKind::HttpStatus:
    case ErrorKind::Xml:
    case ErrorKind::Auth:
    case ErrorKind::Lookup:
      return true;
    // Outcomes such as an expired session or an unknown call are answers from a working service
    // and start no pause.
    default:
      return false;
  }
}

}  // namespace

std::string_view SourceText(ResultSource s) { return s == ResultSource::Callook ? "callook" : "qrz"; }

Error ErrNotConfigured() { return Fixed(ErrorKind::NotConfigured, "qrz: not configured"); }
Error ErrSessionExpired() { return Fixed(ErrorKind::SessionExpired, "qrz: session expired"); }
Error ErrNotFound() { return Fixed(ErrorKind::NotFound, "qrz: callsign not found"); }
Error ErrBadCredentials() { return Fixed(ErrorKind::BadCredentials, "qrz: username/password incorrect"); }

std::string RedactPassword(std::string_view text) {
  constexpr std::string_view kKey = "password=";
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    auto pos = text.find(kKey, i);
    if (pos == std::string_view::npos) break;
    size_t v = pos + kKey.size();
    size_t end = v;
    // The value ends at "&", a quote or white space, so "password=abc&username=x" becomes
    // "password=REDACTED&username=x". An empty value is left as it is.
    while (end < text.size() && text[end] != '&' && text[end] != '"' && text[end] != ' ' && text[end] != '\t' &&
           text[end] != '\n' && text[end] != '\r' && text[end] != '\f' && text[end] != '\v')
      ++end;
    out.append(text.substr(i, v - i));
    if (end > v) out += "REDACTED";
    i = end;
  }
  out.append(text.substr(std::min(i, text.size())));
  return out;
}

void Wipe(std::string& s) {
  // Growing to the capacity zeroes the bytes past the end; the rest is wiped in place.
  s.resize(s.capacity());
  // Unlike a plain memset, explicit_bzero is not optimized away when the bytes are not read again.
  explicit_bzero(s.data(), s.size());
  s.clear();
}

std::string joinName(std::string_view first, std::string_view last) {
  auto f = model::TrimView(first);
  auto l = model::TrimView(last);
  if (f.empty()) return std::string(l);
  if (l.empty()) return std::string(f);
  return std::string(f) + " " + std::string(l);
}

// ---- the login gate ----

bool Client::LoginGate::Acquire(const Context& ctx) {
  // Waits until the gate is free, the deadline passes or a stop is requested. On false the gate is
  // not held and must not be released. The mutex covers only the flag, so the holder can spend a
  // whole login exchange without blocking on it.
  util::MutexLock lock(mu_);
  auto free = [&]() REQUIRES(mu_) { return !held_; };
  bool got;
  if (ctx.deadline)
    got = cv_.wait_until(lock, ctx.stop, *ctx.deadline, free);
  else
    got = cv_.wait(lock, ctx.stop, free);
  if (!got) return false;
  held_ = true;
  return true;
}

void Client::LoginGate::Release() {
  {
    util::MutexLock lock(mu_);
    held_ = false;
  }
  // One waiter is enough to wake, because only one can take the gate.
  cv_.notify_one();
}

// ---- the client ----

Client::Client(std::string username, std::string password, std::string agent, Endpoint endpoint)
    : endpoint_(std::move(endpoint)), http_([&] {
        // These options read endpoint_, so that member has to be initialized before http_.
        httpclient::Options o;
        o.timeout = endpoint_.timeout;
        // Connecting gets at most 15 seconds, or the whole timeout if that is shorter: 10 seconds
        // stays 10, 60 becomes 15.
        o.connectTimeout = std::min<std::chrono::milliseconds>(endpoint_.timeout, std::chrono::seconds(15));
        o.maxBodyBytes = kMaxReplyBytes;
        o.caFile = endpoint_.caFile;
        // The query carries the password or the session key, so it must not follow a redirect to
        // another address. A 3xx reply ends in get as a status other than 200.
        o.followRedirects = false;
        return o;
      }()) {
  while (!endpoint_.baseURL.empty() && endpoint_.baseURL.back() == '/') endpoint_.baseURL.pop_back();
  util::MutexLock lock(mu_);
  username_ = std::move(username);
  password_ = std::move(password);
  agent_ = std::move(agent);
}

Client::~Client() { Close(); }

void Client::Close() {
  util::MutexLock lock(mu_);
  // The empty password also marks the client as closed: login refuses to start without one and
  // drops a key that arrives afterwards.
  Wipe(password_);
  Wipe(sessionKey_);
}

bool Client::HasSession() const {
  util::MutexLock lock(mu_);
  return !sessionKey_.empty();
}

std::string Client::sessionKeySnapshot() const {
  util::MutexLock lock(mu_);
  // Hands out a copy, so the caller can use the key without holding mu_ while another thread
  // clears it.
  return sessionKey_;
}

void Client::clearSession() {
  util::MutexLock lock(mu_);
  Wipe(sessionKey_);
}

Client::SteadyTime Client::Now() const {
  return endpoint_.now ? endpoint_.now() : std::chrono::steady_clock::now();
}

std::optional<Error> Client::heldFailure() const {
  // The clock may be a function handed in, so it is read before mu_ is taken.
  auto now = Now();
  util::MutexLock lock(mu_);
  // A refusal has no time limit; it holds until noteOutcome records a success. TestAuth does not
  // ask here, which lets it try the credentials again and lift the hold.
  if (refused_) return ErrBadCredentials();
  // Once the pause is over the failure stays recorded but no longer blocks, and the next one
  // lengthens the pause.
  if (lastFailure_ && now < retryAt_) return lastFailure_;
  return std::nullopt;
}

void Client::noteOutcome(const Error* failure, const Context& ctx) {
  auto now = Now();
  util::MutexLock lock(mu_);
  // A success ends both the refusal and the pause, and the next failure starts again from the
  // shortest pause.
  if (!failure) {
    refused_ = false;
    failures_ = 0;
    lastFailure_.reset();
    return;
  }
  if (failure->Is(ErrorKind::BadCredentials)) {
    refused_ = true;
    return;
  }
  if (!CountsAsFailure(*failure, ctx)) return;
  // Exchanges that were already on their way when the pause began fail together: one step.
  if (lastFailure_ && now < retryAt_) return;
  // The cap keeps the counter from growing without limit during a long outage.
  failures_ = std::min(failures_ + 1, 16);
  // The pause doubles with each counted failure: the first waits kFirstBackoff, the second twice
  // that, the third four times. The shift stops at 10, a factor of 1024, and kMaxBackoff limits
  // the result.
  auto pause = std::min<std::chrono::seconds>(kFirstBackoff * (1 << std::min(failures_ - 1, 10)), kMaxBackoff);
  retryAt_ = now + pause;
  lastFailure_ = *failure;
}

std::expected<XmlReply, Error> Client::get(const Context& ctx, std::vector<std::pair<std::string, std::string>> query) {
  std::string url = endpoint_.baseURL + std::string(kServicePath) + "?" + EncodeQuery(query);
  // The values now stand in url as well, so the vector's copies are wiped at once.
  for (auto& kv : query) Wipe(kv.second);
  // Wipes the URL on every way out, early returns included. It has to outlive the request, as
  // sanitizeURLErr needs it to find the same text in the message.
  struct WipeOnExit {
    std::string& s;
    ~WipeOnExit() { Wipe(s); }
  } wipeURL{url};

  // Tested on each request before anything is sent, because the query holds the password or the
  // session key.
  if (!IsHTTPS(endpoint_.baseURL))
    return std::unexpected(Error{ErrorKind::Request, "qrz request: the service address must use https", std::nullopt});
  if (ctx.Done()) return std::unexpected(Error{ErrorKind::Request, "qrz request: " + ctx.Err(), std::nullopt});

  httpclient::Request req;
  req.url = url;
  req.timeout = ctx.Remaining(endpoint_.timeout);
  req.stop = ctx.stop;
  req.maxBodyBytes = kMaxReplyBytes;
  auto resp = http_.Do(req);
  // The request has its own copy of the URL, which the guard above does not cover.
  Wipe(req.url);
  if (!resp) {
    const auto& e = resp.error();
    // A request cut short by the caller reports why, as the context says it.
    bool byCaller = ctx.Done() && (e.kind == httpclient::ErrorKind::Cancelled || e.kind == httpclient::ErrorKind::Timeout);
    std::string cause = byCaller ? ctx.Err() : sanitizeURLErr(e, url);
    return std::unexpected(Error{ErrorKind::Request, "qrz request: " + cause, e.kind});
  }
  if (resp->status != 200)
    return std::unexpected(Error{ErrorKind::HttpStatus, "qrz http status: " + resp->statusText, std::nullopt});
  auto reply = ParseXmlReply(resp->body);
  if (!reply) return std::unexpected(Error{ErrorKind::Xml, "qrz xml: " + reply.error(), std::nullopt});
  return std::move(*reply);
}

std::string Client::maskServiceText(std::string_view text, std::string_view key) const {
  std::string out(text);
  std::string pass;
  {
    util::MutexLock lock(mu_);
    // Copied so that the replacing runs without mu_. After Close the copy is empty and ReplaceAll
    // skips it.
    pass = password_;
  }
  ReplaceAll(out, pass, "REDACTED");
  Wipe(pass);
  ReplaceAll(out, key, "REDACTED");
  // The literal password is already masked by now; this catches a "password=" value written
  // differently, for example percent-encoded.
  return RedactPassword(out);
}

// Makes one login exchange and stores the key, returning the reply's SubExp text. The callers
// reach it through authenticate with authMu_ held, so two logins do not overwrite each other's
// key.
std::expected<std::string, Error> Client::login(const Context& ctx) {
  std::string user, pass, agent;
  {
    util::MutexLock lock(mu_);
    user = username_;
    pass = password_;
    agent = agent_;
  }
  if (user.empty() || pass.empty()) {
    Wipe(pass);
    return std::unexpected(ErrNotConfigured());
  }
  std::vector<std::pair<std::string, std::string>> query;
  if (!agent.empty()) query.emplace_back("agent", agent);
  query.emplace_back("password", std::move(pass));
  query.emplace_back("username", user);
  // A moved-from string may still hold characters in its inline buffer, so it is wiped all the
  // same.
  Wipe(pass);
  auto reply = get(ctx, std::move(query));
  if (!reply) return std::unexpected(reply.error());

  const auto& s = reply->Session;
  if (!s.Error.empty()) {
    // An error text that mentions either word in any case counts as refused credentials, which
    // blocks look-ups until a login succeeds. Other texts become an Auth error, which only starts
    // a pause.
    auto lower = model::AsciiLower(s.Error);
    if (lower.find("username") != std::string::npos || lower.find("password") != std::string::npos)
      return std::unexpected(ErrBadCredentials());
    return std::unexpected(Error{ErrorKind::Auth, "qrz auth: " + maskServiceText(s.Error, ""), std::nullopt});
  }
  // A reply with neither an error nor a key is treated as a refusal too.
  if (s.Key.empty()) return std::unexpected(ErrBadCredentials());
  util::MutexLock lock(mu_);
  // Closed while the login was on its way: the session is not kept.
  if (password_.empty()) return std::unexpected(ErrNotConfigured());
  sessionKey_ = s.Key;
  return s.SubExp;
}

// Logs in, then logs the result and records it for heldFailure. The caller must hold authMu_.
std::expected<std::string, Error> Client::authenticate(const Context& ctx) {
  auto r = login(ctx);
  // Missing credentials involve no exchange, so they are neither logged nor counted.
  if (!r && r.error().Is(ErrorKind::NotConfigured)) return r;
  std::string user;
  {
    util::MutexLock lock(mu_);
    user = username_;
  }
  if (r) {
    logger::Printf("QRZ login ({}): ok", user);
    noteOutcome(nullptr, ctx);
  } else {
    logger::Printf("QRZ login ({}): failed: {}", user, r.error().message);
    noteOutcome(&r.error(), ctx);
  }
  return r;
}

std::expected<std::string, Error> Client::currentKey(const Context& ctx) {
  // The usual path: with a key at hand the gate is not touched, so look-ups run side by side.
  if (auto key = sessionKeySnapshot(); !key.empty()) return key;
  if (!authMu_.Acquire(ctx))
    return std::unexpected(Error{ErrorKind::Request, "qrz request: " + ctx.Err(), httpclient::ErrorKind::Cancelled});
  // Declared only after Acquire succeeded, so a caller that gave up waiting does not release a
  // gate held by another.
  struct Release {
    LoginGate& gate;
    ~Release() { gate.Release(); }
  } release{authMu_};
  // Another caller may have logged in, or failed to, while this one waited.
  if (auto key = sessionKeySnapshot(); !key.empty()) return key;
  // Callers queued behind a failed login get its error here; otherwise each would repeat the login
  // in turn.
  if (auto held = heldFailure()) return std::unexpected(*held);
  auto r = authenticate(ctx);
  if (!r) return std::unexpected(r.error());
  auto key = sessionKeySnapshot();
  // The key can be gone again if Close or an expired-session retry cleared it right after the
  // login.
  if (key.empty()) return std::unexpected(ErrNotConfigured());
  return key;
}

std::expected<LookupResult, Error> Client::doLookup(const Context& ctx, const std::string& call) {
  auto key = currentKey(ctx);
  // A failed login was already recorded by authenticate; recording it here would count it twice.
  if (!key) return std::unexpected(key.error());
  auto reply = get(ctx, {{"callsign", call}, {"s", *key}});
  if (!reply) {
    noteOutcome(&reply.error(), ctx);
    return std::unexpected(reply.error());
  }
  if (const auto& err = reply->Session.Error; !err.empty()) {
    auto lower = model::AsciiLower(err);
    // An expired session is returned without being recorded, because LookupCall reacts to it with
    // a new login.
    if (lower.find("session timeout") != std::string::npos || lower.find("invalid session key") != std::string::npos)
      return std::unexpected(ErrSessionExpired());
    if (lower.starts_with("not found")) {
      // The service answered properly, so an unknown call clears earlier failures like a found
      // one.
      noteOutcome(nullptr, ctx);
      return std::unexpected(ErrNotFound());
    }
    Error e{ErrorKind::Lookup, "qrz lookup: " + maskServiceText(err, *key), std::nullopt};
    noteOutcome(&e, ctx);
    return std::unexpected(e);
  }
  noteOutcome(nullptr, ctx);
  // A reply with neither an error nor a station also means that the call is unknown.
  if (!reply->Callsign) return std::unexpected(ErrNotFound());
  const auto& c = *reply->Callsign;
  LookupResult r;
  r.Call = c.call;
  r.Name = joinName(c.fname, c.name);
  r.QTH = model::Trim(c.addr2);
  r.SPC = model::Trim(c.state);
  r.Country = model::Trim(c.country);
  r.DXCC = model::Trim(c.dxcc);
  r.Grid = model::Trim(c.grid);
  r.Source = ResultSource::QRZ;
  return r;
}

std::expected<LookupResult, Error> Client::LookupCall(const Context& ctx, std::string_view call) {
  auto c = model::Normalize(call);
  if (c.empty()) return std::unexpected(Error{ErrorKind::EmptyCall, "qrz: empty callsign", std::nullopt});
  // Asked before the session key is used, because currentKey returns an existing key without
  // looking at the hold.
  if (auto held = heldFailure()) return std::unexpected(*held);
  auto r = doLookup(ctx, c);
  if (!r && r.error().Is(ErrorKind::SessionExpired)) {
    // Without clearing the key, currentKey would hand out the expired one again. There is a single
    // retry; a second expiry goes back to the caller.
    clearSession();
    r = doLookup(ctx, c);
  }
  return r;
}

std::expected<std::string, Error> Client::TestAuth(const Context& ctx) {
  if (!authMu_.Acquire(ctx))
    return std::unexpected(Error{ErrorKind::Request, "qrz request: " + ctx.Err(), httpclient::ErrorKind::Cancelled});
  struct Release {
    LoginGate& gate;
    ~Release() { gate.Release(); }
  } release{authMu_};
  // With the old key gone, a failed test leaves no session, and look-ups cannot go on under a key
  // from earlier credentials.
  clearSession();
  return authenticate(ctx);
}

std::expected<std::string, Error> ReadPasswordFile(const std::string& path) {
  if (path.empty()) return std::unexpected(ErrNotConfigured());
  auto fail = [&](int err) {
    return std::unexpected(Error{ErrorKind::PasswordFile,
                                 fmt::format("read qrz password file {}: {}", util::Quote(path), std::strerror(err)),
                                 std::nullopt});
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  std::string content;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may change errno.
      int err = errno;
      ::close(fd);
      explicit_bzero(buf, sizeof buf);
      Wipe(content);
      return fail(err);
    }
    content.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  explicit_bzero(buf, sizeof buf);
  // Drops the line end that editors add: "abc \r\n" gives "abc". Blanks at the front are kept, and
  // a file of white space only is reported as empty.
  while (!content.empty() && (content.back() == ' ' || content.back() == '\t' || content.back() == '\r' ||
                              content.back() == '\n'))
    content.pop_back();
  if (content.empty())
    return std::unexpected(
        Error{ErrorKind::PasswordFile, fmt::format("qrz password file {} is empty", util::Quote(path)), std::nullopt});
  return content;
}

}  // namespace velt::qrz
