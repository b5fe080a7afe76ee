// The update check: one GET of the release manifest ("latest.json"), compared with the commit
// date of the running build, and the cached result that tells the windows once when an update
// becomes available.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/thread_annotations.h"

namespace velt::update {

using Instant = std::chrono::sys_seconds;

// The result of one check and the reply of the update routes.
struct CheckResult {
  bool available = false;
  std::string latestVersion;
  std::string latestDate;
  std::string downloadURL;
  std::string releaseNotes;
  nlohmann::ordered_json downloads;  // download key -> URL; left out when null or empty
  std::string error;
  bool operator==(const CheckResult&) const = default;
};

// Keys in order: available (always), latestVersion, latestDate, downloadURL, releaseNotes,
// downloads, error (each left out when empty).
nlohmann::ordered_json ToJSON(const CheckResult& r);

// An RFC 3339 date and time with a zone ("Z" or "+02:00"), else a plain "YYYY-MM-DD" taken as
// midnight UTC; none for anything else.
std::optional<Instant> ParseTimestamp(std::string_view text);

// The result for one manifest reply: "HTTP %d" for a status other than 200, "invalid manifest:
// %v" for a body that is not one JSON object with text fields, "manifest missing version".
//
//   {"version": "v1.3.0", "date": "2026-10-01", "notes": "...", "url": "https://.../download",
//    "downloads": {"linux-amd64": "https://...", "linux-amd64-rpm": "https://..."}}
CheckResult evaluateManifest(int status, std::string_view body, std::string_view buildDate);

struct FetchOptions {
  std::string userAgent{};
  std::chrono::milliseconds timeout{15'000};  // the whole exchange
  std::uint64_t maxBodyBytes = 1 << 20;
  std::string caFile{};  // tests only: a private CA; empty trusts the system's store
  std::stop_token stop{};  // ends the exchange early
};

// GETs the manifest and evaluates it. Never fails: a transport failure (no network, time-out,
// TLS, a body over the cap) is "network error: %v" in `error`.
CheckResult checkURL(const std::string& manifestURL, std::string_view buildDate, const FetchOptions& options = {});

// The cached result of the last finished check, shared by the periodic task and the routes. The
// lock is held only to exchange or copy the pointer, never during a request.
class UpdateState {
 public:
  // A copy of the cached result; {available: false} before the first check has finished.
  CheckResult Get() const;
  // Replaces the cached result; true when the windows must be told ("update-available"): the
  // new result is available and the one it replaced was not, or there was none.
  bool Store(CheckResult r);

 private:
  mutable util::Mutex mu_;
  std::shared_ptr<const CheckResult> result_ GUARDED_BY(mu_);
};

}  // namespace velt::update
