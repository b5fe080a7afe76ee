#include <gtest/gtest.h>

#include "httpclient/http_client.h"
#include "stubs/https_stub.h"

namespace velt::httpclient {
namespace {

using namespace std::chrono_literals;

TEST(HttpClientTLS, TrustsOnlyTheGivenAuthority) {
  testing::HttpsStub stub;
  ASSERT_GT(stub.Port(), 0);
  stub.Route("/x", 200, "hello");
  Request req;
  req.url = stub.Url("/x");

  Options trusted;
  trusted.caFile = testing::TestCAFile();
  trusted.timeout = 10s;
  auto ok = Client(trusted).Do(req);
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->body, "hello");

  // The system's store does not know the test CA, and the certificate does not name this host.
  auto refused = Client(Options{}).Do(req);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::Transport);
  Request otherName = req;
  otherName.url = "https://127.0.0.2:" + std::to_string(stub.Port()) + "/x";
  auto wrongHost = Client(trusted).Do(otherName);
  EXPECT_FALSE(wrongHost);
}

}  // namespace
}  // namespace velt::httpclient
