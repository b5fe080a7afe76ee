#include "httpclient/transfer.h"

#include <limits>
#include <memory>

namespace velt::httpclient {

CURLcode RunTransfer(CURL* easy, const std::stop_token& stop, const std::stop_token& cancel) {
  auto stopped = [&] { return stop.stop_requested() || cancel.stop_requested(); };

  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), &curl_multi_cleanup);
  if (!multi) return CURLE_OUT_OF_MEMORY;
  if (curl_multi_add_handle(multi.get(), easy) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
  // Leaves the multi handle before it is cleaned up, so the easy handle can be read and freed.
  auto detach = [m = multi.get()](CURL* e) { curl_multi_remove_handle(m, e); };
  std::unique_ptr<CURL, decltype(detach)> attached(easy, detach);

  // A wake-up is kept until the next wait, so a stop requested between a check below and the
  // wait still ends that wait at once. The callbacks go before the handles do.
  auto wake = [m = multi.get()] { curl_multi_wakeup(m); };
  std::stop_callback onStop(stop, wake);
  std::stop_callback onCancel(cancel, wake);

  CURLMcode mc = CURLM_OK;
  for (;;) {
    int running = 0;
    mc = curl_multi_perform(multi.get(), &running);
    if (mc != CURLM_OK || running == 0) break;
    if (stopped()) return CURLE_ABORTED_BY_CALLBACK;
    // libcurl shortens the wait to its own next timer (the time-outs), so nothing wakes while
    // the peer is silent but the peer, a time-out or a stop.
    mc = curl_multi_poll(multi.get(), nullptr, 0, std::numeric_limits<int>::max(), nullptr);
    if (mc != CURLM_OK) break;
    if (stopped()) return CURLE_ABORTED_BY_CALLBACK;
  }
  // The loop's own failures as curl_easy_perform reports them.
  if (mc == CURLM_OUT_OF_MEMORY) return CURLE_OUT_OF_MEMORY;
  if (mc != CURLM_OK) return CURLE_BAD_FUNCTION_ARGUMENT;
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) return msg->data.result;
  }
  return CURLE_BAD_FUNCTION_ARGUMENT;  // libcurl ended the transfer without a result
}

}  // namespace velt::httpclient
