#include "app/desktop/update_check.h"

#include <cstdlib>

#include "app/app.h"
#include "httpclient/http_client.h"
#include "util/json_text.h"

namespace velt::app {

nlohmann::ordered_json ToJSON(const CheckResult& r) {
  nlohmann::ordered_json j;
  j["available"] = r.available;
  if (!r.latestVersion.empty()) j["latestVersion"] = r.latestVersion;
  if (!r.latestDate.empty()) j["latestDate"] = r.latestDate;
  if (!r.downloadURL.empty()) j["downloadURL"] = r.downloadURL;
  if (!r.releaseNotes.empty()) j["releaseNotes"] = r.releaseNotes;
  if (!r.downloads.is_null() && !r.downloads.empty()) j["downloads"] = r.downloads;
  if (!r.error.empty()) j["error"] = r.error;
  return j;
}

std::string defaultUpdateManifestURL() {
  if (const char* e = std::getenv("VELTLOGGER_UPDATE_MANIFEST_URL"); e && *e) return e;
  return "https://releases.veltlogger.example/latest.json";
}

namespace {

// An RFC 3339 instant, or a plain YYYY-MM-DD date at midnight UTC.
std::optional<Instant> ReadWhen(const std::string& s) {
  if (auto t = ParseRFC3339(s)) return *t;
  if (auto t = ParseRFC3339(s + "T00:00:00Z")) return *t;
  return std::nullopt;
}

std::string Text(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

}  // namespace

CheckResult checkURL(const std::string& manifestURL, const std::string& commitTime) {
  CheckResult r;
  httpclient::Client client(httpclient::Options{.userAgent = kUserAgent,
                                                .timeout = std::chrono::seconds(30),
                                                .connectTimeout = std::chrono::seconds(10),
                                                .maxBodyBytes = 1 << 20});
  httpclient::Request req;
  req.url = manifestURL;
  auto resp = client.Do(req);
  if (!resp) {
    r.error = "network error: " + resp.error().message;
    return r;
  }
  if (resp->status != 200) {
    r.error = "HTTP " + std::to_string(resp->status);
    return r;
  }
  auto parsed = util::ParseJSON(resp->body);
  if (!parsed || !parsed->is_object()) {
    r.error = "invalid manifest: not a JSON object";
    return r;
  }
  const auto& j = *parsed;
  r.latestVersion = Text(j, "version");
  if (r.latestVersion.empty()) {
    r.error = "manifest missing version";
    return r;
  }
  r.latestDate = Text(j, "date");
  r.downloadURL = Text(j, "downloadURL");
  r.releaseNotes = Text(j, "releaseNotes");
  if (auto it = j.find("downloads"); it != j.end() && it->is_object()) r.downloads = *it;
  auto a = ReadWhen(r.latestDate), b = ReadWhen(commitTime);
  r.available = a && b ? *a > *b : r.latestDate != commitTime;
  return r;
}

}  // namespace velt::app
