// The RBN's list of its skimmers ("spotters") with their grid locators, fetched over HTTPS.
//
//   {"ts": 1736700000, "spotters": [{"c": "W3LPL", "g": "FM19"}, {"c": "DK9IP", "g": "JO31"}]}
#pragma once

#include <cstdint>
#include <expected>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "httpclient/http_client.h"

namespace velt::rbn {

inline constexpr std::string_view kDefaultSpotterListURL = "https://www.reversebeacon.net/api/spotters.php";
// Every failure of the list carries this text first.
inline constexpr std::string_view kSpotterAPIUnavailable = "rbn: spotter API unavailable";
// Bodies above this are refused (the real list is a few hundred kilobytes).
inline constexpr std::uint64_t kSpotterListMaxBytes = 16ull << 20;

struct SpotterEntry {
  std::string Callsign;  // "c"
  std::string Grid;      // "g"
};

struct SpotterListResponse {
  std::int64_t TS = 0;                // "ts": read, not used
  std::vector<SpotterEntry> Spotters;  // "spotters", document order
};

struct SpotterListError {
  std::string message;  // "rbn: spotter API unavailable: ..."
};

// One GET of the list. A missing or null "spotters" is an error, an empty array is not.
std::expected<SpotterListResponse, SpotterListError> fetchSpotterListFrom(const std::string& url,
                                                                         httpclient::Client& client,
                                                                         std::stop_token stop = {});
// Reads a list document; the error texts of the fetch.
std::expected<SpotterListResponse, SpotterListError> parseSpotterList(std::string_view body);

// Where the list comes from: the address (a setting; empty means the built-in one) and the
// options of the client that fetches it (its time limit is set to 15 s here).
struct SpotterListSource {
  std::string url;
  httpclient::Options client;
  std::stop_token stop{};  // ends the fetch
};

// A client for the source with the 15 s limit of a discovery.
httpclient::Client SpotterListClient(const SpotterListSource& source);
std::string SpotterListURL(const SpotterListSource& source);

// Every listed spotter's call; on any failure logs "rbn: DiscoverAllSpotters: ..." and gives
// an empty set.
std::unordered_set<std::string> DiscoverAllSpotters(const SpotterListSource& source);

}  // namespace velt::rbn
