/*
 * Checks the access token from its creation to the places it may and may not appear. Requests run
 * through middleware chains with handlers that count their calls, so a refusal is proved by the
 * handler not running as well as by the status. A request proves itself with the token header or
 * with a cookie, which a page load hands out when its address carries the token. The remaining
 * tests cover adding the token to addresses, removing it from log text, and the private pages that
 * pass it to a browser.
 */
#include "app/web/access_token.h"

#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/web/middleware.h"
#include "app/web/router.h"

namespace velt::app {
namespace {

// 64 lower-case digits, the shape of a generated token. The letters matter, because an upper-case
// copy must be refused.
const std::string kHex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// The port becomes part of the cookie name, here velt_token_8080, so it must be set before cookies
// are checked or handed out.
AccessToken TestToken() {
  AccessToken t(kHex);
  t.SetPort(8080);
  return t;
}

TEST(AccessToken, GeneratedTokensAreFreshHex) {
  auto a = AccessToken::Generate();
  auto b = AccessToken::Generate();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->Hex().size(), 64u);
  EXPECT_EQ(a->Hex().find_first_not_of("0123456789abcdef"), std::string::npos) << a->Hex();
  EXPECT_NE(a->Hex(), b->Hex());
  EXPECT_TRUE(a->Matches(a->Hex()));
  EXPECT_FALSE(a->Matches(b->Hex()));
}

// The /api chain as the program builds it, with a handler that records whether it ran.
struct Chain {
  AccessToken token = TestToken();
  int ran = 0;
  Handler h;
  Chain() {
    Router rt;
    // The order shows in the replies. no-store comes first, so refusals carry it too. The host
    // check comes before the token check, so a foreign host gets 403 even with the right token.
    rt.Use(noStoreMiddleware());
    rt.Use(hostOriginCheck());
    rt.Use(tokenCheck(token));
    // The handler keeps a pointer to this Chain, so the object must stay where it was built for as
    // long as h is used.
    rt.Handle("POST", "/api/files/write-text", [this](Response& w, Request&) {
      ++ran;
      w.body = "written";
    });
    // Requests under /api go to the router. The others reach the page handler, wrapped in the step
    // that sets the cookie.
    h = BuildRootHandler(rt.Build(), tokenCookie(token)([](Response& w, Request&) { w.body = "page"; }), false);
  }
  // Builds a request from a target such as "/api/x?run=1", splitting it into the path "/api/x" and
  // the raw query "run=1", and returns the finished response. The Host it adds matches the token's
  // port, as the host check requires.
  Response Serve(const std::string& method, const std::string& target, Headers headers) {
    Request r;
    r.method = method;
    r.target = target;
    auto q = target.find('?');
    r.path = target.substr(0, q);
    if (q != std::string::npos) r.rawQuery = target.substr(q + 1);
    r.headers = std::move(headers);
    r.headers.emplace("Host", "127.0.0.1:8080");
    Response w;
    h(w, r);
    return w;
  }
};

TEST(AccessToken, ApiRequestsNeedTheHeaderOrTheCookie) {
  struct Case {
    std::string what;
    Headers headers;
    std::string target = "/api/files/write-text";
    bool allowed;
  };
  // As long as the real token, so it is refused for its content and not its length.
  const std::string wrong = std::string(63, '0') + "1";
  // The header name ignores letter case but the token does not. The cookie name must match whole,
  // port included, so velt_token_8081 and xvelt_token_8080 both fail. A token in the query does
  // not open the API.
  const std::vector<Case> cases = {
      {"header", {{"X-Velt-Token", kHex}}, "/api/files/write-text", true},
      {"header in other letter case", {{"x-velt-token", kHex}}, "/api/files/write-text", true},
      {"cookie among others", {{"Cookie", "a=1; velt_token_8080=" + kHex + "; b=2"}}, "/api/files/write-text", true},
      {"cookie headers joined", {{"Cookie", "a=1, velt_token_8080=" + kHex}}, "/api/files/write-text", true},
      {"nothing", {}, "/api/files/write-text", false},
      {"wrong header", {{"X-Velt-Token", wrong}}, "/api/files/write-text", false},
      {"upper-case digits", {{"X-Velt-Token", "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF"}},
       "/api/files/write-text", false},
      {"prefix of the token", {{"X-Velt-Token", kHex.substr(0, 32)}}, "/api/files/write-text", false},
      {"token plus more", {{"X-Velt-Token", kHex + "0"}}, "/api/files/write-text", false},
      {"empty header", {{"X-Velt-Token", ""}}, "/api/files/write-text", false},
      {"cookie of another port", {{"Cookie", "velt_token_8081=" + kHex}}, "/api/files/write-text", false},
      {"cookie name as a suffix", {{"Cookie", "xvelt_token_8080=" + kHex}}, "/api/files/write-text", false},
      {"wrong cookie", {{"Cookie", "velt_token_8080=" + wrong}}, "/api/files/write-text", false},
      {"token in the query", {}, "/api/files/write-text?token=" + kHex, false},
  };
  for (const auto& c : cases) {
    // A new chain for each case starts the run counter at zero again.
    Chain chain;
    auto w = chain.Serve("POST", c.target, c.headers);
    EXPECT_EQ(chain.ran, c.allowed ? 1 : 0) << c.what;
    EXPECT_EQ(w.Get("Cache-Control"), "no-store") << c.what;
    if (c.allowed) {
      EXPECT_EQ(w.status, 200) << c.what;
    } else {
      EXPECT_EQ(w.status, 401) << c.what;
      EXPECT_EQ(w.body, "unauthorized\n") << c.what;
      EXPECT_EQ(w.Get("Content-Type"), "text/plain; charset=utf-8") << c.what;
    }
  }
  // A foreign host is still refused first, and any unknown /api path needs the token too.
  Chain chain;
  // Built by hand because Serve adds the local Host.
  Request foreign;
  foreign.method = "GET";
  foreign.target = foreign.path = "/api/nothing";
  foreign.headers = {{"Host", "evil.example"}, {"X-Velt-Token", kHex}};
  Response w;
  chain.h(w, foreign);
  EXPECT_EQ(w.status, 403);
  // The token is checked before the route is looked up. A caller without it sees 401 and cannot
  // tell which paths exist.
  EXPECT_EQ(chain.Serve("GET", "/api/nothing", {}).status, 401);
  EXPECT_EQ(chain.Serve("GET", "/api/nothing", {{"X-Velt-Token", kHex}}).status, 404);
}

// A change must name this run unless a tool sends the token header; reads need no run.
TEST(AccessToken, ChangesFromAWindowNameThisRun) {
  const AccessToken token = TestToken();
  const std::string cookie = "velt_token_8080=" + kHex;
  struct Case {
    std::string what, method, target;
    Headers headers;
    bool allowed;
  };
  // Each case has valid credentials, so only the run decides. A cookie marks a window, which must
  // name the current run when it changes something. The token header marks a tool, which may leave
  // the run out but may not name a wrong one. If both the X-Velt-Run header and the run query are
  // present, the header counts: boot-0 there is refused although the query says boot-1.
  const std::vector<Case> cases = {
      {"window naming this run", "PUT", "/api/x", {{"Cookie", cookie}, {"X-Velt-Run", "boot-1"}}, true},
      {"beacon naming this run", "POST", "/api/x?reason=close&run=boot-1", {{"Cookie", cookie}}, true},
      {"tool naming no run", "DELETE", "/api/x", {{"X-Velt-Token", kHex}}, true},
      {"tool naming this run", "PATCH", "/api/x", {{"X-Velt-Token", kHex}, {"X-Velt-Run", "boot-1"}}, true},
      {"read by a window of another run", "GET", "/api/x?run=boot-0", {{"Cookie", cookie}, {"X-Velt-Run", "boot-0"}}, true},
      {"window of another run", "PUT", "/api/x", {{"Cookie", cookie}, {"X-Velt-Run", "boot-0"}}, false},
      {"beacon of another run", "POST", "/api/x?run=boot-0", {{"Cookie", cookie}}, false},
      {"header of another run over the query", "POST", "/api/x?run=boot-1", {{"Cookie", cookie}, {"X-Velt-Run", "boot-0"}}, false},
      {"window naming no run", "DELETE", "/api/x", {{"Cookie", cookie}}, false},
      {"window naming an empty run", "POST", "/api/x?run=", {{"Cookie", cookie}}, false},
      {"tool naming another run", "POST", "/api/x", {{"X-Velt-Token", kHex}, {"X-Velt-Run", "boot-0"}}, false},
  };
  for (const auto& c : cases) {
    int ran = 0;
    Router rt;
    // Same order as the run check expects: the token first, then the run.
    rt.Use(tokenCheck(token));
    rt.Use(runCheck("boot-1", token));
    rt.Handle(c.method, "/api/x", [&ran](Response&, Request&) { ++ran; });
    Handler h = rt.Build();
    Request r;
    r.method = c.method;
    r.target = c.target;
    auto q = c.target.find('?');
    r.path = c.target.substr(0, q);
    if (q != std::string::npos) r.rawQuery = c.target.substr(q + 1);
    r.headers = c.headers;
    Response w;
    h(w, r);
    EXPECT_EQ(ran, c.allowed ? 1 : 0) << c.what;
    if (!c.allowed) {
      EXPECT_EQ(w.status, 409) << c.what;
      EXPECT_EQ(w.body, std::string(kRestartedMessage) + "\n") << c.what;
      // The refusal names the current run, so a window can tell that the program was restarted.
      EXPECT_EQ(w.Get("X-Velt-Run"), "boot-1") << c.what;
    }
  }
}

TEST(AccessToken, APageLoadedWithTheTokenGetsTheCookie) {
  Chain chain;
  // The token sits between two other parameters to show that it is found anywhere in the query.
  auto w = chain.Serve("GET", "/logentry.html?dark=1&token=" + kHex + "&zoom=1", {});
  EXPECT_EQ(w.body, "page");
  // HttpOnly hides the cookie from page scripts, and SameSite=Strict keeps browsers from sending
  // it with requests that other sites start.
  EXPECT_EQ(w.Get("Set-Cookie"), "velt_token_8080=" + kHex + "; Path=/; HttpOnly; SameSite=Strict");
  // The pages stay public; a wrong or missing token only gives no cookie.
  for (const std::string& target : std::vector<std::string>{"/index.html", "/index.html?token=",
                                                           "/index.html?token=" + kHex.substr(1),
                                                           "/index.html?xtoken=" + kHex}) {
    // The page is served in each case. An empty token, one lacking its first digit and a parameter
    // merely ending in "token" give no cookie.
    auto p = chain.Serve("GET", target, {});
    EXPECT_EQ(p.body, "page") << target;
    EXPECT_EQ(p.Get("Set-Cookie"), "") << target;
  }
}

TEST(AccessToken, AddingAndRedacting) {
  struct Case {
    std::string in, out;
  };
  // The token joins with ? or &, depending on whether a query exists, and goes before a # part,
  // since browsers do not send what follows it.
  for (const auto& c : std::vector<Case>{
           {"http://127.0.0.1:8080", "http://127.0.0.1:8080?token=T"},
           {"http://127.0.0.1:8080/?dark=1", "http://127.0.0.1:8080/?dark=1&token=T"},
           {"http://127.0.0.1:8080/a.html?dark=0#sec", "http://127.0.0.1:8080/a.html?dark=0&token=T#sec"},
       }) {
    EXPECT_EQ(AddTokenToURL(c.in, "T"), c.out) << c.in;
  }
  // Without a known token, the value after token= is replaced up to the next &, blank or quote. An
  // empty value has nothing to hide and stays.
  for (const auto& c : std::vector<Case>{
           {"/?dark=0&token=" + kHex, "/?dark=0&token=[redacted]"},
           {"/?token=" + kHex + "&zoom=1#x", "/?token=[redacted]&zoom=1#x"},
           {"GET /?token=abc HTTP/1.1 and ?token=def\"", "GET /?token=[redacted] HTTP/1.1 and ?token=[redacted]\""},
           {"/?token=&a=1", "/?token=&a=1"},
           {"/plain?a=1", "/plain?a=1"},
       }) {
    EXPECT_EQ(RedactToken(c.in), c.out) << c.in;
  }
  std::string upper = kHex;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Given the token itself, it is also replaced outside an address and in upper case. Two copies
  // in a row give two marks, while the first eight digits alone are left.
  for (const auto& c : std::vector<Case>{
           {"{\"cookie\":\"" + kHex + "\",\"u\":\"/?token=" + kHex + "\"}", "{\"cookie\":\"[redacted]\",\"u\":\"/?token=[redacted]\"}"},
           {"seen " + upper + kHex + ".", "seen [redacted][redacted]."},
           {"00112233 and other text", "00112233 and other text"},
       }) {
    EXPECT_EQ(RedactToken(c.in, kHex), c.out) << c.in;
  }
}

// Returns the whole file as text, or an empty string when it cannot be opened.
std::string SlurpFile(const std::string& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(AccessToken, ForwardPagesArePrivateAndCannotBeBrokenOutOf) {
  auto tmp = std::filesystem::temp_directory_path().string();
  auto pages = ForwardPages::Create(tmp);
  ASSERT_TRUE(pages) << pages.error();
  std::string folder = (*pages)->Folder();
  struct stat st{};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type. 0700 means that only the owner can
  // enter the folder.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The name tries to leave the folder and the address tries to end the script. Both dots and the
  // slash in the name become underscores, so the file stays inside.
  auto url = (*pages)->Write("../logentry", "http://127.0.0.1:8080/x.html?a=1&token=T\"</script><b>");
  ASSERT_TRUE(url) << url.error();
  std::string file = folder + "/___logentry.html";
  EXPECT_EQ(*url, "file://" + file);
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string page = SlurpFile(file);
  EXPECT_NE(page.find("location.replace(\"http://127.0.0.1:8080/x.html?a=1&token=T\\\"\\u003c/script>\\u003cb>\")"),
            std::string::npos)
      << page;
  // The same address in an attribute needs HTML escapes instead: &amp;, &quot;, &lt; and &gt;.
  EXPECT_NE(page.find("href=\"http://127.0.0.1:8080/x.html?a=1&amp;token=T&quot;&lt;/script&gt;&lt;b&gt;\""),
            std::string::npos)
      << page;
  EXPECT_EQ(page.find("</script><b>"), std::string::npos);

  // The address forms of a window: the log never gets the token, the browser only the page.
  AccessToken token = TestToken();
  // Gives three forms of one address: one without the token to show, one with it, and the file
  // page to open. The file page keeps the token out of the address handed to the browser.
  auto addr = MakeWindowAddress(&token, pages->get(), "main", "http://127.0.0.1:8080?dark=0");
  EXPECT_EQ(addr.shown, "http://127.0.0.1:8080?dark=0");
  EXPECT_EQ(addr.personal, "http://127.0.0.1:8080?dark=0&token=" + kHex);
  EXPECT_EQ(addr.open, "file://" + folder + "/main.html");
  EXPECT_EQ(addr.open.find(kHex), std::string::npos);

  // Resets the owned object, not the result around it. Its destruction must remove the folder
  // along with the pages that hold the token.
  pages->reset();
  EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace
}  // namespace velt::app
