// The HTTP server against clients that stall, trickle, send too much or never
// leave: no worker waits on a client, every read has a deadline, oversized
// heads get their status, connections are capped.
#include "app/web/server.h"

#include <sys/resource.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/web/router.h"
#include "integration/raw_socket.h"
#include "wait.h"

namespace velt::app {
namespace {

using namespace std::chrono_literals;
using testing::RawConn;
using testing::RawRequest;

// A server with two workers: GET /version, POST /echo (reads up to 1 KiB),
// POST /quiet (never reads its body), GET /hold (waits for Release).
struct TestServer {
  explicit TestServer(ServerLimits limits = {}, int workers = 2) {
    Router rt;
    rt.Handle("GET", "/version", [](Response& w, Request&) { w.body = "v1"; });
    rt.Handle("GET", "/hold", [this](Response& w, Request&) {
      std::unique_lock lk(mu);
      ++holding;
      cv.notify_all();
      cv.wait(lk, [&] { return released; });
      w.body = "held";
    });
    rt.Handle("POST", "/echo", [](Response& w, Request& r) {
      auto body = r.Body();
      if (!body) {
        httpError(w, body.error(), 400);
        return;
      }
      w.body = *body;
    }, FixedBodyLimit(1024));
    rt.Handle("POST", "/quiet", [](Response& w, Request&) { w.body = "quiet"; }, FixedBodyLimit(1024));
    srv = std::make_unique<HttpServer>(rt.Build(), 1, workers, rt.BuildBodyLimits(), limits);
    port = *srv->Listen(0, 0);
    srv->Start();
  }
  ~TestServer() { Release(); }
  void WaitHolding(int n) {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return holding >= n; });
  }
  void Release() {
    std::lock_guard lk(mu);
    released = true;
    cv.notify_all();
  }
  std::mutex mu;
  std::condition_variable cv;
  int holding = 0;
  bool released = false;
  std::unique_ptr<HttpServer> srv;
  int port = 0;
};

std::optional<testing::RawReply> Get(int port, const std::string& target) {
  RawConn c(port);
  if (!c.Send(RawRequest("GET", target))) return std::nullopt;
  return c.ReadReply();
}

TEST(HttpServer, ClientsThatStallHoldNoWorker) {
  // Long deadlines: only the server's design can answer in time here.
  ServerLimits limits;
  limits.gap = 60s;
  limits.request = 60s;
  TestServer ts(limits);

  std::vector<std::unique_ptr<RawConn>> stalled;
  auto open = [&](const std::string& text) {
    stalled.push_back(std::make_unique<RawConn>(ts.port));
    ASSERT_TRUE(stalled.back()->Send(text));
  };
  // 32 heads announcing a body that never comes.
  for (int i = 0; i < 32; ++i) open("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n");
  // Bodies past the route's limit, the rest of them never sent.
  for (int i = 0; i < 4; ++i) open("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10000000\r\n\r\nabc");
  // A body the handler does not read, past the route's limit.
  for (int i = 0; i < 4; ++i) open("POST /quiet HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n");

  auto v = Get(ts.port, "/version");
  ASSERT_TRUE(v) << "no answer while clients stall";
  EXPECT_EQ(v->status, 200);
  EXPECT_EQ(v->body, "v1");
  // The stalled ones are still open, waiting for their bodies.
  for (int i = 0; i < 32; ++i) EXPECT_TRUE(stalled[i]->Untouched()) << i;
  // The oversized ones were answered without reading the body, then closed.
  for (int i = 32; i < 40; ++i) {
    auto r = stalled[i]->ReadReply();
    ASSERT_TRUE(r) << i;
    EXPECT_EQ(r->status, i < 36 ? 400 : 200) << i;
    if (i < 36) {
      EXPECT_EQ(r->body, "http: request body too large\n");
    }
    EXPECT_TRUE(stalled[i]->WaitClosed(10s)) << i;
  }
  // A stalled body completes normally once it arrives.
  ASSERT_TRUE(stalled[0]->Send(std::string(100, 'x')));
  auto done = stalled[0]->ReadReply();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->body, std::string(100, 'x'));
}

TEST(HttpServer, EveryReadHasADeadline) {
  ServerLimits limits;
  limits.idle = 400ms;
  limits.gap = 300ms;
  limits.request = 1500ms;
  TestServer ts(limits);

  // A kept-alive connection that sends nothing more is closed once idle.
  RawConn idle(ts.port);
  ASSERT_TRUE(idle.Send(RawRequest("GET", "/version")));
  ASSERT_TRUE(idle.ReadReply());
  EXPECT_TRUE(idle.WaitClosed(10s));

  // A head that stops half-way, and a body that stops half-way.
  RawConn head(ts.port);
  ASSERT_TRUE(head.Send("GET /version HTTP/1.1\r\nHo"));
  RawConn body(ts.port);
  ASSERT_TRUE(body.Send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc"));
  EXPECT_TRUE(head.WaitClosed(10s));
  EXPECT_TRUE(body.WaitClosed(10s));

  // One byte at a time, each within the gap, still ends with the request's deadline.
  RawConn trickle(ts.port);
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    std::string text = "GET /version HTTP/1.1\r\nX-Padding: ";
    for (size_t i = 0; !stop; ++i) {
      if (!trickle.Send(std::string(1, i < text.size() ? text[i] : 'a'))) break;
      std::this_thread::sleep_for(50ms);
    }
  });
  EXPECT_TRUE(trickle.WaitClosed(20s));
  stop = true;
  feeder.join();

  // The server still serves.
  auto v = Get(ts.port, "/version");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->status, 200);
}

TEST(HttpServer, OversizedHeadsGetTheirStatus) {
  TestServer ts;
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  const std::vector<Case> cases = {
      {"request line", "GET /version?" + std::string(9000, 'q') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
      {"header fields", "GET /version HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(9000, 'h') + "\r\n\r\n", 431},
      {"many fields", "GET /version HTTP/1.1\r\nHost: x\r\n" + [] {
         std::string s;
         for (int i = 0; i < 500; ++i) s += "X-F" + std::to_string(i) + ": 0123456789\r\n";
         return s;
       }() + "\r\n", 431},
      {"not HTTP", "HELLO THERE\r\n\r\n", 400},
      {"just fits", "GET /version?" + std::string(7000, 'q') + " HTTP/1.1\r\nHost: x\r\n\r\n", 200},
  };
  for (const auto& c : cases) {
    RawConn conn(ts.port);
    ASSERT_TRUE(conn.Send(c.request)) << c.name;
    auto r = conn.ReadReply();
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.status) << c.name;
    if (c.status != 200) {
      EXPECT_TRUE(conn.WaitClosed(10s)) << c.name;
    }
  }
}

TEST(HttpServer, BodiesAreReadUpToTheRoutesLimit) {
  TestServer ts;
  RawConn c(ts.port);
  // Within the limit, twice on one connection; chunked too.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(c.Send(RawRequest("POST", "/echo", std::string(1024, 'a'))));
    auto r = c.ReadReply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body.size(), 1024u);
  }
  ASSERT_TRUE(c.Send("POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"));
  auto chunked = c.ReadReply();
  ASSERT_TRUE(chunked);
  EXPECT_EQ(chunked->body, "abcde");

  // Past it: announced by the length, or found while reading chunks.
  for (std::string req : {RawRequest("POST", "/echo", std::string(1025, 'a')),
                          "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n800\r\n" +
                              std::string(2048, 'b') + "\r\n0\r\n\r\n"}) {
    RawConn big(ts.port);
    ASSERT_TRUE(big.Send(req));
    auto r = big.ReadReply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(r->body, "http: request body too large\n");
    EXPECT_TRUE(big.WaitClosed(10s));
  }
  // A path without a route reads no body.
  RawConn none(ts.port);
  ASSERT_TRUE(none.Send(RawRequest("POST", "/nowhere", "x")));
  auto r = none.ReadReply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
}

TEST(HttpServer, ConnectionsAreCappedAndIdleOnesMakeRoom) {
  ServerLimits limits;
  limits.maxConnections = 4;
  TestServer ts(limits);
  std::vector<std::unique_ptr<RawConn>> idle;
  for (int i = 0; i < 4; ++i) {
    idle.push_back(std::make_unique<RawConn>(ts.port));
    ASSERT_TRUE(idle.back()->Send(RawRequest("GET", "/version")));
    ASSERT_TRUE(idle.back()->ReadReply());  // kept alive, waiting for the next request
  }
  // A fifth is served at once: the connection that went idle first gives way, and only it. A
  // connection counts as idle once its reply is written, which can come after this side has read
  // the reply, so on a busy machine that need not be the first one opened here.
  auto v = Get(ts.port, "/version");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->status, 200);
  size_t gone = idle.size();
  ASSERT_TRUE(testing::WaitUntil([&] {
    for (size_t i = 0; i < idle.size(); ++i)
      if (!idle[i]->Untouched()) gone = i;
    return gone < idle.size();
  }, 10s));
  EXPECT_TRUE(idle[gone]->WaitClosed(10s));
  for (size_t i = 0; i < idle.size(); ++i)
    if (i != gone) {
      EXPECT_TRUE(idle[i]->Untouched()) << i;
    }

  // When every connection is in the middle of a request, a new one is turned away.
  limits.maxConnections = 2;
  TestServer full(limits, 4);
  std::vector<std::unique_ptr<RawConn>> busy;
  for (int i = 1; i <= 2; ++i) {
    busy.push_back(std::make_unique<RawConn>(full.port));
    ASSERT_TRUE(busy.back()->Send(RawRequest("GET", "/hold")));
    full.WaitHolding(i);
  }
  RawConn third(full.port);
  ASSERT_TRUE(third.Send(RawRequest("GET", "/version")));
  EXPECT_TRUE(third.WaitClosed(10s));
  full.Release();
  for (auto& b : busy) {
    auto r = b->ReadReply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "held");
  }
}

double CpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

TEST(HttpServer, AcceptBacksOffWhenDescriptorsRunOut) {
#ifdef __SANITIZE_ADDRESS__
  // The sanitizers' runtime needs descriptors of its own for its checks; the
  // ThreadSanitizer run (scripts/test-tsan.sh) covers this case.
  GTEST_SKIP() << "needs a build without AddressSanitizer";
#endif
  TestServer ts;
  // Every thread of the server running first: the sanitizers need descriptors
  // of their own when a thread starts.
  std::latch bothWorkers(2);
  for (int i = 0; i < 2; ++i) ts.srv->RunBlocking([&] { bothWorkers.arrive_and_wait(); });
  bothWorkers.wait();
  ASSERT_TRUE(Get(ts.port, "/version"));
  std::vector<std::unique_ptr<RawConn>> clients;
  for (int i = 0; i < 4; ++i) clients.push_back(std::make_unique<RawConn>());
  // No descriptor can be made from now on: connections wait in the listen
  // queue and every accept fails. The server must wait, not spin.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  const int lowestFree = ::dup(0);
  ::close(lowestFree);
  rlimit low = old;
  low.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  for (auto& c : clients) ASSERT_TRUE(c->Connect(ts.port));
  const double before = CpuSeconds();
  std::this_thread::sleep_for(1s);
  const double used = CpuSeconds() - before;
  ::setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_LT(used, 0.3) << "the accept loop spins";
  // Once descriptors are free again, the waiting connections are served.
  for (auto& c : clients) {
    ASSERT_TRUE(c->Send(RawRequest("GET", "/version")));
    auto r = c->ReadReply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
}

// A server with one worker for the reply tests: GET and HEAD /r (a field
// written with blanks around its value), GET /none (204), GET /big (a reply
// far larger than the socket buffers), GET /echo (the Host and X-Dup fields).
struct ReplyServer {
  static constexpr std::size_t kBig = 24u << 20;
  ReplyServer() {
    Router rt;
    Handler r = [](Response& w, Request&) {
      w.Set("X-Padded", " \tv\t ");
      w.body = "body";
    };
    rt.Handle("GET", "/r", r);
    rt.Handle("HEAD", "/r", r);
    rt.Handle("GET", "/none", [](Response& w, Request&) { w.WriteHeader(204); });
    rt.Handle("GET", "/echo", [](Response& w, Request& q) { w.body = q.Host() + "|" + q.Header("x-dup"); });
    rt.Handle("GET", "/big", [](Response& w, Request&) {
      w.body.resize(kBig);
      for (std::size_t i = 0; i < kBig; ++i) w.body[i] = static_cast<char>('a' + i % 26);
    });
    srv = std::make_unique<HttpServer>(rt.Build(), 1, 1, rt.BuildBodyLimits());
    port = *srv->Listen(0, 0);
    srv->Start();
  }
  std::unique_ptr<HttpServer> srv;
  int port = 0;
};

TEST(HttpServer, ReplyHeadsFollowTheRequest) {
  ReplyServer rs;
  struct Case {
    const char* name;
    std::string request;
    std::string head;
    std::string body;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"HTTP/1.1", "GET /r HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK\r\nX-Padded: v\r\nContent-Length: 4\r\n",
       "body", true},
      {"HTTP/1.1 closing", "GET /r HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200 OK\r\nX-Padded: v\r\nConnection: close\r\nContent-Length: 4\r\n", "body", false},
      {"HTTP/1.0 kept", "GET /r HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       "HTTP/1.0 200 OK\r\nX-Padded: v\r\nConnection: keep-alive\r\nContent-Length: 4\r\n", "body", true},
      {"HTTP/1.0", "GET /r HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK\r\nX-Padded: v\r\nContent-Length: 4\r\n", "body", false},
      {"HEAD", "HEAD /r HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK\r\nX-Padded: v\r\nContent-Length: 0\r\n", "",
       true},
      {"no content", "GET /none HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n", "",
       true},
      {"no route", "GET /nowhere HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n"
       "Content-Length: 19\r\n",
       "404 page not found\n", true},
      {"unreadable", "HELLO THERE\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
       "Content-Length: 16\r\n",
       "400 Bad Request\n", false},
  };
  for (const auto& c : cases) {
    RawConn conn(rs.port);
    ASSERT_TRUE(conn.Send(c.request)) << c.name;
    auto r = conn.ReadReply();
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->head, c.head) << c.name;
    EXPECT_EQ(r->body, c.body) << c.name;
    if (c.kept) {
      // The same connection serves the next request.
      ASSERT_TRUE(conn.Send(RawRequest("GET", "/r"))) << c.name;
      auto next = conn.ReadReply();
      ASSERT_TRUE(next) << c.name;
      EXPECT_EQ(next->body, "body") << c.name;
    } else {
      EXPECT_TRUE(conn.WaitClosed(10s)) << c.name;
    }
  }
}

TEST(HttpServer, PipelinedRequestsAreAnsweredInOrder) {
  ReplyServer rs;
  RawConn conn(rs.port);
  ASSERT_TRUE(conn.Send(RawRequest("GET", "/r") + RawRequest("GET", "/none") + RawRequest("HEAD", "/r") +
                        RawRequest("GET", "/r")));
  for (int status : {200, 204, 200, 200}) {
    auto r = conn.ReadReply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, status);
  }
  EXPECT_TRUE(conn.Untouched());
}

TEST(HttpServer, EachRequestOnAConnectionHasItsOwnFields) {
  ReplyServer rs;
  RawConn conn(rs.port);
  struct Case {
    std::string fields;
    std::string body;
  };
  // Repeated fields are joined, a repeated Host keeps the first; nothing
  // carries over to the next request.
  for (const auto& c : std::vector<Case>{
           {"X-Dup: a\r\nX-Pad: 0123456789012345678901234567890123456789\r\n", "127.0.0.1|a"},
           {"x-dup: b\r\nHost: other\r\nX-DUP: c\r\n", "127.0.0.1|b, c"},
           {"", "127.0.0.1|"},
       }) {
    ASSERT_TRUE(conn.Send(RawRequest("GET", "/echo", {}, c.fields))) << c.body;
    auto r = conn.ReadReply();
    ASSERT_TRUE(r) << c.body;
    EXPECT_EQ(r->body, c.body);
  }
}

TEST(HttpServer, AReplyTheClientDoesNotReadHoldsNoWorker) {
  ReplyServer rs;  // one worker
  RawConn slow(rs.port);
  ASSERT_TRUE(slow.Send(RawRequest("GET", "/big")));
  // The only worker is free again although most of that reply waits.
  auto v = Get(rs.port, "/r");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->body, "body");
  auto big = slow.ReadReply(60s);
  ASSERT_TRUE(big);
  ASSERT_EQ(big->body.size(), ReplyServer::kBig);
  for (std::size_t i = 0; i < ReplyServer::kBig; i += 4099) {
    ASSERT_EQ(big->body[i], static_cast<char>('a' + i % 26)) << i;
  }
  // The connection goes on after the long reply.
  ASSERT_TRUE(slow.Send(RawRequest("GET", "/r")));
  auto next = slow.ReadReply();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "body");
}

}  // namespace
}  // namespace velt::app
