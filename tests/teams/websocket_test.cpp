// The websocket client against the relay stub: TLS checks, the size cap on relay messages and
// closing.
#include "teams/websocket.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "teams/relay_stub.h"
#include "teams/temp_dir.h"

namespace velt::testing {
namespace {

using namespace std::chrono_literals;
using teams::ReadError;
using teams::WebSocketDialer;

// The first frame each connection sends in these tests, ahead of "create".
std::string Hello() { return R"({"t":"hello","app":"test","call":"W1AW","nr":1,"name":"H"})"; }

// A relay reached over wss:// must show a certificate this machine trusts, for the host name
// dialled.
TEST(WebSocket, ChecksTheRelaysCertificateAndName) {
  TempDir dir;
  // The stub puts its cert.pem into dir, so it has to start before the dialer is given that path.
  // As dir is declared first, it is also removed last, after the stub has stopped.
  RelayStub stub({"--tls-dir", dir.Path().string()});
  WebSocketDialer trusting({(dir.Path() / "cert.pem").string()});

  auto conn = trusting.Dial(stub.URL("wss", "localhost"), 10s, {});
  ASSERT_TRUE(conn) << conn.error();
  ASSERT_TRUE((*conn)->WriteFrame(Hello(), 5s));
  ASSERT_TRUE((*conn)->WriteFrame(R"({"t":"create","team":"Owls","station":"W1AW"})", 5s));
  auto welcome = (*conn)->ReadFrame({});
  ASSERT_TRUE(welcome);
  EXPECT_NE(welcome->find(R"("t":"welcome")"), std::string::npos) << *welcome;
  EXPECT_TRUE((*conn)->Close());

  // The certificate names "localhost" only.
  auto byAddress = trusting.Dial(stub.URL("wss", "127.0.0.1"), 10s, {});
  ASSERT_FALSE(byAddress);
  EXPECT_NE(byAddress.error().find("tls"), std::string::npos) << byAddress.error();
  // Without the test's authority the certificate is not trusted at all.
  auto untrusted = WebSocketDialer().Dial(stub.URL("wss", "localhost"), 10s, {});
  ASSERT_FALSE(untrusted);
  EXPECT_NE(untrusted.error().find("tls"), std::string::npos) << untrusted.error();
}

TEST(WebSocket, DropsOversizedRelayMessagesAndKeepsTheLine) {
  RelayStub stub;
  auto conn = WebSocketDialer().Dial(stub.URL(), 10s, {});
  ASSERT_TRUE(conn) << conn.error();
  auto& c = *conn;
  ASSERT_TRUE(c->WriteFrame(Hello(), 5s));
  ASSERT_TRUE(c->WriteFrame(R"({"t":"create","team":"Owls","station":"W1AW"})", 5s));
  ASSERT_TRUE(c->ReadFrame({}));  // welcome

  // The cap is inclusive: 65536 bytes still arrive whole, and 65537 in the loop below is the
  // smallest size refused.
  EXPECT_EQ(stub.Ctl("/ctl/big?bytes=65536")["bytes"], 65536);
  auto fits = c->ReadFrame({});
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->size(), 65536u);
  for (int bytes : {65537, 1048576}) {
    stub.Ctl("/ctl/big?bytes=" + std::to_string(bytes));
    // An oversized message costs one failed read of kind TooLarge. The loop goes on reading from
    // the same connection, so the error must not close it.
    auto big = c->ReadFrame({});
    ASSERT_FALSE(big) << bytes;
    EXPECT_EQ(big.error().kind, ReadError::Kind::TooLarge) << big.error().message;
  }
  // The answer to this ping has to be the very next frame, which shows that nothing of the dropped
  // messages is left in the stream.
  ASSERT_TRUE(c->WriteFrame(R"({"t":"ping"})", 5s));
  auto pong = c->ReadFrame({});
  ASSERT_TRUE(pong);
  EXPECT_EQ(*pong, R"({"t":"pong"})");
}

TEST(WebSocket, CloseOrAStopEndsAPendingRead) {
  RelayStub stub;
  for (bool byStop : {false, true}) {
    SCOPED_TRACE(byStop ? "stop" : "close");
    auto conn = WebSocketDialer().Dial(stub.URL(), 10s, {});
    ASSERT_TRUE(conn) << conn.error();
    std::stop_source stop;
    // The read runs on its own thread because it blocks: the relay sends nothing before a hello.
    auto read = std::async(std::launch::async, [&] { return (*conn)->ReadFrame(stop.get_token()); });
    // A timeout here means the read has not returned by itself, so what ends it later is the close
    // or the stop.
    ASSERT_EQ(read.wait_for(50ms), std::future_status::timeout);
    if (byStop) {
      stop.request_stop();
    } else {
      EXPECT_TRUE((*conn)->Close());
    }
    // The wait is bounded so that a read which is never woken shows up as a failed assertion.
    ASSERT_EQ(read.wait_for(10s), std::future_status::ready);
    auto r = read.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ReadError::Kind::Closed) << r.error().message;
    // Both ways end the connection and not just the read: a write afterwards fails too.
    EXPECT_FALSE((*conn)->WriteFrame(Hello(), 1s));
  }
}

TEST(WebSocket, RefusesPlainTextOffThisComputerAndReportsDialFailures) {
  auto far = WebSocketDialer().Dial("ws://relay.example/v1/ws?code=K7QX2M", 5s, {});
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error().find("K7QX2M"), std::string::npos);
  // A closed port on this computer.
  int port;
  {
    // This stub lives only long enough to obtain a port number. Once the block ends nothing
    // listens there, so the dial fails at the connect step.
    RelayStub stub;
    port = stub.Port();
  }
  auto refused = WebSocketDialer().Dial("ws://127.0.0.1:" + std::to_string(port) + "/v1/ws", 5s, {});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("teams: dial: connect"), std::string::npos) << refused.error();
  RelayStub stub;
  // Here the connection itself succeeds and the relay turns down the upgrade, so the error must
  // name the handshake and not the connect.
  stub.Knobs("refuse=1");
  auto upgrade = WebSocketDialer().Dial(stub.URL(), 5s, {});
  ASSERT_FALSE(upgrade);
  EXPECT_NE(upgrade.error().find("websocket handshake"), std::string::npos) << upgrade.error();
}

}  // namespace
}  // namespace velt::testing
