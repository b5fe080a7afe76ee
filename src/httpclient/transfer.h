// Runs one prepared libcurl transfer in the calling thread so that a stop ends it at once: the
// wait for the peer is woken by the stop itself, not noticed at libcurl's next progress call
// (about once a second while a peer is silent).
#pragma once

#include <curl/curl.h>

#include <stop_token>

namespace velt::httpclient {

// libcurl's result for the transfer, or CURLE_ABORTED_BY_CALLBACK when stop or cancel was
// requested first (as when a progress callback aborts it). The handle is free again on return.
CURLcode RunTransfer(CURL* easy, const std::stop_token& stop, const std::stop_token& cancel);

}  // namespace velt::httpclient
