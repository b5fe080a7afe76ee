#include "httpclient/transfer.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

#include "stubs/black_hole.h"

namespace velt::httpclient {
namespace {

using namespace std::chrono_literals;

// The wait for a silent peer is woken by the stop itself. The transfer has no progress callback
// (where a stop could otherwise be noticed) and none of libcurl's own timers (the time-outs, the
// start of a second address family) is due within the hour, so nothing but the stop can end it.
TEST(RunTransfer, AStopEndsTheWaitWithoutAProgressCallback) {
  velt::testing::BlackHole hole;
  ASSERT_GT(hole.Port(), 0);
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
  ASSERT_TRUE(easy);
  const std::string url = hole.Base("http") + "/";
  curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy.get(), CURLOPT_NOPROGRESS, 1L);
  curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, 3'600'000L);
  curl_easy_setopt(easy.get(), CURLOPT_CONNECTTIMEOUT_MS, 3'600'000L);
  curl_easy_setopt(easy.get(), CURLOPT_HAPPY_EYEBALLS_TIMEOUT_MS, 3'600'000L);

  std::stop_source stop;
  std::stop_source cancel;
  std::promise<CURLcode> done;
  auto result = done.get_future();
  std::jthread call([&] { done.set_value(RunTransfer(easy.get(), stop.get_token(), cancel.get_token())); });

  EXPECT_TRUE(hole.WaitAccepted(1, 60s)) << "the peer was never asked";
  stop.request_stop();
  if (result.wait_for(60s) != std::future_status::ready) {
    hole.Close();  // ends the transfer, so the test can end
    FAIL() << "the transfer went on after its stop";
  }
  EXPECT_EQ(result.get(), CURLE_ABORTED_BY_CALLBACK);
}

}  // namespace
}  // namespace velt::httpclient
