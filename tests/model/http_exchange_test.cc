/*
 * Runs http::exchange against short-lived local servers and checks how each outcome reaches the
 * caller: the body of a 2xx answer is returned, while the tested failures arrive as an HttpError
 * with a kind and a status. The failure tests go through failure_of, which sends a request
 * carrying kKey, expects the throw and hands the error back for closer checks. A server has to
 * exist before the call, because its port becomes part of the URL.
 */
#include "model/http_exchange.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>

#include "test_servers.h"

namespace kestrova::model {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::RawHttpServer;

constexpr const char* kKey = "sk-test-5ecret-K3y";
// Passed as the timeout, so the silent-server case waits this long before it fails.
constexpr double kShort = 0.3;

HttpError failure_of(const std::string& url, http::RefusedBody refused = http::RefusedBody::Skip) {
  try {
    http::exchange({"GET", url, {{"Authorization", std::string("Bearer ") + kKey}}, {}}, kKey, kShort, refused);
  } catch (const HttpError& e) {
    // Checked here so that each failure passing through the helper also shows that its message
    // leaves the key out.
    EXPECT_THAT(e.what(), Not(HasSubstr(kKey)));
    return e;
  }
  // Reached only when exchange returned normally; the placeholder error lets the caller's own
  // expectations run to their end.
  ADD_FAILURE() << "no HttpError for " << url;
  return HttpError("none", HttpFailure::Other);
}

TEST(HttpExchange, ReturnsTheBodyOfA2xxAnswerAndSendsTheGivenRequest) {
  RawHttpServer server(testing::http_response(200, "OK", "{\"data\": []}"));
  EXPECT_EQ(http::exchange({"GET", server.url("/v1/models"), {{"Authorization", "Bearer k"}}, {}}, "k", kShort),
            "{\"data\": []}");
  const std::string request = server.request();
  EXPECT_THAT(request, ::testing::StartsWith("GET /v1/models HTTP/1.1\r\n"));
  EXPECT_THAT(request, HasSubstr("\r\nAuthorization: Bearer k\r\n"));
}

TEST(HttpExchange, FailuresWithoutAnAnswerHaveTheirKind) {
  auto silent = RawHttpServer::silent();
  RawHttpServer hangs_up("");  // reads the request, closes without a word
  struct Case {
    std::string url;
    HttpFailure kind;
  };
  // Port 99999 lies above 65535, the largest TCP port, so it counts as a bad address and not as a
  // refused connection. Names under .invalid are reserved and never resolve.
  const Case cases[] = {
      {"http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/v1", HttpFailure::Refused},
      {"http://kestrova-test.invalid/v1", HttpFailure::UnknownHost},
      {silent.url("/v1/models"), HttpFailure::Timeout},
      {hangs_up.url("/v1/models"), HttpFailure::Dropped},
      {"ftp://127.0.0.1/v1", HttpFailure::BadAddress},
      {"http://127.0.0.1:99999/v1", HttpFailure::BadAddress},
      {"http://user:pw@127.0.0.1/v1", HttpFailure::BadAddress},
  };
  for (const auto& c : cases) {
    HttpError e = failure_of(c.url);
    EXPECT_EQ(e.kind(), c.kind) << c.url << ": " << e.what();
    // Status 0 means that no HTTP answer came.
    EXPECT_EQ(e.status(), 0) << c.url;
  }
}

TEST(HttpExchange, RefusedStatusKeepsTheBodyOnlyWhenAskedAndMasksIt) {
  // The answer echoes the key, which gives the masking something to replace.
  const std::string body = std::string(R"({"error": {"message": "bad key )") + kKey + R"("}})";
  RawHttpServer server(testing::http_response(401, "Unauthorized", body));
  HttpError skipped = failure_of(server.url("/v1/models"));
  EXPECT_EQ(skipped.kind(), HttpFailure::Status);
  EXPECT_EQ(skipped.status(), 401);
  EXPECT_EQ(skipped.body(), "");
  EXPECT_EQ(std::string(skipped.what()), "401 Client Error: Unauthorized for url: " + server.url("/v1/models"));

  RawHttpServer again(testing::http_response(401, "Unauthorized", body));
  HttpError kept = failure_of(again.url("/v1/models"), http::RefusedBody::Keep);
  EXPECT_EQ(kept.status(), 401);
  EXPECT_EQ(kept.body(), R"({"error": {"message": "bad key ***"}})");
  EXPECT_EQ(std::string(kept.what()), "401 Client Error: Unauthorized for url: " + again.url("/v1/models"));
}

class HttpExchangeTls : public ::testing::Test {
 protected:
  // The environment belongs to the whole process, so a variable left set would reach later tests.
  void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }
  testing::TestPki pki_;
};

TEST_F(HttpExchangeTls, CertificateAndHandshakeFailuresHaveTheirKind) {
  testing::TlsServer self_signed(pki_.self_signed_cert(), pki_.self_signed_key(), "{}");
  EXPECT_EQ(failure_of("https://127.0.0.1:" + std::to_string(self_signed.port())).kind(), HttpFailure::Certificate);

  ::setenv("SSL_CERT_FILE", pki_.ca_cert().c_str(), 1);
  testing::TlsServer localhost(pki_.localhost_cert(), pki_.localhost_key(), "{}");
  // The CA is trusted by now, so the host is what fails: the certificate is for localhost, the URL
  // says 127.0.0.1.
  EXPECT_EQ(failure_of("https://127.0.0.1:" + std::to_string(localhost.port())).kind(), HttpFailure::Certificate);

  // https to a service that speaks plain http.
  auto plain = RawHttpServer::silent();
  EXPECT_EQ(failure_of("https://127.0.0.1:" + std::to_string(plain.port())).kind(), HttpFailure::Tls);
}

TEST(HttpHelpers, ServiceUrlAndKeyMasking) {
  EXPECT_EQ(http::service_url("http://h/v1///", "/models"), "http://h/v1/models");
  EXPECT_EQ(http::service_url("http://h", "/models"), "http://h/models");
  // Raw and JSON-escaped occurrences alike; short keys are left alone.
  EXPECT_EQ(http::mask_key(R"(key "sk-a\"bcdefgh" or sk-a"bcdefgh)", "sk-a\"bcdefgh"), R"(key "***" or ***)");
  EXPECT_EQ(http::mask_key("abc", "abc"), "abc");
}

}  // namespace
}  // namespace kestrova::model
