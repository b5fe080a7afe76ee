// Window geometry with the frame offset, last-used values and the update check.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "qso_fixture.h"

namespace velt::app {
namespace {

using SessionStateTest = QSOAppTest;

// Takes one offset through its whole life: measured from the first report after a launch, taken
// off later reports, then cleared by the reset so that it could be measured anew.
TEST_F(SessionStateTest, GeometryMeasuresTheFrameOffsetOnce) {
  Settings([](Config& c) { (*c.windows)["logentry"] = config::WindowGeometry{1, 2, 3, 4, 1.25}; });
  app->desktop.RecordLaunchedPosition("logentry", 100, 100);
  // The report lies 104 - 100 = 4 right of and 130 - 100 = 30 below the launched place. That
  // difference becomes the offset, and taking it off the report gives 100, 100 again, so a window
  // reopened there does not creep.
  app->desktop.SaveWindowGeometry("logentry", 104, 130, 640, 480);
  auto c = app->settings.LoadConfig();
  EXPECT_TRUE(c->decorationCalibrated);
  EXPECT_EQ(c->decorationOffsetX, 4);
  EXPECT_EQ(c->decorationOffsetY, 30);
  EXPECT_EQ(c->windows->at("logentry"), (config::WindowGeometry{100, 100, 640, 480, 1.25}));  // zoom kept

  // Measured once: later reports only have the offset taken off.
  app->desktop.RecordLaunchedPosition("main", 0, 0);
  // With the stored offset this becomes 10 - 4 = 6 and 10 - 30 = -20, and the negative place is
  // kept as it is. A second measurement would have given an offset of 10, 10 and a place of 0, 0.
  app->desktop.SaveWindowGeometry("main", 10, 10, 800, 600);
  c = app->settings.LoadConfig();
  EXPECT_EQ(c->decorationOffsetX, 4);
  EXPECT_EQ(c->windows->at("main"), (config::WindowGeometry{6, -20, 800, 600, 0}));

  app->desktop.ResetWindowGeometry(0, 500);
  c = app->settings.LoadConfig();
  EXPECT_FALSE(c->decorationCalibrated);
  EXPECT_EQ(c->decorationOffsetX, 0);
  // The whole map is compared, so this also proves that the logentry window is gone and only main
  // is left.
  EXPECT_EQ(*c->windows, (config::WindowMap{{"main", config::WindowGeometry{0, 0, 1200, 800, 0}}}));
  // The launched places went with them: a report within the frame's range measures nothing.
  app->desktop.SaveWindowGeometry("main", 10, 10, 800, 600);
  EXPECT_FALSE(app->settings.LoadConfig()->decorationCalibrated);

  // Outside the frame's range nothing is measured.
  app->desktop.RecordLaunchedPosition("logentry", 100, 100);
  // Here the difference across is 96 - 100 = -4. The report is still stored, unchanged, because
  // the reset left an offset of 0.
  app->desktop.SaveWindowGeometry("logentry", 96, 110, 640, 480);
  EXPECT_FALSE(app->settings.LoadConfig()->decorationCalibrated);
  EXPECT_EQ(app->settings.LoadConfig()->windows->at("logentry").x, 96);
}

TEST_F(SessionStateTest, LastUsedKeepsWhatAnEmptyTextLeaves) {
  app->lastUsed.Set("14.025000", "20m");
  app->lastUsed.Set("", "40m");
  // Each text is judged by itself: the empty frequency leaves 14.025000 standing while the band of
  // the same call is taken.
  EXPECT_EQ(app->lastUsed.Freq(), "14.025000");
  EXPECT_EQ(app->lastUsed.Band(), "40m");
}

// Serves the given replies, one per connection, on 127.0.0.1.
class ManifestServer {
 public:
  // The port is left at 0, so the system picks a free one and getsockname reads it back for URL().
  // Listening starts before the constructor returns, so a client may connect at once, even if the
  // thread has not reached accept yet.
  explicit ManifestServer(std::vector<std::string> replies) : replies_(std::move(replies)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 8);
    thread_ = std::thread([this] {
      for (const auto& body : replies_) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        char buf[4096];
        (void)::recv(c, buf, sizeof buf, 0);
        // An empty entry in the list stands for a failed request, which lets a test place a 404
        // anywhere in the sequence.
        std::string status = body.empty() ? "404 Not Found" : "200 OK";
        std::string resp = "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        (void)::send(c, resp.data(), resp.size(), 0);
        ::close(c);
      }
    });
  }
  // The shutdown makes a waiting accept fail on Linux, which ends the loop. Without it the join
  // would hang whenever fewer connections came than there are replies.
  ~ManifestServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/latest.json"; }

 private:
  std::vector<std::string> replies_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(SessionStateTest, UpdateIsAnnouncedOnceUntilACheckMissesIt) {
  const std::string newer = R"({"version":"v1.4.0","date":"2026-10-01","downloadURL":"https://x/y"})";
  ManifestServer srv({newer, newer, "", newer, R"({"date":"2026-10-01"})"});
  auto client = std::make_shared<WSClient>();
  // The client has to be registered before the first check, or the announcement would go out with
  // nobody to count it.
  app->web.wsHub.Register(client);
  // Counting empties the client's queue, so each call reports only what was sent since the call
  // before.
  auto announcements = [&] {
    int n = 0;
    bool closed = false;
    while (auto m = client->send.Pop(closed))
      if (nlohmann::json::parse(**m)["type"] == "update-available") ++n;
    return n;
  };
  app->desktop.updateManifestURL = srv.URL();
  app->desktop.checkForAppUpdate();
  auto r = app->desktop.getUpdateResult();
  EXPECT_TRUE(r.available);
  EXPECT_EQ(r.latestVersion, "v1.4.0");
  app->desktop.checkForAppUpdate();
  EXPECT_EQ(announcements(), 1);

  app->desktop.checkForAppUpdate();  // 404: the failure replaces the good result
  EXPECT_FALSE(app->desktop.getUpdateResult().available);
  EXPECT_EQ(app->desktop.getUpdateResult().error, "HTTP 404");
  app->desktop.checkForAppUpdate();
  // The same v1.4.0 is announced again because the failed check came between. The count covers
  // both checks since the last call, so the 404 itself announced nothing.
  EXPECT_EQ(announcements(), 1);
  app->desktop.checkForAppUpdate();
  EXPECT_EQ(app->desktop.getUpdateResult().error, "manifest missing version");
  // The date in the manifest does not reach the result, and the empty fields are left out of the
  // JSON instead of being written as empty texts.
  EXPECT_EQ(ToJSON(app->desktop.getUpdateResult()).dump(), R"({"available":false,"error":"manifest missing version"})");
}

}  // namespace
}  // namespace velt::app
