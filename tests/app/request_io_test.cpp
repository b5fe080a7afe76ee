/*
 * Exercises the request readers and the JSON reply writer on hand-built Request and Response
 * objects, without a network. WithBody supplies a body reader that enforces whatever limit it is
 * handed, so the same requests serve both for decoding alone and for limits that the router
 * attaches to a route. A reader that fails returns an empty result and leaves the error reply in
 * the Response, which is why the checks look at both.
 */
#include "app/web/request_io.h"

#include <gtest/gtest.h>

#include "app/web/router.h"

namespace velt::app {
namespace {

struct Input {
  std::string call;
  int index = 0;
  bool flag = false;
  std::vector<std::string> fields;
};

// The JSON library finds this overload by argument-dependent look-up, so it has to stay in the
// same namespace as Input.
void from_json(const json& j, Input& in) {
  RequireObject(j, "Input");
  ReadKey(j, "call", in.call);
  ReadKey(j, "index", in.index);
  ReadKey(j, "flag", in.flag);
  ReadKey(j, "fields", in.fields);
}

Request WithBody(std::string body) {
  Request r;
  r.method = "POST";
  // The body is captured by value, so the reader outlives the argument. No limit means unlimited,
  // and a body of exactly the limit still passes.
  r.bodyReader = [body](std::optional<std::uint64_t> limit) -> std::expected<std::string, std::string> {
    if (limit && body.size() > *limit) return std::unexpected("http: request body too large");
    return body;
  };
  return r;
}

TEST(DecodeJSON, ReadsExactlyOneValue) {
  struct Case {
    std::string body;
    int status;  // 0: decoded
    std::string prefix;
  };
  for (const auto& c : std::vector<Case>{
           {R"({"call":"K1ABC","index":3})", 0, ""},
           {"{\"call\":\"K1ABC\"}  \r\n\t ", 0, ""},
           {R"({"CALL":"K1ABC","unknown":[1,2]})", 0, ""},
           {"null", 0, ""},
           {R"({"call":"A"} {"call":"B"})", 400, "Invalid request: trailing data after JSON value\n"},
           {R"({"call":"A"} x)", 400, "Invalid request: trailing data after JSON value\n"},
           {"", 400, "Invalid request: "},
           {"{\"call\":", 400, "Invalid request: "},
           {R"({"index":"three"})", 400, "Invalid request: "},
           {R"({"index":1.5})", 400, "Invalid request: "},
           {R"([1,2])", 400, "Invalid request: "},
           // A number out of range and nesting past the limit are decoding failures too.
           {R"({"index":1e999})", 400, "Invalid request: "},
           {R"({"call":"K1ABC","fields":)" + std::string(100000, '[') + std::string(100000, ']') + "}", 400,
            "Invalid request: JSON nested deeper than 256 levels\n"},
       }) {
    Response w;
    Request r = WithBody(c.body);
    auto in = decodeJSON<Input>(w, r);
    if (c.status == 0) {
      ASSERT_TRUE(in) << c.body << " -> " << w.body;
      // A null body decodes without carrying a call, so there is nothing to compare.
      if (c.body != "null") {
        EXPECT_EQ(in->call, "K1ABC") << c.body;
      }
    } else {
      EXPECT_FALSE(in) << c.body;
      EXPECT_EQ(w.status, c.status) << c.body;
      EXPECT_TRUE(w.body.starts_with(c.prefix)) << c.body << " -> " << w.body;
      EXPECT_EQ(w.Get("Content-Type"), "text/plain; charset=utf-8");
    }
  }
}

TEST(DecodeJSON, BodyLimitComesFromTheRoute) {
  Router rt;
  rt.SetDefaultBodyLimit(FixedBodyLimit(1000));
  rt.Handle("POST", "/small", [](Response& w, Request& r) {
    auto in = decodeJSON<Input>(w, r);
    if (in) w.body = "ok";
  }, FixedBodyLimit(10));
  rt.Handle("POST", "/default", [](Response& w, Request& r) {
    auto in = decodeJSON<Input>(w, r);
    if (in) w.body = "ok";
  });
  // A handler that never reads the body never meets the limit.
  rt.Handle("POST", "/quiet", [](Response& w, Request&) { w.body = "ok"; }, FixedBodyLimit(1));
  Handler h = rt.Build();
  auto serve = [&](std::string path, std::string body) {
    Response w;
    Request r = WithBody(std::move(body));
    r.path = std::move(path);
    h(w, r);
    return w;
  };
  // The body is 20 bytes long: over the 10 of /small, under the default of 1000.
  EXPECT_EQ(serve("/small", R"({"call":"K1ABCDEFG"})").body, "Invalid request: http: request body too large\n");
  EXPECT_EQ(serve("/default", R"({"call":"K1ABCDEFG"})").body, "ok");
  // 100 bytes against a limit of 1 still succeed, because the limit is applied inside bodyReader
  // and this handler never calls it.
  EXPECT_EQ(serve("/quiet", std::string(100, ' ')).body, "ok");

  // The network layer asks the same limits before it reads a body; an unknown
  // path or method reads none.
  BodyLimitFn limits = rt.BuildBodyLimits();
  Request q;
  q.method = "POST";
  for (auto [path, want] : std::vector<std::pair<std::string, std::uint64_t>>{
           {"/small", 10}, {"/default", 1000}, {"/nowhere", 0}}) {
    q.path = path;
    EXPECT_EQ(limits(q), want) << path;
  }
  q.method = "GET";
  q.path = "/small";
  // /small has a limit of 10 for POST alone; the method counts as much as the path.
  EXPECT_EQ(limits(q), 0u);
}

TEST(JsonResponse, WritesDocumentAndLineFeed) {
  Response w;
  jsonResponse(w, json{{"success", true}});
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.Get("Content-Type"), "application/json");
  EXPECT_EQ(w.body, "{\"success\":true}\n");
  // Text that is not UTF-8 (ISO-8859-1 from an older logger) shows as U+FFFD.
  Response latin1;
  // The byte 0xFC cannot stand alone in UTF-8, and the JSON library's default strict dump throws
  // on it, so the writer must ask for replacement.
  jsonResponse(latin1, json{{"name", std::string("M\xfcller")}});
  EXPECT_EQ(latin1.status, 200);
  EXPECT_EQ(latin1.Get("Content-Type"), "application/json");
  EXPECT_EQ(latin1.body, "{\"name\":\"M\xef\xbf\xbdller\"}\n");
}

TEST(RequestParams, QueryAndPathReaders) {
  Request r;
  // %2B decodes to a plus sign, and the key that no target asks for is ignored rather than
  // refused.
  r.rawQuery = "offset=5&limit=20&unknown=x&partial=true&band=20m%2B";
  int offset = 0, limit = 200;
  bool partial = false;
  std::string band;
  Response w;
  ASSERT_TRUE(decodeQuery(w, r, {{"offset", &offset}, {"limit", &limit}, {"partial", &partial}, {"band", &band}}));
  EXPECT_EQ(offset, 5);
  EXPECT_EQ(limit, 20);
  EXPECT_TRUE(partial);
  EXPECT_EQ(band, "20m+");

  r.rawQuery = "limit=lots";
  Response bad;
  EXPECT_FALSE(decodeQuery(bad, r, {{"limit", &limit}}));
  EXPECT_EQ(bad.status, 400);
  EXPECT_TRUE(bad.body.starts_with("Invalid query parameters: ")) << bad.body;

  // Path parameters arrive still escaped. %2F becomes a slash inside the call, the decoded
  // trailing space is kept, and a malformed escape such as %zz comes back unchanged instead of
  // failing.
  r.params = {{"index", "-3"}, {"call", "W1%2FK1ABC%20"}, {"empty", "%20"}, {"broken", "a%zz"}};
  Response w1;
  // The result is optional, so a valid number, zero included, stays distinct from a failed read.
  EXPECT_EQ(urlParamInt(w1, r, "index"), -3);
  r.params["index"] = "x1";
  Response w2;
  EXPECT_FALSE(urlParamInt(w2, r, "index"));
  EXPECT_TRUE(w2.body.starts_with("Invalid index: ")) << w2.body;
  Response w3;
  EXPECT_EQ(requireURLParam(w3, r, "call"), "W1/K1ABC ");
  Response w4;
  EXPECT_EQ(requireURLParam(w4, r, "broken"), "a%zz");
  Response w5;
  EXPECT_FALSE(requireURLParam(w5, r, "missing"));
  EXPECT_EQ(w5.body, "missing is required\n");
}

}  // namespace
}  // namespace velt::app
