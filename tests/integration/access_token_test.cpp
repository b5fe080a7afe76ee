// The run's token against the running program: another account on the machine
// is refused, a window signs in through its address, and the token shows up
// nowhere but where its user needs it.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "integration/server_fixture.h"

namespace velt::testing {
namespace {

using nlohmann::json;

// Sends the requests another account would try and prints its uid and their statuses.
constexpr const char* kProbe = R"(import http.client, json, os, sys
port, written, log = int(sys.argv[1]), sys.argv[2], sys.argv[3]
host = "127.0.0.1:%d" % port
def req(method, path, body=None, headers={}):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    h = {"Host": host, "Origin": "http://" + host, **headers}
    data = None if body is None else json.dumps(body)
    if data is not None:
        h["Content-Type"] = "application/json"
    c.request(method, path, body=data, headers=h)
    r = c.getresponse()
    r.read()
    return r.status
upgrade = {"Connection": "Upgrade", "Upgrade": "websocket", "Sec-WebSocket-Version": "13",
           "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ=="}
print(os.getuid(), req("POST", "/api/files/write-text", {"path": written, "content": "owned"}),
      req("POST", "/api/files/load", {"path": log}), req("GET", "/api/ws", headers=upgrade))
)";

// Runs the command through the shell and blocks until its output ends. Only standard output is
// captured, so callers add 2>&1 to see errors; a failed popen gives an empty string.
std::string RunCommand(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[512];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

TEST(AccessToken, AnotherAccountIsRefused) {
  // Root is needed to switch to another account, and the probe is a Python script; where something
  // is missing the test is skipped, not failed.
  if (::geteuid() != 0 || ::access("/usr/sbin/runuser", X_OK) != 0 || ::access("/usr/bin/python3", X_OK) != 0) {
    GTEST_SKIP() << "needs root, runuser and /usr/bin/python3";
  }
  ServerProcess srv;
  ASSERT_TRUE(srv.Start());
  // The operator's log, readable by the operator only.
  std::string log = srv.DataDir() + "/private.adi";
  // The temporary stream is closed at the end of the statement, so the log is complete on disk
  // before the server is asked to load it.
  std::ofstream(log) << "<ADIF_VER:5>3.1.4<EOH>\n"
                     << "<QSO_DATE:8>20240101<TIME_ON:4>1200<CALL:4>W1AW<BAND:3>20m<MODE:2>CW<EOR>\n";
  ::chmod(log.c_str(), 0600);
  // Mode 0755 lets the other account enter and read the probe but not create files here. If
  // written.txt appeared during the probe, the server would have written it.
  TempDir shared;
  ::chmod(shared.path().c_str(), 0755);
  std::string probe = shared.path() + "/probe.py";
  std::ofstream(probe) << kProbe;
  std::string written = shared.path() + "/written.txt";

  std::string out = RunCommand("/usr/sbin/runuser -u nobody -- /usr/bin/python3 " + probe + " " + std::to_string(srv.Port()) +
                        " " + written + " " + log + " 2>&1");
  // 65534 is the uid of nobody and proves that the probe really ran as that account. The three
  // statuses are for writing a file, loading the log and opening the websocket. Python's errors
  // would land in the same string and show up in the mismatch.
  EXPECT_EQ(out, "65534 401 401 401\n");
  EXPECT_FALSE(std::filesystem::exists(written));
  // The refused load must also have had no effect: the server still has no log open.
  EXPECT_EQ(json::parse(srv.Http("GET", "/api/log/path").body)["path"], "");

  // The operator's own requests, with the token, do what was refused.
  std::map<std::string, std::string> h = {{"Origin", srv.Url()}};
  // Success with the same path shows that the 401 came from the missing token and not from a
  // request that could never work.
  EXPECT_EQ(json::parse(srv.Http("POST", "/api/files/write-text", json{{"path", written}, {"content", "x"}}.dump(), h).body),
            json({{"success", true}}));
  EXPECT_TRUE(std::filesystem::exists(written));
  EXPECT_EQ(json::parse(srv.Http("POST", "/api/files/load", json{{"path", log}}.dump(), h).body)["success"], true);
  WsTestClient ws(srv.Port());
  EXPECT_EQ(ws.HandshakeStatus(), 101);
}

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa". An empty text gives 0 for a token.
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

TEST(AccessToken, AWindowSignsInThroughItsAddressAndTheTokenStaysPrivate) {
  ServerProcess srv;
  ASSERT_TRUE(srv.Start({"--verbose"}));
  const std::string token = srv.Token();
  const std::string port = std::to_string(srv.Port());
  // Both lines are matched as one string, so their order and the lack of anything between them are
  // part of what is checked.
  EXPECT_NE(srv.Stdout().find("VELTLOGGER_URL=http://127.0.0.1:" + port + "/\nVELTLOGGER_TOKEN=" + token + "\n"),
            std::string::npos);

  // Loading a page with the token gives the cookie; the cookie then opens the API and the websocket.
  auto page = srv.Http("GET", "/?dark=0&token=" + token);
  EXPECT_EQ(page.status, 200);
  std::string cookie = page.Header("set-cookie");
  EXPECT_EQ(cookie, "velt_token_" + port + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
  // Just the name=value part, which is what a browser sends back; the attributes after the first
  // semicolon stay behind.
  std::string pair = cookie.substr(0, cookie.find(';'));
  const std::map<std::string, std::string> upgrade = {{"Connection", "Upgrade"},
                                                      {"Upgrade", "websocket"},
                                                      {"Sec-WebSocket-Version", "13"},
                                                      {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                                                      {"X-Velt-Token", ""}};
  // Overrides the X-Velt-Token header so that the cookie alone has to carry the sign-in.
  auto withCookie = [&](std::map<std::string, std::string> h, const std::string& c) {
    h["Cookie"] = c;
    h["X-Velt-Token"] = "";
    return h;
  };
  EXPECT_EQ(srv.Http("GET", "/api/log/path", "", withCookie({}, pair)).status, 200);
  EXPECT_EQ(srv.Http("GET", "/api/ws", "", withCookie(upgrade, pair)).status, 101);
  // The last character is swapped for 0, or for 1 if it was 0, so the token keeps its length but
  // always differs.
  EXPECT_EQ(srv.Http("GET", "/api/ws", "", withCookie(upgrade, pair.substr(0, pair.size() - 1) + (pair.back() == '0' ? "1" : "0"))).status,
            401);
  EXPECT_EQ(WsTestClient(srv.Port(), "", "").HandshakeStatus(), 401);
  EXPECT_EQ(WsTestClient(srv.Port(), "", std::string(64, 'a')).HandshakeStatus(), 401);

  // Nothing the program says or logs holds the token, except the two lines meant for its user.
  auto version = srv.Http("GET", "/api/version");
  EXPECT_EQ(version.status, 200);
  EXPECT_EQ(version.body.find(token), std::string::npos);
  // The token is put into the address of an unknown path to check that the reply does not echo it.
  EXPECT_EQ(srv.Http("GET", "/api/nothing?token=" + token).body.find(token), std::string::npos);
  // The program is stopped before its output is read, so lines written during shutdown are
  // searched as well. SIGTERM has to end in a normal exit with status 0.
  ASSERT_EQ(srv.StopWith(SIGTERM), 0);
  std::string out = srv.Stdout(), err = srv.Stderr();
  // The single match is the VELTLOGGER_TOKEN line. The page request carried the token in its query
  // too, but its log line shows [redacted] in that place and keeps the rest, such as dark=0.
  EXPECT_EQ(Count(out, token), 1) << out;
  EXPECT_NE(out.find("\"GET http://127.0.0.1:" + port + "/?dark=0&token=[redacted] HTTP/1.1\""), std::string::npos)
      << out;
  // The launch message appears twice on standard error: once at the start of a line with the
  // token, for the user to open, and once after other text on its line, with the token parameter
  // left out.
  EXPECT_EQ(Count(err, token), 1) << err;
  EXPECT_NE(err.find("\nBrowser launch disabled. Please open http://127.0.0.1:" + port + "?dark=0&diag=1&token=" + token +
                     " manually.\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find(" Browser launch disabled. Please open http://127.0.0.1:" + port + "?dark=0&diag=1 manually.\n"),
            std::string::npos)
      << err;
}

}  // namespace
}  // namespace velt::testing
