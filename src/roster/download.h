// Downloading the 18 roster pages from the club's server, each on its own and conditionally
// where the previous set knows the page's Last-Modified time. At most four pages are fetched
// at once in the whole process, also when two downloads overlap.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "roster/rosters.h"

namespace velt::roster {

// The User-Agent of roster requests: "VeltLogger" until start-up sets the program name and
// version ("VeltLogger/v2.0.0").
void SetUserAgent(std::string agent);
std::string UserAgent();

inline constexpr int kDownloadSlots = 4;
// Bodies past this are not a roster page.
inline constexpr std::uint64_t kMaxPageBytes = 8ull << 20;

struct Source {
  std::string baseURL;  // the club's award roster base address
  std::string caFile;   // PEM file of the only authorities to trust; empty: the system's
  std::chrono::milliseconds timeout{30'000};  // per request
  std::stop_token stop;
  // The system clock (UTC) of UpdatedAt; empty is the real one.
  std::function<TimePoint()> now;
};

struct DownloadError {
  AwardType award;
  std::string message;  // "HTTP 404", "unexpected HTTP 304 to an unconditional request", ...

  // "DXQ: HTTP 404"
  std::string Text() const { return award + ": " + message; }
};

struct DownloadResult {
  std::shared_ptr<const AllRosters> set;
  std::vector<AwardType> changed;      // in the order the pages finished
  std::vector<DownloadError> errors;   // likewise
  int succeeded = 0;                   // pages fetched or confirmed unchanged
};

// Fetches every page unconditionally. The previous set (may be null) supplies what a failed
// page keeps.
DownloadResult DownloadAll(const Source& source, std::shared_ptr<const AllRosters> previous);
// Asks with If-Modified-Since for every page whose Last-Modified time the previous set holds.
DownloadResult DownloadIfNewer(const Source& source, std::shared_ptr<const AllRosters> previous);

}  // namespace velt::roster
