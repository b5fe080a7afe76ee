/*
 * Checks callsign lookups by pointing a Client at a stub HTTPS server that returns canned replies.
 * Each fixture test registers a reply for a request path, calls Lookup, and compares the
 * LookupResult or the error's kind and text. The requests the stub recorded then show the path and
 * user agent that were sent, or that nothing was sent. The splitting of an address line into town
 * and state is tested directly, without the stub.
 */
#include "callook/client.h"

#include <gtest/gtest.h>

#include "stubs/https_stub.h"

namespace velt::callook {
namespace {

using namespace std::chrono_literals;

// The blanks around the name are deliberate: the expected result has none, so it matches only if
// Lookup trims the field.
constexpr const char* kW1AW = R"({"status": "VALID", "type": "CLUB", "name": " ARRL HQ OPERATORS CLUB ",
  "address": {"line1": "225 MAIN ST", "line2": "NEWINGTON, CT 06111", "attn": ""},
  "location": {"latitude": "41.714775", "longitude": "-72.727260", "gridsquare": "FN31pr"}})";

class CallookTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GT(stub.Port(), 0); }
  // The stand-in reports a request before it answers; after one command round trip every
  // answered request is in.
  std::vector<testing::PythonProcess::Event> Seen() {
    stub.Stall("/sync", 0);
    return stub.Requests();
  }
  Client MakeClient() {
    Endpoint e;
    // The base URL ends in a slash while the routes begin with one, so the join must not produce a
    // double slash.
    e.baseURL = stub.Base() + "/";
    e.caFile = testing::TestCAFile();
    e.timeout = 15s;
    return Client(e);
  }
  Context Ctx() { return Context::WithTimeout(15s); }

  testing::HttpsStub stub;
};

TEST_F(CallookTest, LooksUpTheTrimmedUpperCasedCallAsOnePathSegment) {
  stub.Route("/W1AW/json", 200, kW1AW);
  // The slash inside the call has to arrive as %2F; sent raw, it would add a path segment and miss
  // this route.
  stub.Route("/VE3%2FW1AW/json", 200, kW1AW);
  auto client = MakeClient();
  auto r = client.Lookup(Ctx(), " w1aw ");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, (LookupResult{"W1AW", "ARRL HQ OPERATORS CLUB", "NEWINGTON", "CT", "FN31pr"}));
  // The client already exists here, so the new agent must reach later requests of a live client.
  SetUserAgent("VeltLogger/v9.9");
  auto slash = client.Lookup(Ctx(), "ve3/w1aw");
  ASSERT_TRUE(slash) << slash.error().message;
  EXPECT_EQ(slash->Call, "VE3/W1AW");

  auto seen = Seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["userAgent"], "VeltLogger");
  EXPECT_EQ(seen[1]["path"], "/VE3%2FW1AW/json");
  EXPECT_EQ(seen[1]["userAgent"], "VeltLogger/v9.9");
  SetUserAgent("VeltLogger");
}

TEST_F(CallookTest, RepliesAndFailures) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    ErrorKind kind;
    const char* message;  // prefix of the text
  };
  const Case cases[] = {
      {"invalid licence", 200, R"({"status": "INVALID"})", ErrorKind::NotFound, "callook: callsign not found"},
      {"status in lower case", 200, R"({"status": "valid", "name": "X"})", ErrorKind::NotFound,
       "callook: callsign not found"},
      {"no status", 200, R"({"name": "X"})", ErrorKind::NotFound, "callook: callsign not found"},
      {"unknown page", 404, "nope", ErrorKind::HttpStatus, "callook http status: 404 Not Found"},
      {"not JSON", 200, "<html>", ErrorKind::Json, "callook json: "},
      {"not an object", 200, "[1]", ErrorKind::Json, "callook json: "},
      {"status of the wrong type", 200, R"({"status": 1})", ErrorKind::Json, "callook json: "},
      {"address of the wrong type", 200, R"({"status": "VALID", "address": "x"})", ErrorKind::Json,
       "callook json: "},
  };
  auto client = MakeClient();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stub.Route("/K1ABC/json", c.status, c.body);
    auto r = client.Lookup(Ctx(), "K1ABC");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_TRUE(r.error().message.starts_with(c.message)) << r.error().message;
  }

  // Empty name and grid are empty fields, not failures.
  stub.Route("/K1ABC/json", 200, R"({"status": "VALID", "name": "", "address": {"line2": "SPRINGFIELD"}})");
  auto sparse = client.Lookup(Ctx(), "K1ABC");
  ASSERT_TRUE(sparse) << sparse.error().message;
  // Without a comma the whole of line2 is the town, and the state stays empty.
  EXPECT_EQ(*sparse, (LookupResult{"K1ABC", "", "SPRINGFIELD", "", ""}));

  // An unchanged request count proves that a blank call is rejected before anything is sent.
  const size_t before = Seen().size();
  auto empty = client.Lookup(Ctx(), "   ");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "callook: empty callsign");
  EXPECT_EQ(Seen().size(), before);
}

TEST(CallookAddress, SplitsTownAndState) {
  struct Case {
    const char *line, *town, *state;
  };
  // The town ends at the first comma and the state is the next word, so "A, B, C" gives "A" and
  // "B,".
  for (const auto& c : {Case{"NEWINGTON, CT 06111", "NEWINGTON", "CT"}, Case{"  SPRINGFIELD  ", "SPRINGFIELD", ""},
                        Case{"ST. LOUIS,", "ST. LOUIS", ""}, Case{"A, B, C", "A", "B,"}, Case{"", "", ""}}) {
    auto [town, state] = splitAddress(c.line);
    EXPECT_EQ(town, c.town) << c.line;
    EXPECT_EQ(state, c.state) << c.line;
  }
}

}  // namespace
}  // namespace velt::callook
