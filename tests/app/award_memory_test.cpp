// A large award status reply leaves a transient of several times its size on the worker thread
// that built it; the server gives it back to the system once the reply is sent and gone. The
// allocator's release is watched here: this program's malloc_trim stands in front of the C
// library's, notes each call and how much memory is in use at that moment, and passes it on.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer's allocator interface (g++ ships the library without the header).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include "app/app.h"
#include "app/routes.h"
#include "app/web/server.h"
#include "award_data.h"
#include "qso_fixture.h"

namespace {

std::atomic<int> gReleases{0};
std::atomic<std::size_t> gInUseAtRelease{0};

// Bytes the program holds allocated now.
std::size_t InUse() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 mi = mallinfo2();
  return mi.uordblks + mi.hblkhd;
#endif
}

}  // namespace

extern "C" int malloc_trim(std::size_t pad) noexcept {
  gInUseAtRelease = InUse();
  ++gReleases;
  using Trim = int (*)(std::size_t);
  static const auto next = reinterpret_cast<Trim>(::dlsym(RTLD_NEXT, "malloc_trim"));
  return next ? next(pad) : 0;
}

namespace velt::app {
namespace {

// A client that keeps nothing of a reply: each GET's body is read into a buffer on the stack and
// only counted, so what the process holds at a release is the server's alone.
class CountingClient {
 public:
  explicit CountingClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~CountingClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  CountingClient(const CountingClient&) = delete;
  CountingClient& operator=(const CountingClient&) = delete;

  struct Reply {
    int status = 0;
    std::size_t bodySize = 0;
  };
  // One GET on the kept-alive connection; status 0 when it failed.
  Reply Get(const std::string& target) {
    const std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (fd_ < 0 || ::send(fd_, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) return {};
    // The head (small) is read byte by byte, so nothing of the body is taken with it.
    std::string head;
    char c = 0;
    while (!head.ends_with("\r\n\r\n")) {
      if (::recv(fd_, &c, 1, 0) != 1) return {};
      head.push_back(c);
    }
    Reply r;
    r.status = std::stoi(head.substr(9, 3));
    const auto at = head.find("Content-Length: ");
    if (at == std::string::npos) return {};
    std::size_t left = std::stoul(head.substr(at + 16));
    char buf[64 * 1024];
    while (left > 0) {
      const ssize_t n = ::recv(fd_, buf, std::min(left, sizeof buf), 0);
      if (n <= 0) return {};
      left -= static_cast<std::size_t>(n);
      r.bodySize += static_cast<std::size_t>(n);
    }
    return r;
  }

 private:
  int fd_ = -1;
};

using AwardMemoryTest = QSOAppTest;

TEST_F(AwardMemoryTest, LargeStatusRepliesGiveTheirTransientBack) {
  // The club set-up: the roster, the operator's callsign and a log whose calls are mostly members.
  auto w = bench::GenerateAwardWorkload(3, 3000, 30000);
  auto db = std::make_shared<const membership::MemberDB>(std::move(w.roster));
  const std::string me = db->LookupCall(w.operatorCall)->VELTNr;
  app->roster.SetMemberDB(db);
  Settings([&](Config& c) { c.myCallsign = w.operatorCall; });
  {
    model::LogFile open;
    open.QSOs = std::move(w.log);
    app->logBook.Replace(std::move(open));
  }
  Router router;
  OneShot shutdown;
  ASSERT_TRUE(AddRouteRows(router, RouteContextOf(*app, shutdown), RouteTable()).empty());
  // The program's own server; the access check is left out with the rest of the middleware.
  HttpServer server(router.Build(), 1, 2);
  const auto port = server.Listen(0, 0);
  ASSERT_TRUE(port.has_value());
  server.Start();
  CountingClient client(*port);
  const std::string kof = "/api/awards/kof?velt=" + me;

  // The first request takes the award view and the skipped list, which stay.
  const auto first = client.Get(kof);
  ASSERT_EQ(first.status, 200);
  ASSERT_GE(first.bodySize, std::size_t{1} << 20) << "the reply must count as large";
  // A small request after a large reply: the connection reads it once it is done with the reply.
  ASSERT_EQ(client.Get("/api/awards/log-info").status, 200);

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::size_t before = InUse();
    const int releases = gReleases;
    const auto r = client.Get(kof);
    ASSERT_EQ(r.status, 200);
    ASSERT_GE(r.bodySize, std::size_t{1} << 20);
    ASSERT_EQ(client.Get("/api/awards/log-info").status, 200);
    EXPECT_EQ(gReleases, releases + 1);
    // At the release nothing is left of the request: neither the result's records (more than
    // the reply's size) nor the reply itself.
    EXPECT_LT(gInUseAtRelease.load(), before + r.bodySize / 8)
        << "in use before " << before << ", reply " << r.bodySize;
    EXPECT_LT(InUse(), before + r.bodySize / 8) << "the request kept memory";
  }

  // A smaller status reply leaves nothing worth a release.
  const int releases = gReleases;
  const auto dx = client.Get("/api/awards/dx?velt=" + me);
  ASSERT_EQ(dx.status, 200);
  ASSERT_LT(dx.bodySize, std::size_t{1} << 20);
  ASSERT_EQ(client.Get("/api/awards/log-info").status, 200);
  EXPECT_EQ(gReleases, releases);
  (void)server.Shutdown(std::chrono::seconds(5));
}

}  // namespace
}  // namespace velt::app
