/*
 * Fetches the release manifest over HTTP and keeps the latest result for other threads to read.
 * checkURL hands the status and body to evaluateManifest and does not touch the cache; the caller
 * passes the result to UpdateState::Store, whose answer says whether the windows need telling.
 * Results are immutable once stored, so the mutex guards only the pointer to them.
 */
#include "update/check.h"

#include <utility>

#include "httpclient/http_client.h"

namespace velt::update {

CheckResult checkURL(const std::string& manifestURL, std::string_view buildDate, const FetchOptions& options) {
  httpclient::Client client(httpclient::Options{.userAgent = options.userAgent,
                                                .timeout = options.timeout,
                                                .connectTimeout = options.timeout,
                                                .maxBodyBytes = options.maxBodyBytes,
                                                .caFile = options.caFile});
  httpclient::Request req;
  req.url = manifestURL;
  req.stop = options.stop;
  auto resp = client.Do(req);
  // Only an exchange that failed ends here. A reply with a status such as 404 goes on to
  // evaluateManifest, which reports it as "HTTP 404".
  if (!resp) {
    CheckResult r;
    r.error = "network error: " + resp.error().message;
    return r;
  }
  return evaluateManifest(resp->status, resp->body, buildDate);
}

CheckResult UpdateState::Get() const {
  // The local pointer keeps the result alive if Store replaces it meanwhile, so the texts can be
  // copied after the lock is released.
  std::shared_ptr<const CheckResult> r;
  {
    util::MutexLock lk(mu_);
    r = result_;
  }
  return r ? *r : CheckResult{};
}

bool UpdateState::Store(CheckResult r) {
  auto next = std::make_shared<const CheckResult>(std::move(r));
  // Declared outside the locked block so that the old result is released after the mutex.
  std::shared_ptr<const CheckResult> prev;
  {
    util::MutexLock lk(mu_);
    prev = std::exchange(result_, next);
  }
  // A failed check has available false and replaces the cached result like any other, so the
  // sequence available, network error, available answers true twice.
  return next->available && !(prev && prev->available);
}

}  // namespace velt::update
