/*
 * Carries out HTTP and HTTPS exchanges through libcurl, and reads and writes HTTP dates.
 * Client::Do checks the request, sets up a fresh handle and gives it to RunTransfer; meanwhile
 * libcurl calls OnHeader, OnBody and OnProgress, which work on one Transfer that lives on Do's
 * stack. When the transfer ends, Do either maps libcurl's result code to an ErrorKind or completes
 * the status line and returns the collected Response. What calls on one client share is its
 * options and its stop source.
 */
#include "httpclient/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <span>

#include "httpclient/transfer.h"
#include "model/text.h"

namespace velt::httpclient {
namespace {

// Reason phrases for replies that carry none (HTTP/2 and later).
std::string_view ReasonPhrase(int code) {
  switch (code) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

// libcurl wants its global set-up done before handles are used, and clients may be constructed on
// several threads, so call_once lets one of them do it while the others wait.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the callbacks share with Do during one exchange. libcurl holds plain pointers to it, so it
// must stay in place until RunTransfer has returned.
struct Transfer {
  Response response;
  std::uint64_t cap = 0;
  // Tells a body stopped by OnBody apart from other write failures, since both reach Do as
  // CURLE_WRITE_ERROR.
  bool tooLarge = false;
  std::stop_token clientCancelled;
  std::stop_token stop;
};

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  // The limit itself is still allowed: with a cap of 10 and 8 bytes held, a chunk of 2 is taken
  // and one of 3 ends the transfer. The check comes before the append, so the body never grows
  // past the cap.
  if (t->response.body.size() + len > t->cap) {
    t->tooLarge = true;
    return 0;  // aborts the transfer
  }
  t->response.body.append(data, len);
  return len;
}

// Called once per header line, status lines included; a redirect starts a new header block.
size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  std::string_view line = model::AsciiTrimView(std::string_view(data, len));
  if (line.starts_with("HTTP/")) {
    // Drops the headers of the reply before, such as a redirect, so that the Response ends up with
    // those of the last block alone.
    t->response.headers.clear();
    // "HTTP/1.1 404 Not Found" -> "404 Not Found"
    auto sp = line.find(' ');
    // An HTTP/2 status line has only the number, so "404" is all that remains here; Do adds the
    // phrase later.
    t->response.statusText = sp == std::string_view::npos ? std::string() : std::string(model::AsciiTrimView(line.substr(sp + 1)));
    return len;
  }
  auto colon = line.find(':');
  // Lines without a name before a colon, such as the blank line that ends a block, are passed
  // over. They still count as consumed, because returning anything but len would make libcurl
  // abort.
  if (colon != std::string_view::npos && colon > 0) {
    t->response.headers.emplace_back(std::string(model::AsciiTrimView(line.substr(0, colon))),
                                     std::string(model::AsciiTrimView(line.substr(colon + 1))));
  }
  return len;
}

// A stop wakes the transfer's wait at once (RunTransfer); checked here too, so it also ends a
// transfer that is busy receiving a long body between two waits.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // A result other than zero makes libcurl end with CURLE_ABORTED_BY_CALLBACK, which Do reports as
  // Cancelled.
  if (t->clientCancelled.stop_requested() || t->stop.stop_requested()) return 1;
  return 0;
}

// Decides whether Do bypasses a proxy. The IPv6 address is accepted with and without its brackets.
bool IsLoopbackHost(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1" ||
         host.starts_with("127.");
}

struct UrlParts {
  std::string scheme;
  std::string host;
};

std::optional<UrlParts> ParseUrl(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<UrlParts> out;
  // No flags are passed, so a URL without a scheme is refused instead of having one guessed for
  // it.
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      out = UrlParts{scheme, host};
    }
    // UrlParts has copied both texts by now. curl_free accepts null, so this also covers the case
    // where only the scheme, or neither, was obtained.
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(u);
  return out;
}

Error MakeError(ErrorKind kind, std::string message) {
  return Error{kind, "httpclient: " + std::move(message), 0, -1};
}

}  // namespace

std::optional<std::string> Response::Header(std::string_view name) const {
  // Names are compared without regard to case, and the first match wins; further headers of the
  // same name can be found only in the list itself.
  for (const auto& [k, v] : headers)
    if (model::AsciiEqualFold(k, name)) return v;
  return std::nullopt;
}

std::int64_t Response::ContentLength() const {
  auto v = Header("Content-Length");
  if (!v) return -1;
  std::int64_t n = -1;
  auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  // The whole value has to be one number that is not negative: "12 bytes", "-5" and a number too
  // large for 64 bits all count as unknown, -1.
  if (ec != std::errc() || p != v->data() + v->size() || n < 0) return -1;
  return n;
}

std::optional<std::chrono::system_clock::time_point> Response::LastModified() const {
  auto v = Header("Last-Modified");
  if (!v) return std::nullopt;
  return ParseHTTPDate(*v);
}

Client::Client(Options options) : options_(std::move(options)) { GlobalInit(); }
Client::~Client() = default;

// A stop request cannot be taken back: it ends the transfers under way, and later calls of Do on
// this client fail at once.
void Client::Cancel() { cancel_.request_stop(); }

std::expected<Response, Error> Client::Do(const Request& request) {
  if (cancel_.stop_requested()) return std::unexpected(MakeError(ErrorKind::Cancelled, "cancelled"));
  if (request.stop.stop_requested())
    return std::unexpected(MakeError(ErrorKind::Cancelled, "cancelled"));
  auto parts = ParseUrl(request.url);
  if (!parts || (parts->scheme != "http" && parts->scheme != "https"))
    return std::unexpected(MakeError(ErrorKind::Invalid, "invalid URL \"" + request.url + "\""));

  // Do has many early returns; the owning pointer releases the handle on each of them.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy) return std::unexpected(MakeError(ErrorKind::Transport, "cannot start a transfer"));
  CURL* h = easy.get();

  Transfer t;
  // Zero in the request means the client's own limit. The timeout below follows the same rule.
  t.cap = request.maxBodyBytes ? request.maxBodyBytes : options_.maxBodyBytes;
  t.clientCancelled = cancel_.get_token();
  t.stop = request.stop;
  auto timeout = request.timeout.count() > 0 ? request.timeout : options_.timeout;

  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps libcurl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, options_.followRedirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  // A redirect never downgrades an https request to plain http.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, parts->scheme == "https" ? "https" : "http,https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options_.caFile.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, options_.caFile.c_str());
    // Switches off the default certificate directory, which could otherwise be consulted beside
    // caFile.
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // This limit covers the whole exchange, connecting included; the next one covers the connecting
  // phase alone.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connectTimeout.count()));
  // Refuses a reply early when its announced length is over the cap. A reply that announces none
  // is held to the cap by OnBody.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.cap));
  // An empty proxy name turns proxies off for this transfer, even one set in the environment,
  // which could not reach this machine's loopback address.
  if (IsLoopbackHost(parts->host)) curl_easy_setopt(h, CURLOPT_PROXY, "");
  if (!options_.userAgent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, options_.userAgent.c_str());

  // HEAD needs its own option: as a custom method it would change only the word sent, and libcurl
  // would go on to wait for a body that never comes.
  if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (!request.body.empty()) {
    // The size has to be set before the copy, since COPYPOSTFIELDS copies that many bytes; without
    // it the body would end at its first zero byte.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, request.body.c_str());
  }

  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> list(nullptr, &curl_slist_free_all);
  // Appending to a list that has entries returns the same head again, so the pointer is released
  // before the reset; otherwise reset would free the very list it is given.
  auto addHeader = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next) {
      (void)list.release();
      list.reset(next);
    }
  };
  for (const auto& [k, v] : request.headers) {
    // A line break would end the header early and start another line, and a colon in the name
    // would move the point where the value begins. Values may hold colons.
    if (k.find_first_of("\r\n:") != std::string::npos || v.find_first_of("\r\n") != std::string::npos)
      return std::unexpected(MakeError(ErrorKind::Invalid, "invalid header \"" + k + "\""));
    addHeader(k + ": " + v);
  }
  if (request.ifModifiedSince) addHeader("If-Modified-Since: " + FormatHTTPDate(*request.ifModifiedSince));
  // libcurl does not copy the list, so it has to live until the transfer is over.
  if (list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());

  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  // The progress callback is off by default; without this line OnProgress would never be called.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

  CURLcode rc = RunTransfer(h, request.stop, t.clientCancelled);
  // The buffer holds the more exact text when libcurl wrote one; otherwise the general text for
  // the result code is used.
  std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  if (rc != CURLE_OK) {
    switch (rc) {
      case CURLE_OPERATION_TIMEDOUT:
        return std::unexpected(MakeError(ErrorKind::Timeout, "timed out: " + detail));
      case CURLE_ABORTED_BY_CALLBACK:
        return std::unexpected(MakeError(ErrorKind::Cancelled, "cancelled"));
      case CURLE_FILESIZE_EXCEEDED:
        return std::unexpected(MakeError(ErrorKind::TooLarge, "body larger than " + std::to_string(t.cap) + " bytes"));
      case CURLE_WRITE_ERROR:
        // Another kind of write error leaves the switch and ends as a Transport error below.
        if (t.tooLarge)
          return std::unexpected(MakeError(ErrorKind::TooLarge, "body larger than " + std::to_string(t.cap) + " bytes"));
        break;
      case CURLE_PARTIAL_FILE: {
        Error e = MakeError(ErrorKind::Truncated, "body truncated: " + detail);
        // Lets the caller see how much is lacking, for example 600 bytes received of 1000
        // advertised. A length libcurl does not know is given as -1.
        e.received = t.response.body.size();
        curl_off_t cl = -1;
        if (curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &cl) == CURLE_OK) e.advertised = cl;
        return std::unexpected(std::move(e));
      }
      case CURLE_URL_MALFORMAT:
      case CURLE_UNSUPPORTED_PROTOCOL:
        return std::unexpected(MakeError(ErrorKind::Invalid, detail));
      default:
        break;
    }
    // The system's reason ("connection refused", "no route to host") stays in the text, so
    // callers can tell the user what went wrong.
    long osErrno = 0;
    if (curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osErrno) == CURLE_OK && osErrno != 0) {
      const std::string reason = model::AsciiLower(std::strerror(static_cast<int>(osErrno)));
      detail += " (" + reason + ")";
    }
    return std::unexpected(MakeError(ErrorKind::Transport, detail));
  }

  // From here on the exchange itself worked. A status such as 404 or 500 is no Error: it comes
  // back in the Response for the caller to judge.
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  t.response.status = static_cast<int>(code);
  // HTTP/2 replies carry no reason phrase; supply the usual one.
  if (t.response.statusText.empty() || t.response.statusText == std::to_string(code)) {
    auto reason = ReasonPhrase(t.response.status);
    t.response.statusText = std::to_string(code);
    if (!reason.empty()) t.response.statusText += " " + std::string(reason);
  }
  return std::move(t.response);
}

namespace {

constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Sunday comes first because FormatHTTPDate indexes this table with c_encoding, which counts from
// Sunday as 0.
constexpr std::string_view kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::string_view kLongDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};

// A small cursor over the date text; every step fails softly.
struct Scan {
  // The text still to be read. A step that matches takes its part off the front; after a failure
  // ok stays false and later steps take nothing, so a caller can run a whole pattern and test once
  // at the end.
  std::string_view s;
  bool ok = true;

  void Lit(std::string_view lit) {
    if (ok && s.starts_with(lit)) s.remove_prefix(lit.size());
    else ok = false;
  }
  // Reads as many digits as it can up to maxN, and fails with fewer than minN. The callers ask for
  // four at most, so the value cannot overflow.
  int Digits(size_t minN, size_t maxN) {
    size_t n = 0;
    int v = 0;
    while (n < s.size() && n < maxN && std::isdigit(static_cast<unsigned char>(s[n]))) v = v * 10 + (s[n++] - '0');
    if (!ok || n < minN) { ok = false; return 0; }
    s.remove_prefix(n);
    return v;
  }
  int Month() {
    for (int i = 0; i < 12; ++i)
      if (ok && s.starts_with(kMonths[i])) { s.remove_prefix(3); return i + 1; }
    ok = false;
    return 0;
  }
  void OneOf(std::span<const std::string_view> words) {
    for (auto w : words)
      if (ok && s.starts_with(w)) { s.remove_prefix(w.size()); return; }
    ok = false;
  }
  void Time(int& hh, int& mm, int& ss) {
    hh = Digits(2, 2); Lit(":"); mm = Digits(2, 2); Lit(":"); ss = Digits(2, 2);
  }
};

std::optional<std::chrono::system_clock::time_point> Make(int y, int mo, int d, int hh, int mm, int ss) {
  using namespace std::chrono;
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // Second 60 is let through for leap seconds: 23:59:60 becomes 00:00:00 of the next day. A day
  // the month does not have, such as 31 Feb, is refused by ymd.ok().
  if (!ymd.ok() || hh > 23 || mm > 59 || ss > 60) return std::nullopt;
  const sys_seconds t = sys_days{ymd} + hours{hh} + minutes{mm} + seconds{ss};
  // A year the clock cannot hold (past 2262) is no date, not a wrapped one.
  if (t >= floor<seconds>(system_clock::time_point::max())) return std::nullopt;
  return t;
}

}  // namespace

// Tries three date forms in turn, each with a new cursor on the whole text. A form counts only if
// it uses up the text to its end. The weekday must be a known name but is not compared with the
// date.
std::optional<std::chrono::system_clock::time_point> ParseHTTPDate(std::string_view text) {
  text = model::AsciiTrimView(text);
  int hh = 0, mm = 0, ss = 0;
  {  // Sun, 06 Nov 1994 08:49:37 GMT
    Scan c{text};
    c.OneOf(kDays); c.Lit(", ");
    int d = c.Digits(2, 2); c.Lit(" ");
    int mo = c.Month(); c.Lit(" ");
    int y = c.Digits(4, 4); c.Lit(" ");
    c.Time(hh, mm, ss); c.Lit(" GMT");
    if (c.ok && c.s.empty()) return Make(y, mo, d, hh, mm, ss);
  }
  {  // Sunday, 06-Nov-94 08:49:37 GMT
    Scan c{text};
    c.OneOf(kLongDays); c.Lit(", ");
    int d = c.Digits(2, 2); c.Lit("-");
    int mo = c.Month(); c.Lit("-");
    int y = c.Digits(2, 2); c.Lit(" ");
    c.Time(hh, mm, ss); c.Lit(" GMT");
    // Two-digit years from 69 on belong to the 1900s and lower ones to the 2000s: 94 becomes 1994,
    // 24 becomes 2024.
    y += y >= 69 ? 1900 : 2000;
    if (c.ok && c.s.empty()) return Make(y, mo, d, hh, mm, ss);
  }
  {  // Sun Nov  6 08:49:37 1994
    Scan c{text};
    c.OneOf(kDays); c.Lit(" ");
    int mo = c.Month(); c.Lit(" ");
    // This form pads a one-digit day with a blank: in "Nov  6" the step before took the first
    // blank and this takes the second, while "Nov 16" has none to take.
    if (c.ok && c.s.starts_with(' ')) c.s.remove_prefix(1);
    int d = c.Digits(1, 2); c.Lit(" ");
    c.Time(hh, mm, ss); c.Lit(" ");
    int y = c.Digits(4, 4);
    if (c.ok && c.s.empty()) return Make(y, mo, d, hh, mm, ss);
  }
  return std::nullopt;
}

std::string FormatHTTPDate(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // Rounding down, not toward zero, keeps the time of day from turning negative for moments before
  // 1970.
  auto secs = floor<seconds>(t);
  auto dp = floor<days>(secs);
  year_month_day ymd{dp};
  hh_mm_ss hms{secs - dp};
  weekday wd{dp};
  char buf[40];
  // The names come from the tables above, so the program's locale cannot translate them. With a
  // four-digit year the text has 29 characters and fits the buffer.
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                std::string(kDays[wd.c_encoding()]).c_str(), static_cast<unsigned>(ymd.day()),
                std::string(kMonths[static_cast<unsigned>(ymd.month()) - 1]).c_str(),
                static_cast<int>(ymd.year()), static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
  return buf;
}

}  // namespace velt::httpclient
