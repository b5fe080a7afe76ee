// A large award status reply leaves a transient of several times its size on the worker thread
// that built it; the route gives it back to the system once the result is gone. The allocator's
// release is watched here: this program's malloc_trim stands in front of the C library's, notes
// each call and how much memory is in use at that moment, and passes it on.
#include <dlfcn.h>

#include <atomic>
#include <cstddef>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer's allocator interface (g++ ships the library without the header).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include "app/app.h"
#include "app/routes.h"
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

Response GetRoute(const Handler& h, const std::string& path, const std::string& query) {
  Request r;
  r.method = "GET";
  r.path = path;
  r.rawQuery = query;
  r.target = path + "?" + query;
  Response w;
  h(w, r);
  return w;
}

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
  const Handler h = router.Build();

  // The first request takes the award view and the skipped list, which stay.
  const Response first = GetRoute(h, "/api/awards/kof", "velt=" + me);
  ASSERT_EQ(first.status, 200);
  ASSERT_GE(first.body.size(), std::size_t{1} << 20) << "the reply must count as large";

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::size_t before = InUse();
    const int releases = gReleases;
    std::size_t bodySize = 0;
    {
      const Response r = GetRoute(h, "/api/awards/kof", "velt=" + me);
      ASSERT_EQ(r.status, 200);
      bodySize = r.body.size();
      ASSERT_GE(bodySize, std::size_t{1} << 20);
      EXPECT_EQ(gReleases, releases + 1);
      // At the release only the reply itself is left of the request: the result's records,
      // more than the reply's size, are free and can go back.
      EXPECT_LT(gInUseAtRelease.load(), before + r.body.capacity() + bodySize / 8)
          << "in use before " << before << ", reply " << bodySize << " in " << r.body.capacity();
    }
    EXPECT_LT(InUse(), before + bodySize / 4) << "the request kept memory";
  }

  // A smaller status reply leaves nothing worth a release.
  const int releases = gReleases;
  const Response dx = GetRoute(h, "/api/awards/dx", "velt=" + me);
  ASSERT_EQ(dx.status, 200);
  ASSERT_LT(dx.body.size(), std::size_t{1} << 20);
  EXPECT_EQ(gReleases, releases);
}

}  // namespace
}  // namespace velt::app
