/*
 * Follows an update check from the inside out: parsing timestamps, judging a manifest from its
 * HTTP status and body, remembering the last result, and finally fetching over TLS from a local
 * stub. evaluateManifest needs no network, so the date rules and bad bodies are tested there, and
 * the checkURL tests are left with transport failures. Failures at each stage come back as text in
 * the result's error field, and UpdateState tells its caller when a result is worth announcing.
 */
#include "update/check.h"

#include <gtest/gtest.h>

#include "stubs/https_stub.h"

namespace velt::update {
namespace {

// The build time that the manifests' dates are measured against.
constexpr const char* kBuild = "2026-09-18T21:42:01Z";

// Builds a complete manifest in which only the date varies. "extra" is a member the parser does
// not know and has to ignore.
std::string Manifest(const std::string& date) {
  return R"({"version":"v1.4.0","date":")" + date +
         R"(","notes":"Fixes.","url":"https://example.invalid/dl","downloads":{"linux-amd64":"https://example.invalid/a"},"extra":7})";
}

TEST(ParseTimestamp, Forms) {
  using namespace std::chrono;
  // The offset is subtracted to reach UTC: 20:00 at -02:00 is 22:00, and 20:00 at +01:30 is 18:30
  // with the .123 dropped. A plain date means midnight UTC.
  const auto base = sys_days(2026y / 9 / 18);
  struct Case {
    const char* text;
    std::optional<Instant> want;
  } cases[] = {
      {"2026-09-18", Instant(base)},
      {"2026-09-18T21:42:01Z", Instant(base) + 21h + 42min + 1s},
      {"2026-09-18T20:00:00-02:00", Instant(base) + 22h},
      {"2026-09-18T20:00:00.123+01:30", Instant(base) + 18h + 30min},
      {"2026-09-18T21:42:01", std::nullopt},  // no zone
      {"2026-02-30", std::nullopt},
      {"soon", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseTimestamp(c.text), c.want) << c.text;
}

// An update is available only if its date is later than the build, so an equal instant does not
// count. When a date cannot be parsed, any difference between the two texts counts as an update.
TEST(EvaluateManifest, DatesDecideAvailability) {
  struct Case {
    std::string date;
    std::string build;
    bool available;
  } cases[] = {
      {"2026-10-01", kBuild, true},                  // plain date after the build
      {"2026-09-18T21:42:01Z", kBuild, false},       // the same instant
      {"2026-09-18T20:00:00-02:00", kBuild, true},   // 22:00 UTC
      {"2026-09-18", kBuild, false},                 // midnight before the build
      {"soon", kBuild, true},                        // unparsable: texts differ
      {"soon", "soon", false},                       // unparsable: texts equal
  };
  for (const auto& c : cases) {
    auto r = evaluateManifest(200, Manifest(c.date), c.build);
    EXPECT_EQ(r.available, c.available) << c.date << " vs " << c.build;
    EXPECT_EQ(r.latestVersion, "v1.4.0");
    // The date is reported as the manifest wrote it, even if it could not be parsed.
    EXPECT_EQ(r.latestDate, c.date);
    EXPECT_EQ(r.error, "");
  }
  auto r = evaluateManifest(200, Manifest("2026-10-01"), kBuild);
  // Pins member names and order for readers of this JSON. The empty error is left out, and so is
  // the unknown "extra".
  EXPECT_EQ(ToJSON(r).dump(),
            R"({"available":true,"latestVersion":"v1.4.0","latestDate":"2026-10-01","downloadURL":"https://example.invalid/dl",)"
            R"("releaseNotes":"Fixes.","downloads":{"linux-amd64":"https://example.invalid/a"}})");
}

TEST(EvaluateManifest, Failures) {
  struct Case {
    int status;
    std::string body;
    std::string errorPrefix;
  } cases[] = {
      {404, "not found", "HTTP 404"},
      {200, "<html>", "invalid manifest: "},
      {200, "{\"notes\":\xF2x\"}", "invalid manifest: "},  // the error quotes a byte that is not UTF-8
      {200, "[1,2]", "invalid manifest: "},
      {200, R"({"version": 13})", "invalid manifest: "},
      {200, R"({"date":"2026-10-01"})", "manifest missing version"},
      {200, R"({"version":""})", "manifest missing version"},
  };
  for (const auto& c : cases) {
    auto r = evaluateManifest(c.status, c.body, kBuild);
    EXPECT_TRUE(r.error.starts_with(c.errorPrefix)) << c.body << " -> " << r.error;
    // A prefix that ends in a space promises a detail after it, so the message must be longer than
    // the prefix. "HTTP 404" is complete by itself.
    if (c.errorPrefix.ends_with(' ')) {
      EXPECT_GT(r.error.size(), c.errorPrefix.size());
    }
    // A failed check carries nothing but the error.
    EXPECT_EQ(ToJSON(r).dump(), nlohmann::ordered_json({{"available", false}, {"error", r.error}}).dump());
  }
}

// Store returns true only when the state goes from not available to available, while Get always
// gives the latest result, failed ones included.
TEST(UpdateState, AnnouncesOncePerChangeToAvailable) {
  UpdateState s;
  EXPECT_EQ(ToJSON(s.Get()).dump(), R"({"available":false})");  // before any check
  CheckResult yes, failed;
  yes.available = true;
  yes.latestVersion = "v1.4.0";
  failed.error = "network error: x";
  EXPECT_TRUE(s.Store(yes));
  EXPECT_FALSE(s.Store(yes));  // still available: told already
  EXPECT_EQ(s.Get(), yes);
  EXPECT_FALSE(s.Store(failed));
  EXPECT_EQ(s.Get(), failed);
  // The failure in between reset the state, so the same version is announced a second time.
  EXPECT_TRUE(s.Store(yes));  // available again after a failure
}

class CheckURLTest : public ::testing::Test {
 protected:
  velt::testing::HttpsStub stub;
  // The stub's certificate comes from a test authority, which the client accepts only because
  // caFile names it.
  FetchOptions opts{.userAgent = "VeltLogger/test", .caFile = velt::testing::TestCAFile()};
};

TEST_F(CheckURLTest, ReadsManifestOverTLS) {
  stub.Route("/latest.json", 200, Manifest("2026-10-01"));
  auto r = checkURL(stub.Url("/latest.json"), kBuild, opts);
  EXPECT_EQ(r.error, "");
  EXPECT_TRUE(r.available);
  EXPECT_EQ(r.downloads["linux-amd64"], "https://example.invalid/a");
  ASSERT_EQ(stub.Requests().size(), 1u);
}

TEST_F(CheckURLTest, StatusAndTransportFailures) {
  // No route is set up for this path, so the stub answers 404, and the status becomes the error
  // text.
  auto missing = checkURL(stub.Url("/latest.json"), kBuild, opts);
  EXPECT_EQ(missing.error, "HTTP 404");
  EXPECT_FALSE(missing.available);

  // The system's store does not trust the test CA: a TLS failure, never a silent success.
  auto untrusted = checkURL(stub.Url("/latest.json"), kBuild, FetchOptions{});
  EXPECT_TRUE(untrusted.error.starts_with("network error: ")) << untrusted.error;

  // 2 << 20 is 2,097,152 blanks, more than the client accepts for a manifest. The error must be a
  // network error and not "invalid manifest", so the body is given up before it is parsed.
  stub.Route("/big.json", 200, std::string(2 << 20, ' '));
  auto big = checkURL(stub.Url("/big.json"), kBuild, opts);
  EXPECT_TRUE(big.error.starts_with("network error: ")) << big.error;

  stub.Route("/slow.json", 200, Manifest("2026-10-01"));
  // The stalled body is a valid, newer manifest, so a client that ignored its 300 ms timeout would
  // report an update here.
  stub.Stall("/slow.json", 5);
  auto slow = opts;
  slow.timeout = std::chrono::milliseconds(300);
  auto stalled = checkURL(stub.Url("/slow.json"), kBuild, slow);
  EXPECT_TRUE(stalled.error.starts_with("network error: ")) << stalled.error;
}

}  // namespace
}  // namespace velt::update
