/*
 * Runs Client::Do against servers on the loopback interface and checks how outcomes are divided:
 * an HTTP reply, even a 404 or 304, comes back as a Response, while a failed or abandoned exchange
 * comes back as an Error with a kind. A test typically gives StubServer a handler that picks the
 * reply, builds a Client from Options, and then inspects both the result and the requests the
 * server recorded. Calls that have to be interrupted are paired with a second thread, because Do
 * blocks until the exchange ends. The date functions are tested at the end without a server.
 */
#include "httpclient/http_client.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "httpclient/stub_server.h"
#include "stubs/black_hole.h"
#include "wait.h"

namespace velt::httpclient {
namespace {

using namespace std::chrono_literals;
using velt::testing::StubReply;
using velt::testing::StubRequest;
using velt::testing::StubServer;


Request Req(std::string url, std::string method = "GET") {
  Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  return r;
}

StubReply Reply(std::string body, int status = 200, std::string reason = "OK") {
  StubReply r;
  r.body = std::move(body);
  r.status = status;
  r.reason = std::move(reason);
  return r;
}

// The defaults suit exchanges that should succeed: five seconds in total and a body cap of 1 MiB
// (1 << 20 bytes). Tests of failures pass smaller or larger limits so that a chosen one is reached
// first.
Client MakeClient(std::chrono::milliseconds timeout = 5s, std::uint64_t cap = 1 << 20) {
  Options o;
  o.userAgent = "VeltLogger/v9.9.9";
  o.timeout = timeout;
  o.connectTimeout = 2s;
  o.maxBodyBytes = cap;
  return Client(o);
}

TEST(HttpClient, GetAndHeadCarryStatusHeadersAndUserAgent) {
  StubServer server([](const StubRequest&) {
    StubReply r = Reply("hello");
    r.headers = {{"Last-Modified", "Tue, 14 May 2024 10:20:30 GMT"}};
    return r;
  });
  Client client = MakeClient();

  auto get = client.Do(Req(server.Url("/roster.txt")));
  ASSERT_TRUE(get) << get.error().message;
  EXPECT_EQ(get->status, 200);
  EXPECT_EQ(get->statusText, "200 OK");
  EXPECT_EQ(get->body, "hello");
  EXPECT_EQ(get->ContentLength(), 5);
  using namespace std::chrono;
  EXPECT_EQ(get->LastModified(), sys_days{2024y / May / 14} + 10h + 20min + 30s);

  auto head = client.Do(Req(server.Url("/roster.txt"), "HEAD"));
  ASSERT_TRUE(head) << head.error().message;
  EXPECT_EQ(head->body, "");
  // The stub advertises the length for HEAD but sends no body, so 5 has to come from the header
  // and not from the size of the empty body.
  EXPECT_EQ(head->ContentLength(), 5);

  // The stub records a request before it replies, so both entries are present once the two calls
  // have returned. This is a copy, which makes the inserting operator[] on headers harmless.
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/roster.txt");
  EXPECT_EQ(reqs[0].headers["user-agent"], "VeltLogger/v9.9.9");
  EXPECT_EQ(reqs[1].method, "HEAD");
  EXPECT_FALSE(reqs[0].headers.contains("if-modified-since"));
}

TEST(HttpClient, ErrorStatusIsAResponseNotAnError) {
  StubServer server([](const StubRequest&) { return Reply("<html>", 404, "Not Found"); });
  Client client = MakeClient();
  auto r = client.Do(Req(server.Url()));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->statusText, "404 Not Found");
}

TEST(HttpClient, ConditionalRequestSendsIfModifiedSinceAndPasses304Through) {
  StubServer server([](const StubRequest& req) {
    if (req.headers.contains("if-modified-since")) return Reply("", 304, "Not Modified");
    return Reply("fresh");
  });
  Client client = MakeClient();
  using namespace std::chrono;
  auto since = sys_days{1994y / November / 6} + 8h + 49min + 37s;
  Request req = Req(server.Url());
  req.ifModifiedSince = since;
  auto r = client.Do(req);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 304);
  EXPECT_EQ(server.Requests()[0].headers["if-modified-since"], "Sun, 06 Nov 1994 08:49:37 GMT");
}

TEST(HttpClient, FailuresAreSortedByKind) {
  struct Case {
    const char* name;
    StubReply reply;
    ErrorKind kind;
  };
  // Four times the 1024-byte cap that the loop below gives its client.
  std::string big(4096, 'x');
  StubReply shortBody = Reply(std::string(500, 'y'));
  // The stub sends 500 bytes and closes although 1000 were promised. Both numbers stay under the
  // 1024-byte cap, so the case cannot end as TooLarge instead.
  shortBody.contentLength = 1000;
  StubReply stalled = Reply("late");
  // Ten times the client's 300 ms time-out. The test does not sit through it, as the stub gives up
  // the stall when it is destroyed.
  stalled.stall = 3s;
  StubReply dropped;
  dropped.drop = true;
  const Case cases[] = {
      {"body over the cap", Reply(big), ErrorKind::TooLarge},
      {"connection ends early", shortBody, ErrorKind::Truncated},
      {"server stalls", stalled, ErrorKind::Timeout},
      {"connection dropped", dropped, ErrorKind::Transport},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The handler holds c by reference, which is sound because the server is destroyed, and its
    // threads joined, before the loop moves on.
    StubServer server([&](const StubRequest&) { return c.reply; });
    Client client = MakeClient(300ms, 1024);
    auto r = client.Do(Req(server.Url()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind) << r.error().message;
    EXPECT_TRUE(r.error().message.starts_with("httpclient: ")) << r.error().message;
    if (c.kind == ErrorKind::Truncated) {
      EXPECT_EQ(r.error().received, 500u);
      EXPECT_EQ(r.error().advertised, 1000);
    }
  }
}

TEST(HttpClient, RefusesOtherSchemesAndBadHeaders) {
  Client client = MakeClient();
  // Invalid, as opposed to Transport, shows that these are refused for what they are and not
  // because a connection failed.
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/", "not a url", ""}) {
    auto r = client.Do(Req(url));
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().kind, ErrorKind::Invalid) << url;
  }
  Request bad = Req("http://127.0.0.1:1/");
  // Sent as it stands, the CR LF inside the value would end the X-A line and start a second
  // header, X-B.
  bad.headers = {{"X-A", "1\r\nX-B: 2"}};
  auto r = client.Do(bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Invalid);
}

TEST(HttpClient, RedirectsAreFollowedUnlessSwitchedOff) {
  StubServer server([](const StubRequest& req) {
    if (req.target == "/moved") return Reply("here");
    StubReply r = Reply("", 302, "Found");
    // The location is relative, so the client has to resolve it against the address it asked for.
    r.headers = {{"Location", "/moved"}};
    return r;
  });
  auto followed = MakeClient().Do(Req(server.Url("/old?secret=1")));
  ASSERT_TRUE(followed) << followed.error().message;
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "here");

  Options o;
  o.timeout = 5s;
  o.followRedirects = false;
  auto kept = Client(o).Do(Req(server.Url("/old?secret=2")));
  ASSERT_TRUE(kept) << kept.error().message;
  EXPECT_EQ(kept->status, 302);
  EXPECT_EQ(kept->statusText, "302 Found");
  EXPECT_EQ(kept->Header("Location"), "/moved");
  EXPECT_EQ(server.Count("GET"), 3u);  // two for the followed redirect, one for the kept one
}

TEST(HttpClient, CancelAbortsAStalledExchangeAndLaterOnes) {
  // The 30 s stall and the 60 s time-out both lie well past the 10 s limit checked below, so a
  // call that ends in time was ended by Cancel.
  StubServer server([](const StubRequest&) { StubReply r = Reply("late");
    r.stall = 30s;
    return r; });
  Client client = MakeClient(60s);
  auto start = std::chrono::steady_clock::now();
  // The pause lets Do reach the stalled reply first. An early Cancel would give the same result,
  // since cancellation lasts. The thread is declared after the client, so it is joined before the
  // client goes away.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(200ms);
    client.Cancel();
  });
  auto r = client.Do(Req(server.Url()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

  // Cancel is permanent for a client: a new call fails with the same kind, though nobody cancels
  // it again.
  auto again = client.Do(Req(server.Url()));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, ErrorKind::Cancelled);
}

TEST(HttpClient, StopTokenAbortsOneExchange) {
  StubServer server([](const StubRequest&) { StubReply r = Reply("late");
    r.stall = 30s;
    return r; });
  Client client = MakeClient(60s);
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  Request req = Req(server.Url());
  req.stop = stop.get_token();
  auto r = client.Do(req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Cancelled);
  // A stop token belongs to its request, so unlike Cancel it leaves the client itself usable.
  EXPECT_FALSE(client.Cancelled());
}

// A call waiting on a service that never answers ends when its stop is requested or its client
// is cancelled, in the TLS handshake or waiting for the reply, and lets go of the connection;
// its time-outs are an hour away. (That the stop wakes the wait itself: transfer_test.cpp.)
TEST(HttpClient, AStopOrCancelEndsACallOnASilentServiceAtOnce) {
  struct Case {
    const char* name;
    const char* scheme;
    bool cancelClient;
  };
  const Case cases[] = {
      {"stopped waiting for the reply", "http", false},
      {"stopped in the TLS handshake", "https", false},
      {"client cancelled waiting for the reply", "http", true},
      {"client cancelled in the TLS handshake", "https", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    velt::testing::BlackHole hole;
    ASSERT_GT(hole.Port(), 0);
    Options o;
    o.timeout = 1h;
    o.connectTimeout = 1h;
    Client client(o);
    std::stop_source stop;
    Request req = Req(hole.Base(c.scheme) + "/roster.txt");
    req.stop = stop.get_token();
    // The call runs on its own thread and hands its result over through a promise, so the test can
    // limit its wait instead of blocking inside Do.
    std::promise<std::expected<Response, Error>> done;
    auto result = done.get_future();
    // Declared last so that it is joined first, while the client, the request and the promise it
    // refers to still exist.
    std::jthread call([&] { done.set_value(client.Do(req)); });

    // Waiting for the connection makes sure the call is under way; a stop requested earlier might
    // be noticed before anything was sent.
    EXPECT_TRUE(hole.WaitAccepted(1, 60s)) << "the service was never asked";
    if (c.cancelClient) {
      client.Cancel();
    } else {
      stop.request_stop();
    }
    if (result.wait_for(60s) != std::future_status::ready) {
      // FAIL returns from the test, and leaving the scope joins the calling thread. With time-outs
      // of an hour that join would hang if the connection were left open.
      hole.Close();  // ends the call, so the test can end
      FAIL() << "the call went on after its stop";
    }
    auto r = result.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::Cancelled);
    EXPECT_EQ(r.error().message, "httpclient: cancelled");
    EXPECT_TRUE(velt::testing::WaitUntil([&] { return hole.GivenUp() == 1; }))
        << "the connection to the service was kept";
    EXPECT_EQ(client.Cancelled(), c.cancelClient);
  }
}

TEST(HttpDate, ReadsTheThreeFormsAndWritesImfFixdate) {
  using namespace std::chrono;
  const auto want = sys_days{1994y / November / 6} + 8h + 49min + 37s;
  // The same instant in the three date forms of HTTP, with the two-digit year 94 read as 1994, and
  // once more with blanks around it.
  for (const char* text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                           "Sun Nov  6 08:49:37 1994", "  Sun, 06 Nov 1994 08:49:37 GMT "}) {
    EXPECT_EQ(ParseHTTPDate(text), want) << text;
  }
  // Refused are a missing time, a day the month lacks, an ISO 8601 date, a zone other than GMT and
  // an hour of 25. None of them is adjusted to a nearby valid time.
  for (const char* text : {"", "Sun, 06 Nov 1994", "Sun, 31 Feb 1994 08:49:37 GMT", "1994-11-06T08:49:37Z",
                           "Sun, 06 Nov 1994 08:49:37 UTC", "Sun, 06 Nov 1994 25:49:37 GMT",
                           "Fri, 31 Dec 9999 23:59:59 GMT"}) {  // past what the clock holds
    EXPECT_EQ(ParseHTTPDate(text), std::nullopt) << text;
  }
  EXPECT_EQ(FormatHTTPDate(want), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(ParseHTTPDate(FormatHTTPDate(sys_days{2031y / January / 1} + 0s)), sys_days{2031y / January / 1});
}

}  // namespace
}  // namespace velt::httpclient
