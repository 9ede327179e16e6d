/*
 * Checks list_models from request to result: the GET it sends, the ids it picks out of the answer,
 * and the ModelListError that wraps a failed request or an unusable answer. Failure tests call
 * list_error, which returns the caught error so that both its message and the exception kept in
 * cause() can be examined. Faults in the arguments themselves surface as std::invalid_argument
 * instead and bypass that helper.
 */
#include "model/models.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "common/json_parse.h"
#include "test_servers.h"

namespace kestrova::model {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::RawHttpServer;
using ::testing::StartsWith;

constexpr const char* kKey = "sk-test-5ecret-K3y";
constexpr double kShort = 0.3;
using Ids = std::vector<std::string>;

// Expects list_models to fail with a ModelListError and returns it. Any other exception escapes to
// the calling test and fails it there.
ModelListError list_error(const std::string& base_url) {
  try {
    list_models(base_url, kKey, kShort);
  } catch (const ModelListError& e) {
    EXPECT_THAT(e.what(), Not(HasSubstr(kKey)));
    return e;
  }
  ADD_FAILURE() << "no ModelListError";
  // The placeholder holds a null cause, so a caller must not rethrow it.
  return ModelListError("none", nullptr);
}

// Seven entries yield three ids: the number 7, the object without an id and the bare string are
// skipped, and the second gpt-4o is dropped as a duplicate. The base URL ends in two slashes, yet
// the request path has single ones.
TEST(ListModels, SendsAGetWithTheKeyAndReturnsSortedIds) {
  RawHttpServer server(testing::http_response(
      200, "OK",
      R"({"object": "list", "data": [{"id": "gpt-4o"}, {"id": "gpt-4o-mini"}, {"id": "deepseek-chat"},)"
      R"( {"id": 7}, {"object": "model"}, "text", {"id": "gpt-4o"}]})"));
  EXPECT_EQ(list_models(server.url("/v1//"), kKey, kShort), (Ids{"deepseek-chat", "gpt-4o", "gpt-4o-mini"}));
  const std::string request = server.request();
  EXPECT_THAT(request, StartsWith("GET /v1/models HTTP/1.1\r\n"));
  EXPECT_THAT(request, HasSubstr(std::string("\r\nAuthorization: Bearer ") + kKey + "\r\n"));
}

TEST(ListModels, EmptyListIsNotAFailure) {
  RawHttpServer server(testing::http_response(200, "OK", R"({"object": "list", "data": []})"));
  EXPECT_EQ(list_models(server.url(), kKey, kShort), Ids{});
}

TEST(ListModels, RefusedStatusKeepsTheMaskedBodyInItsCause) {
  RawHttpServer server(testing::http_response(
      401, "Unauthorized", std::string(R"({"error": {"message": "Incorrect API key provided: )") + kKey + "\"}}"));
  ModelListError e = list_error(server.url());
  EXPECT_EQ(std::string(e.what()),
            "Model list request failed: 401 Client Error: Unauthorized for url: " + server.url("/v1/models"));
  // rethrow_exception cannot return normally, so no failure line is needed after it; a cause of
  // another type would escape and fail the test.
  try {
    std::rethrow_exception(e.cause());
  } catch (const HttpError& cause) {
    EXPECT_EQ(cause.kind(), HttpFailure::Status);
    EXPECT_EQ(cause.status(), 401);
    EXPECT_EQ(cause.body(), R"({"error": {"message": "Incorrect API key provided: ***"}})");
  }
}

TEST(ListModels, AnswersThatAreNotAModelList) {
  struct Case {
    std::string body;
    // Only the start is compared, because the parse failure's message goes on with details that
    // vary, such as the server's address.
    std::string message_start;
    std::function<void(std::exception_ptr)> check_cause;
  };
  // Text that is not JSON keeps the parser's exception as its cause, while valid JSON of the wrong
  // shape gets an AnswerShapeError.
  const auto parse_error = [](std::exception_ptr p) { EXPECT_THROW(std::rethrow_exception(p), json::ParseError); };
  const auto shape = [](std::exception_ptr p) { EXPECT_THROW(std::rethrow_exception(p), AnswerShapeError); };
  const Case cases[] = {
      {"<html>Not here</html>", "Model list request failed: the answer from ", parse_error},
      {R"({"object": "list"})", R"(Unexpected model list shape: {"object": "list"})", shape},
      {R"({"data": {"id": "m"}})", R"(Unexpected model list shape: {"data": {"id": "m"}})", shape},
      {R"([{"id": "m"}])", R"(Unexpected model list shape: [{"id": "m"}])", shape},
  };
  for (const auto& c : cases) {
    RawHttpServer server(testing::http_response(200, "OK", c.body));
    ModelListError e = list_error(server.url());
    EXPECT_THAT(e.what(), StartsWith(c.message_start)) << c.body;
    c.check_cause(e.cause());
  }
}

TEST(ListModels, SilentServiceTimesOut) {
  auto server = RawHttpServer::silent();
  ModelListError e = list_error(server.url());
  EXPECT_THAT(e.what(), HasSubstr("timed out"));
  EXPECT_THROW(std::rethrow_exception(e.cause()), HttpError);
}

TEST(ListModels, RequestFaultsAreRefusedBeforeSending) {
  EXPECT_THROW(list_models("api.example.com/v1", kKey, kShort), std::invalid_argument);
  // This URL is valid, so the key and then the timeout are the only things left to refuse. The
  // line break in the key would otherwise start a header of its own.
  auto server = RawHttpServer::silent();
  EXPECT_THROW(list_models(server.url(), "sk-a\r\nX-Injected: 1", kShort), std::invalid_argument);
  EXPECT_THROW(list_models(server.url(), kKey, 0.0), std::invalid_argument);
}

class ListModelsTls : public ::testing::Test {
 protected:
  void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }
  testing::TestPki pki_;
  // The ids are out of order here, so the expected a, b also shows the sorting.
  const std::string answer_ = R"({"data": [{"id": "b"}, {"id": "a"}]})";
};

TEST_F(ListModelsTls, TrustedCertificateServesAndSelfSignedIsRefused) {
  testing::TlsServer self_signed(pki_.self_signed_cert(), pki_.self_signed_key(), answer_);
  ModelListError e = list_error("https://127.0.0.1:" + std::to_string(self_signed.port()) + "/v1");
  EXPECT_THAT(e.what(), StartsWith("Model list request failed: certificate verification failed for 127.0.0.1"));

  ::setenv("SSL_CERT_FILE", pki_.ca_cert().c_str(), 1);
  // Same CA and a URL that says localhost, the name the certificate is for, so both trust and host
  // name hold.
  testing::TlsServer trusted(pki_.localhost_cert(), pki_.localhost_key(), answer_);
  EXPECT_EQ(list_models("https://localhost:" + std::to_string(trusted.port()) + "/v1", kKey, kShort), (Ids{"a", "b"}));
}

}  // namespace
}  // namespace kestrova::model
