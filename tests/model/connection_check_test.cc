#include "model/connection_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <list>
#include <memory>

#include "i18n/language.h"
#include "test_servers.h"

namespace kestrova::model {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::RawHttpServer;
using ::testing::StartsWith;
using Lines = std::vector<std::string>;

constexpr const char* kKey = "sk-test-5ecret-K3y";
constexpr double kShort = 0.3;

const std::string kVersionPath = "请检查 Base URL：可能缺少版本路径（例如 /v1）";
const std::string kNothingAnswers = "请检查 Base URL：这个地址上没有服务在回答（主机名、端口，以及服务是否已启动）";
const std::string kKeyRefused = "请检查 API 密钥：是否完整、是否属于这个服务、是否仍然有效";

// Servers that live as long as the test.
class Servers {
 public:
  std::string replying(const std::string& reply) {
    return servers_.emplace_back(std::make_unique<RawHttpServer>(reply))->url();
  }
  std::string silent() {
    return servers_.emplace_back(std::make_unique<RawHttpServer>("", RawHttpServer::Mode::Silent))->url();
  }

 private:
  std::list<std::unique_ptr<RawHttpServer>> servers_;
};

void expect_key_nowhere(const ConnectionReport& report) {
  for (const auto& line : report.lines) EXPECT_THAT(line, Not(HasSubstr(kKey)));
}

TEST(CheckModelList, ServiceAnswers) {
  Servers s;
  const std::string list = testing::http_response(200, "OK", R"({"data": [{"id": "gpt-4o-mini"}, {"id": "gpt-4o"}]})");
  struct Case {
    std::string base_url;
    std::string model;
    Lines lines;
  };
  const Case cases[] = {
      {s.replying(list), "gpt-4o-mini", {"✅ 连接成功，服务提供 2 个模型"}},
      {s.replying(list), "", {"✅ 连接成功，服务提供 2 个模型"}},
      {s.replying(list),
       "gpt-4o-mimi",
       {"✅ 连接成功，服务提供 2 个模型", "模型“gpt-4o-mimi”不在服务的模型列表中，请从列表中选择"}},
      {s.replying(testing::http_response(200, "OK", R"({"data": []})")),
       "gpt-4o-mini",
       {"✅ 连接成功，服务提供 0 个模型", "服务没有列出模型：请手动填写模型名称，再用“发一条测试消息”检查"}},
  };
  for (const auto& c : cases) {
    ConnectionReport report = check_model_list(c.base_url, kKey, c.model, kShort);
    EXPECT_TRUE(report.ok) << c.model;
    EXPECT_EQ(report.lines, c.lines) << c.model;
  }
  ConnectionReport report = check_model_list(s.replying(list), kKey, "", kShort);
  EXPECT_EQ(report.models, (Lines{"gpt-4o", "gpt-4o-mini"}));
}

TEST(CheckModelList, FailuresSayWhatFailedAndWhatToCheck) {
  Servers s;
  const std::string key_echo = std::string(R"({"error": {"message": "Incorrect API key provided: )") + kKey + "\"}}";
  struct Case {
    std::string base_url;
    Lines lines;
  };
  const Case cases[] = {
      {s.replying(testing::http_response(401, "Unauthorized", key_echo)),
       {"❌ 服务拒绝了 API 密钥（401）", kKeyRefused, "服务的说明：Incorrect API key provided: ***"}},
      {s.replying(testing::http_response(403, "Forbidden", "forbidden")),
       {"❌ 服务拒绝了 API 密钥（403）", kKeyRefused}},
      {s.replying(testing::http_response(404, "Not Found", "404 page not found", "text/plain")),
       {"❌ 服务回答 404：找不到这个地址", kVersionPath}},
      {s.replying(testing::http_response(200, "OK", "<!doctype html><title>Console</title>", "text/html")),
       {"❌ 服务的回答不是 JSON", kVersionPath}},
      {s.replying(testing::http_response(500, "Internal Server Error", R"({"error": "model runner crashed"})")),
       {"❌ 服务出错（500）", "这是服务一方的问题，请稍后再试", "服务的说明：model runner crashed"}},
      {s.replying(testing::http_response(200, "OK", R"({"object": "list"})")),
       {"❌ 服务的回答不是预期的格式", "请检查 Base URL 是否指向兼容 OpenAI 的服务（通常以 /v1 结尾）"}},
      {s.silent(), {"❌ 等待服务回答超时", kNothingAnswers}},
      {"http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/v1", {"❌ 连接被拒绝", kNothingAnswers}},
      {"http://kestrova-test.invalid/v1", {"❌ 找不到这个主机名", kNothingAnswers}},
      {"api.example.com/v1",
       {"❌ Base URL 缺少 http:// 或 https://",
        "请检查 Base URL：应以 http:// 或 https:// 开头，例如 https://api.example.com/v1"}},
  };
  for (const auto& c : cases) {
    ConnectionReport report = check_model_list(c.base_url, kKey, "gpt-4o-mini", kShort);
    EXPECT_FALSE(report.ok) << c.base_url;
    EXPECT_EQ(report.lines, c.lines) << c.base_url;
    EXPECT_TRUE(report.models.empty());
    expect_key_nowhere(report);
  }
}

TEST(CheckModelList, ServiceTextStaysOneBoundedLineOfPlainText) {
  Servers s;
  ConnectionReport report = check_model_list(
      s.replying(testing::http_response(
          401, "Unauthorized", R"({"error": {"message": "<b>bad</b>\nkey\r\n\t)" + std::string(400, 'x') + "\"}}")),
      kKey, "", kShort);
  ASSERT_EQ(report.lines.size(), 3u);
  EXPECT_EQ(report.lines[2], "服务的说明：<b>bad</b> key   " + std::string(300 - 17, 'x') + "…");
}

TEST(CheckModelList, KeyWithALineBreakIsRefusedBeforeSending) {
  Servers s;
  ConnectionReport report = check_model_list(s.silent(), "sk-abc\n", "", kShort);
  EXPECT_THAT(report.lines, ElementsAre("❌ API 密钥中有换行或其他控制字符", "请检查 API 密钥：重新粘贴，不要带上换行"));
}

TEST(CheckChat, AnswersAndFailuresOfTheTestMessage) {
  Servers s;
  struct Case {
    std::string base_url;
    bool ok;
    Lines lines;
  };
  const Case cases[] = {
      {s.replying(testing::http_response(200, "OK", testing::chat_answer(R"("pong")"))),
       true,
       {"✅ 连接成功，模型“gpt-4o-mini”回答了测试消息"}},
      {s.replying(testing::http_response(200, "OK", R"({"error": {"message": "The model does not exist"}})")),
       false,
       {"❌ 服务的回答不是预期的格式", "请检查 Base URL 是否指向兼容 OpenAI 的服务（通常以 /v1 结尾）",
        "服务的说明：The model does not exist"}},
      {s.replying(testing::http_response(404, "Not Found", "{}")),
       false,
       {"❌ 服务回答 404：找不到这个地址", kVersionPath + "，也请检查模型名称是否正确"}},
      {s.replying(testing::http_response(400, "Bad Request", "{}")),
       false,
       {"❌ 服务不接受这个请求（400）", "请检查模型名称是否正确"}},
      // The body of a refused chat answer is not read, so no service text here.
      {s.replying(testing::http_response(401, "Unauthorized", R"({"error": {"message": "no"}})")),
       false,
       {"❌ 服务拒绝了 API 密钥（401）", kKeyRefused}},
      {s.silent(), false, {"❌ 等待服务回答超时", kNothingAnswers}},
  };
  for (const auto& c : cases) {
    ConnectionReport report = check_chat(c.base_url, kKey, "gpt-4o-mini", kShort);
    EXPECT_EQ(report.ok, c.ok) << c.base_url;
    EXPECT_EQ(report.lines, c.lines) << c.base_url;
  }
}

TEST(CheckChat, SendsOneShortUserMessageToTheModel) {
  RawHttpServer server(testing::http_response(200, "OK", testing::chat_answer(R"("pong")")));
  EXPECT_TRUE(check_chat(server.url(), kKey, "llama3", kShort).ok);
  const std::string request = server.request();
  EXPECT_THAT(request, StartsWith("POST /v1/chat/completions "));
  EXPECT_THAT(request,
              ::testing::EndsWith(R"({"model": "llama3", "messages": [{"role": "user", "content": "ping"}]})"));
}

TEST(FailureLines, OtherExceptionsAreRethrown) {
  EXPECT_THROW(failure_lines(std::make_exception_ptr(std::runtime_error("x")), ConnectionProbe::Chat, kKey),
               std::runtime_error);
}

class CheckTls : public ::testing::Test {
 protected:
  testing::TestPki pki_;
};

TEST_F(CheckTls, SelfSignedCertificateIsNotTrusted) {
  testing::TlsServer server(pki_.self_signed_cert(), pki_.self_signed_key(), R"({"data": []})");
  ConnectionReport report =
      check_model_list("https://127.0.0.1:" + std::to_string(server.port()) + "/v1", kKey, "", kShort);
  EXPECT_FALSE(report.ok);
  ASSERT_EQ(report.lines.size(), 2u);
  EXPECT_THAT(report.lines[0], StartsWith("❌ 服务的证书不受信任（certificate verification failed for 127.0.0.1"));
  EXPECT_EQ(report.lines[1], "请检查 Base URL 的主机名；若服务使用自签名证书，需先让系统信任它");
}

bool has_chinese(const std::string& text) {
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // U+3000 .. U+9FFF and the full-width forms start with E3..E9 or EF BC..BF.
    if ((c >= 0xE3 && c <= 0xE9) || (c == 0xEF && static_cast<unsigned char>(text[i + 1]) >= 0xBC)) return true;
  }
  return false;
}

// The lines are worded in the interface language when the check ends.
class CheckInEnglish : public ::testing::Test {
 protected:
  void SetUp() override { i18n::set_language(i18n::Language::En); }
  void TearDown() override { i18n::set_language(i18n::kDefaultLanguage); }
};

const std::string kVersionPathEn = "Check the Base URL: it may lack its version path (such as /v1)";
const std::string kNothingAnswersEn =
    "Check the Base URL: no service answers at this address (check the host name, the port, and that the service is "
    "running)";
const std::string kKeyRefusedEn = "Check the API key: that it is complete, belongs to this service and is still valid";

TEST_F(CheckInEnglish, EveryFindingReadsInEnglish) {
  Servers s;
  const std::string list = testing::http_response(200, "OK", R"({"data": [{"id": "gpt-4o-mini"}, {"id": "gpt-4o"}]})");
  const std::string key_echo = std::string(R"({"error": {"message": "Incorrect API key provided: )") + kKey + "\"}}";
  struct Case {
    const char* what;
    ConnectionProbe probe;
    std::string base_url;
    std::string model;
    bool ok;
    Lines lines;
  };
  const Case cases[] = {
      {"listed",
       ConnectionProbe::ModelList,
       s.replying(list),
       "gpt-4o",
       true,
       {"✅ Connected: the service offers 2 models"}},
      {"one listed",
       ConnectionProbe::ModelList,
       s.replying(testing::http_response(200, "OK", R"({"data": [{"id": "m"}]})")),
       "m",
       true,
       {"✅ Connected: the service offers 1 model"}},
      {"misspelt",
       ConnectionProbe::ModelList,
       s.replying(list),
       "gpt-4o-mimi",
       true,
       {"✅ Connected: the service offers 2 models",
        "The model “gpt-4o-mimi” is not among the service's models: pick one from the list"}},
      {"none listed",
       ConnectionProbe::ModelList,
       s.replying(testing::http_response(200, "OK", R"({"data": []})")),
       "m",
       true,
       {"✅ Connected: the service offers 0 models",
        "The service lists no models: enter the model name yourself, then check it with “Send a test message”"}},
      {"key refused",
       ConnectionProbe::ModelList,
       s.replying(testing::http_response(401, "Unauthorized", key_echo)),
       "m",
       false,
       {"❌ The service refused the API key (401)", kKeyRefusedEn, "The service says: Incorrect API key provided: ***"}},
      {"no such list",
       ConnectionProbe::ModelList,
       s.replying(testing::http_response(404, "Not Found", "404 page not found", "text/plain")),
       "m",
       false,
       {"❌ The service answered 404: there is nothing at this address", kVersionPathEn}},
      {"an HTML page",
       ConnectionProbe::ModelList,
       s.replying(testing::http_response(200, "OK", "<!doctype html><title>Console</title>", "text/html")),
       "m",
       false,
       {"❌ The service's answer is not JSON", kVersionPathEn}},
      {"quota",
       ConnectionProbe::ModelList,
       s.replying(testing::http_response(429, "Too Many Requests", "{}")),
       "m",
       false,
       {"❌ The service answered 429: too many requests, or the quota is used up",
        "Try again later, or check this account's quota"}},
      {"service fault",
       ConnectionProbe::ModelList,
       s.replying(testing::http_response(500, "Internal Server Error", R"({"error": "model runner crashed"})")),
       "m",
       false,
       {"❌ The service failed (500)", "The fault is on the service's side: try again later",
        "The service says: model runner crashed"}},
      {"redirect",
       ConnectionProbe::ModelList,
       s.replying(testing::http_response(301, "Moved Permanently", "", "text/plain")),
       "m",
       false,
       {"❌ The service redirects to another address (301)",
        "Check the Base URL: it may need https://, or the address has changed"}},
      {"other status",
       ConnectionProbe::ModelList,
       s.replying(testing::http_response(418, "I'm a teapot", "{}")),
       "m",
       false,
       {"❌ The service answered with error status 418", "Check the Base URL and the API key"}},
      {"shape",
       ConnectionProbe::ModelList,
       s.replying(testing::http_response(200, "OK", R"({"object": "list"})")),
       "m",
       false,
       {"❌ The service's answer is not in the expected form",
        "Check that the Base URL points to an OpenAI-compatible service (it usually ends in /v1)"}},
      {"silent",
       ConnectionProbe::ModelList,
       s.silent(),
       "m",
       false,
       {"❌ The service did not answer in time", kNothingAnswersEn}},
      {"refused",
       ConnectionProbe::ModelList,
       "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/v1",
       "m",
       false,
       {"❌ The connection was refused", kNothingAnswersEn}},
      {"unknown host",
       ConnectionProbe::ModelList,
       "http://kestrova-test.invalid/v1",
       "m",
       false,
       {"❌ The host name is unknown", kNothingAnswersEn}},
      {"no scheme",
       ConnectionProbe::ModelList,
       "api.example.com/v1",
       "m",
       false,
       {"❌ The Base URL lacks http:// or https://",
        "Check the Base URL: it should start with http:// or https://, for example https://api.example.com/v1"}},
      {"chat answered",
       ConnectionProbe::Chat,
       s.replying(testing::http_response(200, "OK", testing::chat_answer(R"("pong")"))),
       "gpt-4o-mini",
       true,
       {"✅ Connected: the model “gpt-4o-mini” answered the test message"}},
      {"chat 404",
       ConnectionProbe::Chat,
       s.replying(testing::http_response(404, "Not Found", "{}")),
       "m",
       false,
       {"❌ The service answered 404: there is nothing at this address",
        "Check the Base URL: it may lack its version path (such as /v1); check the model name as well"}},
      {"chat 400",
       ConnectionProbe::Chat,
       s.replying(testing::http_response(400, "Bad Request", "{}")),
       "m",
       false,
       {"❌ The service did not accept the request (400)", "Check that the model name is right"}},
      {"chat without choices",
       ConnectionProbe::Chat,
       s.replying(testing::http_response(200, "OK", R"({"error": {"message": "The model does not exist"}})")),
       "m",
       false,
       {"❌ The service's answer is not in the expected form",
        "Check that the Base URL points to an OpenAI-compatible service (it usually ends in /v1)",
        "The service says: The model does not exist"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ConnectionReport report = c.probe == ConnectionProbe::Chat
                                        ? check_chat(c.base_url, kKey, c.model, kShort)
                                        : check_model_list(c.base_url, kKey, c.model, kShort);
    EXPECT_EQ(report.ok, c.ok);
    EXPECT_EQ(report.lines, c.lines);
    expect_key_nowhere(report);
  }
  EXPECT_THAT(check_chat(s.silent(), "sk-abc\n", "m", kShort).lines,
              ElementsAre("❌ The API key holds a line break or another control character",
                          "Check the API key: paste it again, without the line break"));
}

TEST_F(CheckInEnglish, AnUntrustedCertificateIsNamedWithTheHttpLayersOwnWords) {
  testing::TestPki pki;
  testing::TlsServer server(pki.self_signed_cert(), pki.self_signed_key(), R"({"data": []})");
  ConnectionReport report =
      check_model_list("https://127.0.0.1:" + std::to_string(server.port()) + "/v1", kKey, "", kShort);
  ASSERT_EQ(report.lines.size(), 2u);
  EXPECT_THAT(report.lines[0],
              StartsWith("❌ The service's certificate is not trusted (certificate verification failed for 127.0.0.1"));
  EXPECT_EQ(report.lines[1],
            "Check the host name in the Base URL; if the service uses a self-signed certificate, make the system trust "
            "it first");
  for (const std::string& line : report.lines) EXPECT_FALSE(has_chinese(line)) << line;
}

}  // namespace
}  // namespace kestrova::model
