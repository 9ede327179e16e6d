#include "model/chat.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <future>
#include <stop_token>
#include <thread>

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

json::Array user_message(const std::string& text) { return {json::Object{{"role", "user"}, {"content", text}}}; }

json::Value call(const std::string& base_url, const std::string& key = kKey, double timeout = kShort) {
  return chat(base_url, key, "gpt-4o-mini", user_message("hi"), timeout);
}

// Runs f, which must fail with LLMError; checks that the key is nowhere in
// the message and returns the error.
LLMError llm_error(const std::function<void()>& f) {
  try {
    f();
  } catch (const LLMError& e) {
    EXPECT_THAT(e.what(), Not(HasSubstr(kKey)));
    return e;
  }
  ADD_FAILURE() << "no LLMError";
  return LLMError("none");
}

// Header block of a raw request: everything before the blank line.
std::string head_of(const std::string& request) { return request.substr(0, request.find("\r\n\r\n") + 2); }
std::string body_of(const std::string& request) { return request.substr(request.find("\r\n\r\n") + 4); }

TEST(ChatRequest, SendsOnePostWithExactHeadersAndAsciiBody) {
  RawHttpServer server(testing::http_response(200, "OK", testing::chat_answer(R"("答案")")));
  json::Array messages{json::Object{{"role", "system"}, {"content", "be brief"}},
                       json::Object{{"content", "你好 \"q\"\n😀"}, {"role", "user"}}};
  json::Value answer = chat(server.url("/v1"), kKey, "gpt-4o-mini", messages, kShort);
  EXPECT_EQ(answer, json::Value("答案"));

  const std::string request = server.request();
  const std::string head = head_of(request);
  EXPECT_THAT(head, StartsWith("POST /v1/chat/completions HTTP/1.1\r\n"));
  EXPECT_THAT(head, HasSubstr("\r\nContent-Type: application/json\r\n"));
  EXPECT_THAT(head, HasSubstr(std::string("\r\nAuthorization: Bearer ") + kKey + "\r\n"));
  EXPECT_THAT(head, HasSubstr("\r\nConnection: close\r\n"));
  const std::string body = body_of(request);
  EXPECT_EQ(body, R"({"model": "gpt-4o-mini", "messages": [{"role": "system", "content": "be brief"}, )"
                  R"({"content": "\u4f60\u597d \"q\"\n\ud83d\ude00", "role": "user"}]})");
  EXPECT_THAT(head, HasSubstr("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"));
  // The key goes in the Authorization header and nowhere else.
  EXPECT_EQ(request.find(kKey), request.rfind(kKey));
}

TEST(ChatRequest, EmptyKeyIsSentAsBareBearer) {
  RawHttpServer server(testing::http_response(200, "OK", testing::chat_answer(R"("ok")")));
  call(server.url(), "");
  EXPECT_THAT(head_of(server.request()), HasSubstr("\r\nAuthorization: Bearer \r\n"));
}

TEST(ChatRequest, RequestPathFromBaseUrl) {
  struct Case {
    std::string scheme_and_path;  // what follows "127.0.0.1:<port>", with the scheme in front
    std::string request_line;
  };
  const Case cases[] = {
      {"/v1", "POST /v1/chat/completions HTTP/1.1"},
      {"/v1/", "POST /v1/chat/completions HTTP/1.1"},
      {"/v1///", "POST /v1/chat/completions HTTP/1.1"},
      {"", "POST /chat/completions HTTP/1.1"},
      {"/", "POST /chat/completions HTTP/1.1"},
      {"/v1/chat/completions", "POST /v1/chat/completions/chat/completions HTTP/1.1"},
      {"/api/v1?x=1", "POST /api/v1?x=1/chat/completions HTTP/1.1"},
  };
  for (const auto& c : cases) {
    RawHttpServer server(testing::http_response(200, "OK", testing::chat_answer(R"("ok")")));
    call(server.url(c.scheme_and_path));
    EXPECT_THAT(server.request(), StartsWith(c.request_line + "\r\n")) << c.scheme_and_path;
  }
  RawHttpServer upper(testing::http_response(200, "OK", testing::chat_answer(R"("ok")")));
  call("HTTP://127.0.0.1:" + std::to_string(upper.port()) + "/v1");
  EXPECT_THAT(upper.request(), StartsWith("POST /v1/chat/completions HTTP/1.1\r\n"));
}

TEST(ChatAnswer, ReturnsFirstChoiceContentUnchanged) {
  struct Case {
    std::string body;
    json::Value expected;
  };
  const Case cases[] = {
      {testing::chat_answer(R"("")"), json::Value("")},
      {testing::chat_answer("null"), json::Value()},
      {testing::chat_answer("42"), json::Value(42)},
      {testing::chat_answer(R"({"a": [1]})"), json::Value(json::Object{{"a", json::Array{1}}})},
      {R"({"choices": [{"message": {"content": "first"}}, {"message": {"content": "second"}}]})", json::Value("first")},
  };
  for (const auto& c : cases) {
    RawHttpServer server(testing::http_response(200, "OK", c.body));
    EXPECT_EQ(call(server.url()), c.expected) << c.body;
  }
}

TEST(ChatAnswer, BodyIsUtf8WhateverTheDeclaredCharset) {
  RawHttpServer server(
      testing::http_response(200, "OK", testing::chat_answer(R"("é 假设")"), "application/json; charset=iso-8859-1"));
  EXPECT_EQ(call(server.url()), json::Value("é 假设"));
}

TEST(ChatAnswer, SlowButWithinTimeoutSucceeds) {
  // A wait shorter than a sub-second time-out is not cut short.
  RawHttpServer server(testing::http_response(200, "OK", testing::chat_answer(R"("late")")), RawHttpServer::Mode::Reply,
                       0.05);
  EXPECT_EQ(call(server.url(), kKey, 0.5), json::Value("late"));
}

TEST(ChatFailure, RefusedStatusNamesCodeAndReasonButNotBody) {
  struct Case {
    int status;
    std::string reason;
    std::string description;
  };
  const Case cases[] = {
      {401, "Unauthorized", "401 Client Error: Unauthorized"},
      {429, "Too Many Requests", "429 Client Error: Too Many Requests"},
      {500, "Internal Server Error", "500 Server Error: Internal Server Error"},
      {301, "Moved Permanently", "301 Redirection: Moved Permanently"},
  };
  for (const auto& c : cases) {
    // Services echo the key in error bodies; the body is not shown.
    const std::string body = std::string(R"({"error": {"message": "BODY-MARKER key )") + kKey + R"("}})";
    RawHttpServer server(testing::http_response(c.status, c.reason, body));
    LLMError e = llm_error([&] { call(server.url()); });
    EXPECT_EQ(std::string(e.what()),
              "LLM call failed: " + c.description + " for url: " + server.url("/v1/chat/completions"));
    ASSERT_TRUE(e.cause());
    try {
      std::rethrow_exception(e.cause());
    } catch (const HttpError& cause) {
      EXPECT_EQ(cause.status(), c.status);
    }
  }
}

TEST(ChatFailure, BodyThatIsNotUtf8OrNotJson) {
  struct Case {
    std::string body;
    std::string expected_part;
    bool utf8_cause;
  };
  const Case cases[] = {
      {"<html>bad gateway</html>", "is not JSON", false},
      {"\xEF\xBB\xBF" + testing::chat_answer(R"("ok")"), "is not JSON", false},
      {"", "is not JSON", false},
      {testing::chat_answer("\"caf\xE9\""), "is not valid UTF-8", true},
  };
  for (const auto& c : cases) {
    RawHttpServer server(testing::http_response(200, "OK", c.body));
    LLMError e = llm_error([&] { call(server.url()); });
    EXPECT_THAT(e.what(), StartsWith("LLM call failed: "));
    EXPECT_THAT(e.what(), HasSubstr(c.expected_part));
    ASSERT_TRUE(e.cause());
    if (c.utf8_cause)
      EXPECT_THROW(std::rethrow_exception(e.cause()), json::Utf8Error);
    else
      EXPECT_THROW(std::rethrow_exception(e.cause()), json::ParseError);
  }
}

TEST(ChatFailure, UnexpectedShapeShowsTheDocument) {
  struct Case {
    std::string body;
    std::string shown;
  };
  const Case cases[] = {
      {R"({"error":{"message":"quota","code":429}})", R"({"error": {"message": "quota", "code": 429}})"},
      {R"({"choices":[]})", R"({"choices": []})"},
      {R"({"choices":{"message":{"content":"x"}}})", R"({"choices": {"message": {"content": "x"}}})"},
      {R"({"choices":[{"text":"x"}]})", R"({"choices": [{"text": "x"}]})"},
      {R"({"choices":[{"message":"x"}]})", R"({"choices": [{"message": "x"}]})"},
      {R"({"choices":[{"message":{"role":"assistant"}}]})", R"({"choices": [{"message": {"role": "assistant"}}]})"},
      {R"(["choices"])", R"(["choices"])"},
      {R"("text")", R"("text")"},
  };
  for (const auto& c : cases) {
    RawHttpServer server(testing::http_response(200, "OK", c.body));
    LLMError e = llm_error([&] { call(server.url()); });
    EXPECT_EQ(std::string(e.what()), "Unexpected LLM response shape: " + c.shown);
    ASSERT_TRUE(e.cause());
    EXPECT_THROW(std::rethrow_exception(e.cause()), std::out_of_range);
  }
}

TEST(ChatFailure, KeyEchoedInAnAnswerIsMasked) {
  RawHttpServer server(testing::http_response(200, "OK", std::string(R"({"error": "bad key )") + kKey + "\"}"));
  LLMError e = llm_error([&] { call(server.url()); });
  EXPECT_EQ(std::string(e.what()), R"(Unexpected LLM response shape: {"error": "bad key ***"})");
}

TEST(ChatFailure, MaskingNeverTouchesTheFixedTextsOrShortKeys) {
  // A key that happens to occur in the fixed prefix, or is too short to be a
  // real secret, leaves the message as it is.
  RawHttpServer server(testing::http_response(200, "OK", R"({"a": "LLM shape"})"));
  for (const char* key : {"LLM", "a", "shape"}) {
    LLMError e = llm_error([&] { call(server.url(), key); });
    EXPECT_EQ(std::string(e.what()), R"(Unexpected LLM response shape: {"a": "LLM shape"})") << key;
  }
}

TEST(ChatFailure, SilentServiceTimesOut) {
  auto server = RawHttpServer::silent();
  LLMError e = llm_error([&] { call(server.url(), kKey, kShort); });
  EXPECT_THAT(e.what(), StartsWith("LLM call failed: "));
  EXPECT_THAT(e.what(), HasSubstr("timed out"));
  EXPECT_THAT(server.request(), StartsWith("POST /v1/chat/completions "));
}

// A stop ends a call that waits on a silent service, long before its time-out,
// and a call asked to stop before it starts never connects.
TEST(ChatFailure, StopEndsTheWait) {
  auto server = RawHttpServer::silent();
  std::stop_source stop;
  auto call_done = std::async(std::launch::async, [&] {
    return llm_error([&] { chat(server.url(), kKey, "m", user_message("q"), 600.0, stop.get_token()); });
  });
  // The request has arrived: the call now waits for an answer.
  while (server.request().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  stop.request_stop();
  ASSERT_EQ(call_done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_THAT(call_done.get().what(), StartsWith("LLM call failed: "));

  auto untouched = RawHttpServer::silent();
  LLMError e = llm_error([&] { chat(untouched.url(), kKey, "m", user_message("q"), kShort, stop.get_token()); });
  EXPECT_THAT(e.what(), HasSubstr("cancelled"));
  EXPECT_EQ(untouched.request(), "");
}

TEST(ChatFailure, RefusedConnection) {
  LLMError e = llm_error([&] { call("http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/v1"); });
  EXPECT_THAT(e.what(), StartsWith("LLM call failed: could not connect to 127.0.0.1:"));
}

TEST(ChatUrl, UrlFaults) {
  // No scheme: the caller's fault, raised before anything is sent.
  for (const char* base : {"127.0.0.1:8080/v1", "api.example.com/v1", "", "/v1"}) {
    EXPECT_THROW(call(base), std::invalid_argument) << base;
  }
  // Everything past the scheme: failures of the exchange.
  const int port = testing::closed_port();
  for (std::string base : {"ftp://127.0.0.1/v1", " http://127.0.0.1/v1", "http:///v1", "http://127.0.0.1:99999/v1",
                           "http://127.0.0.1:x/v1", "http://[::1/v1"}) {
    LLMError e = llm_error([&] { call(base); });
    EXPECT_THAT(e.what(), StartsWith("LLM call failed: ")) << base;
  }
  // Credentials in the URL are not echoed.
  LLMError e = llm_error([&] { call("http://user:pa55word@127.0.0.1:" + std::to_string(port) + "/v1"); });
  EXPECT_THAT(e.what(), Not(HasSubstr("pa55word")));
}

TEST(ChatUrl, BadArgumentsAreRefusedBeforeSending) {
  auto server = RawHttpServer::silent();
  EXPECT_THROW(chat(server.url(), "sk-a\r\nX-Injected: 1", "m", user_message("q"), kShort), std::invalid_argument);
  try {
    chat(server.url(), "sk-secret\nmore", "m", user_message("q"), kShort);
  } catch (const std::invalid_argument& e) {
    EXPECT_THAT(e.what(), Not(HasSubstr("sk-secret")));
  }
  // A time-out shorter than the client's millisecond would be no wait at all.
  for (double timeout : {0.0, -0.0, -1.0, 0.0009, 1e-300, std::nan(""), HUGE_VAL})
    EXPECT_THROW(chat(server.url(), kKey, "m", user_message("q"), timeout), std::invalid_argument) << timeout;
  auto waiting = RawHttpServer::silent();
  EXPECT_THAT(llm_error([&] { call(waiting.url(), kKey, 0.001); }).what(), HasSubstr("timed out"));
  EXPECT_THROW(chat(server.url(), kKey, "m", user_message("q\xff"), kShort), std::invalid_argument);
}

// https against servers with certificates made here. SSL_CERT_FILE replaces
// the system's trust store with the test CA for the trusted cases, which shows
// that the client consults the default trust store at all.
class ChatTls : public ::testing::Test {
 protected:
  void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }
  testing::TestPki pki_;
  const std::string answer_ = testing::chat_answer(R"("secure")");
};

TEST_F(ChatTls, SelfSignedCertificateIsRefused) {
  testing::TlsServer server(pki_.self_signed_cert(), pki_.self_signed_key(), answer_);
  LLMError e = llm_error([&] { call("https://127.0.0.1:" + std::to_string(server.port()) + "/v1"); });
  EXPECT_THAT(e.what(), StartsWith("LLM call failed: certificate verification failed for 127.0.0.1"));
}

TEST_F(ChatTls, CertificateFromTrustedAuthorityIsAccepted) {
  ::setenv("SSL_CERT_FILE", pki_.ca_cert().c_str(), 1);
  testing::TlsServer server(pki_.localhost_cert(), pki_.localhost_key(), answer_);
  EXPECT_EQ(call("https://localhost:" + std::to_string(server.port()) + "/v1"), json::Value("secure"));
}

TEST_F(ChatTls, HostNameMismatchIsRefused) {
  ::setenv("SSL_CERT_FILE", pki_.ca_cert().c_str(), 1);
  testing::TlsServer server(pki_.localhost_cert(), pki_.localhost_key(), answer_);
  LLMError e = llm_error([&] { call("https://127.0.0.1:" + std::to_string(server.port()) + "/v1"); });
  EXPECT_THAT(e.what(), StartsWith("LLM call failed: certificate of 127.0.0.1 does not match the host name"));
}

TEST_F(ChatTls, PeerClosingWhileRequestIsSentDoesNotEndTheProcess) {
  // A large request over TLS to a peer that closes after the handshake: the
  // write fails with EPIPE, which must not end the process by SIGPIPE.
  ::setenv("SSL_CERT_FILE", pki_.ca_cert().c_str(), 1);
  testing::TlsResetServer server(pki_.localhost_cert(), pki_.localhost_key());
  const std::string big(4 << 20, 'x');
  for (int i = 0; i < 3; ++i) {
    LLMError e = llm_error(
        [&] { chat("https://localhost:" + std::to_string(server.port()), kKey, "m", user_message(big), kShort); });
    EXPECT_THAT(e.what(), StartsWith("LLM call failed: "));
  }
}

// The record of an exchange: what was sent and what came back, on every path.
TEST(ChatRecord, KeepsTheExchangeAsItWent) {
  const std::string answer =
      R"({"id": "x", "model": "gpt-4o-mini-2024", "system_fingerprint": "fp_1",)"
      R"( "choices": [{"message": {"content": "答"}}], "usage": {"prompt_tokens": 12, "completion_tokens": 3, "total_tokens": 15}})";
  RawHttpServer server(testing::http_response(200, "OK", answer));
  const ChatRecord r = chat_exchange(server.url("/v1"), kKey, "gpt-4o-mini", user_message("你好"), kShort);
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(r.url, server.url("/v1") + "/chat/completions");
  EXPECT_EQ(r.request_body, body_of(server.request())) << "the body exactly as sent";
  EXPECT_THAT(r.request_body, Not(HasSubstr(kKey)));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.response_body, answer);
  EXPECT_EQ(r.content, json::Value("答"));
  EXPECT_EQ(r.usage, (TokenUsage{12, 3, 15}));
  EXPECT_EQ(r.system_fingerprint, "fp_1");
  EXPECT_EQ(r.answered_model, "gpt-4o-mini-2024");
  EXPECT_EQ(failure_kind(r), "");

  // Usage that is partly missing or of another type, and no fingerprint.
  RawHttpServer sparse(testing::http_response(
      200, "OK",
      R"({"choices": [{"message": {"content": "a"}}], "usage": {"prompt_tokens": 4, "total_tokens": "5"}})"));
  const ChatRecord s = chat_exchange(sparse.url("/v1"), kKey, "m", user_message("q"), kShort);
  EXPECT_EQ(s.usage, (TokenUsage{4, std::nullopt, std::nullopt}));
  EXPECT_EQ(s.system_fingerprint, std::nullopt);
  EXPECT_EQ(s.answered_model, std::nullopt);
}

TEST(ChatRecord, FailuresAreRecordedWithTheMessagesChatThrows) {
  struct Case {
    std::string reply;
    ChatFailure failure;
    std::string_view kind;
    int status;
    bool body_kept;
  };
  const Case cases[] = {
      {testing::http_response(429, "Too Many Requests", R"({"error": "slow down"})"), ChatFailure::Http, "status", 429,
       false},
      {testing::http_response(200, "OK", "\xff\xfe"), ChatFailure::NotUtf8, "not_utf8", 200, true},
      {testing::http_response(200, "OK", "<html>"), ChatFailure::NotJson, "not_json", 200, true},
      {testing::http_response(200, "OK", R"({"usage": {"prompt_tokens": 7}, "choices": []})"), ChatFailure::Shape,
       "shape", 200, true},
  };
  for (const Case& c : cases) {
    RawHttpServer server(c.reply);
    const ChatRecord r = chat_exchange(server.url("/v1"), kKey, "m", user_message("q"), kShort);
    EXPECT_EQ(r.failure, c.failure) << c.kind;
    EXPECT_EQ(failure_kind(r), c.kind);
    EXPECT_EQ(r.status, c.status) << c.kind;
    EXPECT_EQ(r.response_body.empty(), !c.body_kept) << c.kind << ": a refused status's body is never read";
    EXPECT_FALSE(r.request_body.empty()) << c.kind;
    // chat() throws the very same failure.
    RawHttpServer again(c.reply);
    const LLMError thrown = llm_error([&] { (void)chat(again.url("/v1"), kKey, "m", user_message("q"), kShort); });
    std::string expected = thrown.what();
    if (const std::size_t at = expected.find(again.url()); at != std::string::npos)
      expected.replace(at, again.url().size(), server.url());
    EXPECT_EQ(r.message, expected) << c.kind;
    ASSERT_TRUE(r.error) << c.kind;
    EXPECT_THROW(std::rethrow_exception(r.error), LLMError);
  }
  RawHttpServer shape(testing::http_response(200, "OK", R"({"usage": {"prompt_tokens": 7}, "choices": []})"));
  EXPECT_EQ(chat_exchange(shape.url("/v1"), kKey, "m", user_message("q"), kShort).usage,
            (TokenUsage{7, std::nullopt, std::nullopt}))
      << "a wrong shape still tells the tokens it cost";

  const ChatRecord refused =
      chat_exchange("http://127.0.0.1:" + std::to_string(testing::closed_port()), kKey, "m", user_message("q"), kShort);
  EXPECT_EQ(failure_kind(refused), "refused");
  EXPECT_EQ(refused.status, 0);

  const ChatRecord request = chat_exchange("no-scheme", kKey, "m", user_message("q"), kShort);
  EXPECT_EQ(failure_kind(request), "request");
  EXPECT_EQ(request.request_body, "") << "nothing was sent";
  EXPECT_THROW(std::rethrow_exception(request.error), std::invalid_argument);
}

}  // namespace
}  // namespace kestrova::model
