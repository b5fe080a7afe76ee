/*
 * Tests the QRZ client against a local HTTPS stub that records requests and can be told to fail,
 * stall or answer oddly. A look-up logs in first when there is no session, keeps the session key
 * for later calls, and logs in once more if the key has expired. The tests read both the returned
 * error and the stub's request counts, since much of what matters is which requests are not sent:
 * after a refused login, during a back-off pause, or without credentials. The last ones check that
 * passwords stay out of messages and logs, and cover the small text helpers.
 */
#include "qrz/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "logger/logger.h"
#include "qrz/qrz_stub.h"

namespace velt::qrz {
namespace {

using namespace std::chrono_literals;
using testing::QrzStub;

// The space and the ampersand need encoding in a query, where this becomes s3cr3t+PW%26x.
constexpr const char* kPassword = "s3cr3t PW&x";

// The client has to be given the test CA, because the stub's certificate is checked like any
// other.
Endpoint EndpointOf(const QrzStub& stub) {
  Endpoint e;
  e.baseURL = stub.Base();
  e.caFile = testing::TestCAFile();
  e.timeout = 15s;
  return e;
}

Context ClientCtx(std::chrono::milliseconds d = 15s) { return Context::WithTimeout(d); }

// The stub belongs to the fixture, so it outlives the clients made in a test body and its request
// counts start at zero for each test.
class QrzClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(stub.Port(), 0);
    stub.User("op 1", kPassword);
    // The padded values show that fields are trimmed: the two name parts come back as Hiram Percy
    // MAXIM.
    stub.Record("W1AW", {{"fname", " Hiram Percy "}, {"name", "MAXIM"}, {"addr2", " Newington "}, {"state", "CT "},
                         {"country", "United States"}, {"dxcc", "291"}, {"grid", "FN31pr"}, {"aliases", "K1AW"}});
  }
  // Every call gives a client with no session, no remembered refusal and no back-off.
  std::unique_ptr<Client> MakeClient(std::string password = kPassword, std::string agent = "VeltLogger-v2.0.0") {
    return std::make_unique<Client>("op 1", std::move(password), std::move(agent), EndpointOf(stub));
  }

  QrzStub stub;
};

TEST_F(QrzClientTest, LogsInOnceAndLooksUpWithSortedEncodedQueries) {
  auto client = MakeClient();
  EXPECT_FALSE(client->HasSession());
  auto r = client->LookupCall(ClientCtx(), "  w1aw ");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, (LookupResult{"W1AW", "Hiram Percy MAXIM", "Newington", "CT", "United States", "291", "FN31pr",
                              ResultSource::QRZ}));
  EXPECT_TRUE(client->HasSession());
  ASSERT_TRUE(client->LookupCall(ClientCtx(), "W1AW"));

  auto logins = stub.Requests("login");
  ASSERT_EQ(logins.size(), 1u);
  // The keys stand in alphabetical order and the values are form-encoded, with a plus for a blank.
  EXPECT_EQ(logins[0]["query"], "agent=VeltLogger-v2.0.0&password=s3cr3t+PW%26x&username=op+1");
  auto lookups = stub.Requests("lookup");
  ASSERT_EQ(lookups.size(), 2u);
  // The call goes out trimmed and in upper case, together with the session key from the login.
  EXPECT_EQ(lookups[0]["query"], "callsign=W1AW&s=key1");

  // Without an agent text the key is left out.
  auto bare = MakeClient(kPassword, "");
  ASSERT_TRUE(bare->TestAuth(ClientCtx()));
  EXPECT_EQ(stub.Requests("login").back()["query"], "password=s3cr3t+PW%26x&username=op+1");
}

TEST_F(QrzClientTest, RepliesInLatin1AndUtf8ReadAlike) {
  // The accented letter is one byte, E9, in Latin-1 and two, C3 A9, in UTF-8, so the client must
  // honour the encoding the reply declares.
  stub.Record("F5XYZ", {{"fname", "Andr\u00e9"}, {"name", "L\u00e9vy"}});
  auto client = MakeClient();
  for (const char* enc : {"iso-8859-1", "utf-8"}) {
    stub.Encoding(enc);
    auto r = client->LookupCall(ClientCtx(), "F5XYZ");
    ASSERT_TRUE(r) << enc << ": " << r.error().message;
    EXPECT_EQ(r->Name, "Andr\u00e9 L\u00e9vy") << enc;
  }
}

// Every failure of the error table, each on a fresh client so that no back-off carries over.
TEST_F(QrzClientTest, ErrorTable) {
  struct Case {
    const char* name;
    const char* on;  // the request that gets the fault
    nlohmann::json fault;
    ErrorKind kind;
    std::string message;  // exact text; a trailing '*' compares the prefix only
  };
  // Points back at the stub, so that a redirect which was followed would show up among its
  // recorded requests.
  const std::string redirect = stub.Base() + "/elsewhere";
  const Case cases[] = {
      {"refused login", "login", {{"error", "Username/password incorrect"}}, ErrorKind::BadCredentials,
       "qrz: username/password incorrect"},
      {"refusal names the password in capitals", "login", {{"error", "Invalid PASSWORD"}},
       ErrorKind::BadCredentials, "qrz: username/password incorrect"},
      {"other login error", "login", {{"error", "Connection Refused by Policy"}}, ErrorKind::Auth,
       "qrz auth: Connection Refused by Policy"},
      {"login without key", "login", {{"nokey", true}}, ErrorKind::BadCredentials,
       "qrz: username/password incorrect"},
      {"unknown call", "lookup", {{"error", "Not found: W1AW"}}, ErrorKind::NotFound, "qrz: callsign not found"},
      {"unknown call in capitals", "lookup", {{"error", "NOT FOUND"}}, ErrorKind::NotFound,
       "qrz: callsign not found"},
      {"not found further on", "lookup", {{"error", "Callsign not found here"}}, ErrorKind::Lookup,
       "qrz lookup: Callsign not found here"},
      {"service echoes the session key and the password", "lookup",
       {{"error", std::string("Bad request s={key} password=") + kPassword + " (you sent " + kPassword + ")"}},
       ErrorKind::Lookup, "qrz lookup: Bad request s=REDACTED password=REDACTED (you sent REDACTED)"},
      {"login error echoes the password", "login", {{"error", std::string("Policy refused ") + kPassword}},
       ErrorKind::Auth, "qrz auth: Policy refused REDACTED"},
      {"reply without station", "lookup", {{"nocall", true}}, ErrorKind::NotFound, "qrz: callsign not found"},
      {"service unavailable", "lookup", {{"status", 503}}, ErrorKind::HttpStatus,
       "qrz http status: 503 Service Unavailable"},
      {"broken XML", "lookup", {{"body", "<QRZDatabase><Session><Key>k</Session>"}}, ErrorKind::Xml,
       "qrz xml: *"},
      {"not the service's document", "lookup", {{"body", "<html><body>maintenance</body></html>"}},
       ErrorKind::Xml, "qrz xml: expected element <QRZDatabase> but have <html>"},
      {"redirect is not followed", "login", {{"redirect", redirect}}, ErrorKind::HttpStatus,
       "qrz http status: 302 Found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fault is used up by one request, so the next case meets a normal stub again.
    stub.Fault(c.on, c.fault);
    auto r = MakeClient()->LookupCall(ClientCtx(), "W1AW");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind);
    if (c.message.ends_with('*'))
      EXPECT_TRUE(r.error().message.starts_with(c.message.substr(0, c.message.size() - 1))) << r.error().message;
    else
      EXPECT_EQ(r.error().message, c.message);
  }
  // Covers the redirect case: the password is part of the login query and must not be sent on to
  // another address.
  for (auto& e : stub.Requests()) EXPECT_NE(e["path"], "/elsewhere");

  // An unknown element anywhere is ignored.
  stub.Fault("lookup", {{"extra", "<Extra><Key>nope</Key></Extra>"}});
  auto ok = MakeClient()->LookupCall(ClientCtx(), "W1AW");
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->Grid, "FN31pr");

  // Failures found before any request.
  const size_t before = stub.Requests().size();
  auto empty = MakeClient()->LookupCall(ClientCtx(), "  ");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "qrz: empty callsign");
  // A missing password, a missing user name and a closed client are all reported as not
  // configured.
  Client noPassword("op 1", "", "", EndpointOf(stub));
  Client noUser("", kPassword, "", EndpointOf(stub));
  auto closed = MakeClient();
  closed->Close();
  for (Client* client : {&noPassword, &noUser, closed.get()}) {
    auto r = client->LookupCall(ClientCtx(), "W1AW");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::NotConfigured);
    EXPECT_EQ(r.error().message, "qrz: not configured");
  }
  // None of these failures may reach the service, so the request count has not moved.
  EXPECT_EQ(stub.Requests().size(), before);
}

TEST_F(QrzClientTest, ExpiredSessionLogsInOnceMore) {
  auto client = MakeClient();
  ASSERT_TRUE(client->LookupCall(ClientCtx(), "W1AW"));
  // The client still holds its key and learns of the expiry from the refused look-up. It then logs
  // in and repeats, which gives two logins and three look-ups.
  stub.Expire();
  auto again = client->LookupCall(ClientCtx(), "w1aw");
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(stub.Count("login"), 2u);
  EXPECT_EQ(stub.Count("lookup"), 3u);

  // A repeat that times out as well is reported, with no third attempt.
  stub.Fault("lookup", {{"error", "Invalid session key"}}, 2);
  auto expired = client->LookupCall(ClientCtx(), "W1AW");
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().kind, ErrorKind::SessionExpired);
  EXPECT_EQ(expired.error().message, "qrz: session expired");
  EXPECT_EQ(stub.Count("login"), 3u);
  EXPECT_EQ(stub.Count("lookup"), 5u);
}

// Ten threads find no session at the same moment; one logs in and the others must wait for its
// key.
TEST_F(QrzClientTest, ConcurrentLookupsWithoutSessionShareOneLogin) {
  auto client = MakeClient();
  std::vector<std::jthread> tasks;
  std::atomic<int> ok{0};
  for (int i = 0; i < 10; ++i)
    tasks.emplace_back([&] { ok += client->LookupCall(ClientCtx(), "W1AW").has_value(); });
  // Joins the threads, so the counts below are final.
  tasks.clear();
  EXPECT_EQ(ok.load(), 10);
  EXPECT_EQ(stub.Count("login"), 1u);
}

// Fifty look-ups of different calls cost a single login, because the refusal is kept in the client
// and given to later callers without asking again.
TEST_F(QrzClientTest, RefusedLoginIsRememberedUntilTested) {
  auto client = MakeClient("wrong password");
  std::vector<std::jthread> tasks;
  std::atomic<int> refused{0};
  for (int t = 0; t < 5; ++t)
    tasks.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        auto r = client->LookupCall(ClientCtx(), "K" + std::to_string(t) + "AB" + std::to_string(i));
        refused += !r && r.error().Is(ErrorKind::BadCredentials);
      }
    });
  tasks.clear();
  EXPECT_EQ(refused.load(), 50);
  EXPECT_EQ(stub.Count("login"), 1u);
  // Without a session no look-up is sent.
  EXPECT_EQ(stub.Count("lookup"), 0u);

  // An explicit test logs in again.
  auto test = client->TestAuth(ClientCtx());
  ASSERT_FALSE(test);
  EXPECT_EQ(test.error().kind, ErrorKind::BadCredentials);
  EXPECT_EQ(stub.Count("login"), 2u);
  // The right password on a test client gives the expiry text.
  auto good = MakeClient()->TestAuth(ClientCtx());
  ASSERT_TRUE(good) << good.error().message;
  EXPECT_EQ(*good, "Wed Jan 1 12:34:03 2031");
}

TEST_F(QrzClientTest, FailuresBackOffForGrowingPauses) {
  std::atomic<std::int64_t> nowMs{0};
  Endpoint e = EndpointOf(stub);
  // Replaces the client's clock, so that pauses are tested to the millisecond without sleeping.
  // The counter is declared before the client because the client keeps reading it.
  e.now = [&] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(nowMs.load())); };
  Client client("op 1", kPassword, "", e);
  stub.Fault("login", {{"status", 503}}, 2);

  auto first = client.LookupCall(ClientCtx(), "W1AW");
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message, "qrz http status: 503 Service Unavailable");
  // Within the pause the failure is repeated without asking the service.
  for (std::int64_t at : {0, 1999}) {
    nowMs = at;
    auto held = client.LookupCall(ClientCtx(), "K1ABC");
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error().message, first.error().message);
  }
  EXPECT_EQ(stub.Count("login"), 1u);
  // At exactly 2000 the pause is over and a second login is tried. It fails too and starts a pause
  // of 4000 ms, which ends at 6000.
  nowMs = 2000;
  EXPECT_FALSE(client.LookupCall(ClientCtx(), "W1AW"));
  EXPECT_EQ(stub.Count("login"), 2u);
  // The second pause is twice as long.
  nowMs = 5999;
  EXPECT_FALSE(client.LookupCall(ClientCtx(), "W1AW"));
  EXPECT_EQ(stub.Count("login"), 2u);
  nowMs = 6000;
  auto ok = client.LookupCall(ClientCtx(), "W1AW");
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(stub.Count("login"), 3u);
  // Success clears it: the next failure waits the first pause again.
  stub.Fault("lookup", {{"status", 500}});
  // This failure at 6000 is held until 8000, not 14000: the success before it has reset the pause
  // to 2000 ms. A failed look-up counts just as a failed login does.
  EXPECT_FALSE(client.LookupCall(ClientCtx(), "W1AW"));
  nowMs = 7999;
  EXPECT_FALSE(client.LookupCall(ClientCtx(), "W1AW"));
  EXPECT_EQ(stub.Count("lookup"), 2u);
  nowMs = 8000;
  EXPECT_TRUE(client.LookupCall(ClientCtx(), "W1AW"));
}

TEST_F(QrzClientTest, SlowReplyEndsAtTheCallersDeadline) {
  stub.Fault("login", {{"stall", 30}});
  auto client = MakeClient();
  auto start = std::chrono::steady_clock::now();
  // The caller's 300 ms are far below the 15 s of the endpoint, so the message speaks of the
  // context.
  auto r = client->LookupCall(ClientCtx(300ms), "W1AW");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Request);
  EXPECT_EQ(r.error().message, "qrz request: context deadline exceeded");
  // A generous bound for slow machines that still shows the reply was not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

  // The client's own limit gives the transport's text.
  stub.Fault("login", {{"stall", 30}});
  Endpoint e = EndpointOf(stub);
  e.timeout = 300ms;
  // Here the caller sets no limit, so the endpoint's own timeout ends the request and the error
  // carries the transport's kind.
  auto own = Client("op 1", kPassword, "", e).LookupCall(Context::Background(), "W1AW");
  ASSERT_FALSE(own);
  EXPECT_EQ(own.error().transport, httpclient::ErrorKind::Timeout);
  EXPECT_TRUE(own.error().message.starts_with("qrz request: httpclient: timed out")) << own.error().message;
}

TEST_F(QrzClientTest, OnlyAVerifiedHttpsServerIsSpokenTo) {
  testing::QrzStub selfSigned(testing::SelfSignedCertDir());
  ASSERT_GT(selfSigned.Port(), 0);
  Endpoint e = EndpointOf(stub);
  // The trusted CA stays the one of the first stub, so the other server's certificate cannot be
  // verified.
  e.baseURL = selfSigned.Base();
  auto r = Client("op 1", kPassword, "", e).LookupCall(ClientCtx(), "W1AW");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Request);
  EXPECT_EQ(r.error().transport, httpclient::ErrorKind::Transport);
  // The connection fails before a request is sent, so the password never leaves the client.
  EXPECT_TRUE(selfSigned.Requests().empty());

  // The port is a live one, but the scheme alone is enough to be refused.
  e.baseURL = "http://127.0.0.1:" + std::to_string(stub.Port());
  auto plain = Client("op 1", kPassword, "", e).LookupCall(ClientCtx(), "W1AW");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message, "qrz request: the service address must use https");
}

TEST_F(QrzClientTest, NoErrorTextOrLogLineHoldsThePassword) {
  // The process id keeps parallel runs out of each other's folder.
  auto dir = std::filesystem::temp_directory_path() / ("velt-qrz-log-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  logger::SetLogDir(dir.string());
  ASSERT_TRUE(logger::EnableFileLogging());

  std::vector<std::string> texts;
  // Tries a look-up and then a credentials test on one client, since each reports its login
  // failure in its own way, and gathers the texts.
  auto collect = [&](Endpoint e, const std::string& password = kPassword) {
    Client c("op 1", password, "agent", std::move(e));
    if (auto r = c.LookupCall(ClientCtx(2s), "W1AW"); !r) texts.push_back(r.error().message);
    if (auto r = c.TestAuth(ClientCtx(2s)); !r) texts.push_back(r.error().message);
  };
  Endpoint unreachable = EndpointOf(stub);
  unreachable.baseURL = "https://127.0.0.1:1";
  collect(unreachable);
  Endpoint malformed = EndpointOf(stub);
  // The blank makes the host name malformed, a case where an error text could easily quote the
  // whole address with its query.
  malformed.baseURL = "https://exa mple.invalid";
  collect(malformed);
  // Two stalls, one for the look-up's login and one for the test's. The endpoint's 200 ms run out
  // before the 2 s of the context.
  stub.Fault("login", {{"stall", 30}}, 2);
  Endpoint slow = EndpointOf(stub);
  slow.timeout = 200ms;
  collect(slow);
  stub.Fault("login", {{"status", 503}});
  collect(EndpointOf(stub));
  // Hiding just what follows password= would leave the words before it in the text, so this
  // password must be replaced as a whole.
  collect(EndpointOf(stub), "wrong password=x");
  logger::DisableFileLogging();

  std::ifstream log(dir / logger::kLogFileName);
  std::stringstream ss;
  ss << log.rdbuf();
  texts.push_back(ss.str());
  // Shows that the failed logins did reach the log; without it the search for passwords could pass
  // on an empty file.
  EXPECT_NE(ss.str().find("QRZ login (op 1): failed: "), std::string::npos);
  for (const auto& t : texts) {
    EXPECT_EQ(t.find("s3cr3t"), std::string::npos) << t;
    EXPECT_EQ(t.find("wrong password"), std::string::npos) << t;
  }
  // Guards against a run where the failures did not occur and there was little to search.
  EXPECT_GE(texts.size(), 9u);
  std::filesystem::remove_all(dir);
}

TEST(QrzText, RedactionJoinedNamesAndPasswordFile) {
  // The value ends at the ampersand, so the parameters after it stay readable.
  EXPECT_EQ(RedactPassword("Get \"https://x/?password=abc&u=1\": refused"),
            "Get \"https://x/?password=REDACTED&u=1\": refused");
  // A blank ends the value as well. A quote straight after the equals sign, or nothing at all,
  // leaves the text unchanged.
  EXPECT_EQ(RedactPassword("password=a b password=\"c password="), "password=REDACTED b password=\"c password=");

  struct Name {
    const char *first, *last, *want;
  };
  // Each part is trimmed and the blank between them is added only if both remain, so two blank
  // parts give an empty name.
  for (const auto& n : {Name{" Fred ", "", "Fred"}, Name{"", " Lloyd", "Lloyd"}, Name{"Fred L", "LLOYD", "Fred L LLOYD"},
                        Name{" ", " ", ""}})
    EXPECT_EQ(joinName(n.first, n.last), n.want) << n.first << "|" << n.last;

  auto dir = std::filesystem::temp_directory_path() / ("velt-qrz-pw-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  struct File {
    const char* content;
    std::optional<std::string> want;  // none: the "is empty" error
  };
  // Blanks and line ends are cut at the end but kept at the front, where they may belong to the
  // password. A file with nothing else counts as empty.
  for (const auto& f : {File{"secret\n", "secret"}, File{"  secret \t\r\n", "  secret"}, File{" \n\t\r\n", {}}}) {
    auto path = (dir / "pw").string();
    // The temporary stream is closed at the end of this statement, so the content is on disk
    // before it is read. Binary mode keeps the line ends as written.
    std::ofstream(path, std::ios::binary) << f.content;
    auto r = ReadPasswordFile(path);
    if (f.want) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(*r, *f.want);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, "qrz password file \"" + path + "\" is empty");
    }
  }
  auto missing = ReadPasswordFile((dir / "none").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "read qrz password file \"" + (dir / "none").string() + "\": No such file or directory");
  // An empty path means that no password file was set, which is a different kind of error from a
  // file that cannot be read.
  EXPECT_EQ(ReadPasswordFile("").error().kind, ErrorKind::NotConfigured);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velt::qrz
