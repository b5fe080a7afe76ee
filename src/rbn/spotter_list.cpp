/*
 * Fetches the spotter list over HTTP and reduces it to a set of callsigns. DiscoverAllSpotters
 * builds a client, makes one request through fetchSpotterListFrom and, on status 200, the body
 * goes to parseSpotterList. Failures travel back as std::expected errors with one shared text
 * prefix; DiscoverAllSpotters turns them into a log line and an empty set.
 */
#include "rbn/spotter_list.h"

#include <nlohmann/json.hpp>

#include "logger/logger.h"

namespace velt::rbn {
namespace {

SpotterListError Fail(std::string_view cause) {
  return {std::string(kSpotterAPIUnavailable) + ": " + std::string(cause)};
}

// A text field: a string, or null for empty; anything else does not decode.
std::string Text(const nlohmann::json& obj, const char* key) {
  // A missing key reads as empty just like null, so an entry without a locator still counts. The
  // throw for another type is caught in parseSpotterList and becomes a "decode: " error.
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) throw std::runtime_error(std::string("field \"") + key + "\" is not a string");
  return it->get<std::string>();
}

}  // namespace

std::expected<SpotterListResponse, SpotterListError> parseSpotterList(std::string_view body) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(body);
  } catch (const std::exception& e) {
    return std::unexpected(Fail(std::string("decode: ") + e.what()));
  }
  SpotterListResponse out;
  try {
    if (!doc.is_object()) throw std::runtime_error("the document is not an object");
    // "ts" may be missing or null, and TS then stays 0; a value such as 1.5 fails the whole
    // document.
    if (auto ts = doc.find("ts"); ts != doc.end() && !ts->is_null()) {
      if (!ts->is_number_integer()) throw std::runtime_error("field \"ts\" is not an integer");
      out.TS = ts->get<std::int64_t>();
    }
    auto list = doc.find("spotters");
    if (list == doc.end() || list->is_null()) return std::unexpected(Fail("missing 'spotters' field"));
    if (!list->is_array()) throw std::runtime_error("field \"spotters\" is not an array");
    out.Spotters.reserve(list->size());
    for (const auto& e : *list) {
      if (!e.is_object()) throw std::runtime_error("a spotter entry is not an object");
      out.Spotters.push_back({Text(e, "c"), Text(e, "g")});
    }
  } catch (const std::exception& e) {
    return std::unexpected(Fail(std::string("decode: ") + e.what()));
  }
  return out;
}

std::expected<SpotterListResponse, SpotterListError> fetchSpotterListFrom(const std::string& url,
                                                                         httpclient::Client& client,
                                                                         std::stop_token stop) {
  httpclient::Request req;
  req.url = url;
  req.stop = std::move(stop);
  req.maxBodyBytes = kSpotterListMaxBytes;
  auto resp = client.Do(req);
  if (!resp) {
    if (resp.error().kind == httpclient::ErrorKind::Truncated)
      return std::unexpected(Fail("read body: " + resp.error().message));
    return std::unexpected(Fail(resp.error().message));
  }
  // Only 200 is accepted, so a 204 ends here as well; a 503 reads "rbn: spotter API unavailable:
  // HTTP 503".
  if (resp->status != 200) return std::unexpected(Fail("HTTP " + std::to_string(resp->status)));
  return parseSpotterList(resp->body);
}

httpclient::Client SpotterListClient(const SpotterListSource& source) {
  httpclient::Options o = source.client;
  // Set on a copy, so the caller's options stay as they were and their own timeout has no effect
  // here.
  o.timeout = std::chrono::seconds(15);
  return httpclient::Client(o);
}

std::string SpotterListURL(const SpotterListSource& source) {
  return source.url.empty() ? std::string(kDefaultSpotterListURL) : source.url;
}

std::unordered_set<std::string> DiscoverAllSpotters(const SpotterListSource& source) {
  auto client = SpotterListClient(source);
  auto list = fetchSpotterListFrom(SpotterListURL(source), client, source.stop);
  if (!list) {
    logger::Printf("rbn: DiscoverAllSpotters: {}", list.error().message);
    return {};
  }
  // Entries with an empty call are dropped and repeated calls collapse into one. The result alone
  // does not tell an empty list from a failure.
  std::unordered_set<std::string> out;
  for (const auto& s : list->Spotters)
    if (!s.Callsign.empty()) out.insert(s.Callsign);
  return out;
}

}  // namespace velt::rbn
