/*
 * Tries a model service with the settings given and reports the result as lines for a person to
 * read. Both checks first refuse what could not be sent, then make one call, either listing the
 * models or sending a short chat message. A failed call goes through failure_lines(), which
 * unwraps the exception's cause and picks a headline and a piece of advice by the cause's type,
 * the HTTP failure kind and the status. Text that came from outside passes through _one_line()
 * before it enters a line.
 */
#include "model/connection_check.h"

#include <algorithm>
#include <optional>

#include "common/json_parse.h"
#include "common/text.h"
#include "i18n/catalogue.h"
#include "model/models.h"

namespace kestrova::model {

namespace {

constexpr std::size_t kLongestServiceText = 300;  // characters

// Plain texts, which no exit tears down (nor the catalogue that words them):
// a check given up by its page may still be describing its failure on its
// thread while the program ends.
constexpr const char* kCheckVersionPath = i18n::mark("请检查 Base URL：可能缺少版本路径（例如 /v1）");
constexpr const char* kCheckAddress =
    i18n::mark("请检查 Base URL：这个地址上没有服务在回答（主机名、端口，以及服务是否已启动）");
constexpr const char* kNotJson = i18n::mark("❌ 服务的回答不是 JSON");

// A text a service sent, made safe for one line of a label: key masked,
// control characters as spaces, trimmed, cut to a bounded length.
std::string _one_line(std::string text, std::string_view key) {
  // The key is masked before anything else changes the text: a key cut in half by the length
  // limit, or altered by the replacement of control characters, would no longer match and part of
  // it would show.
  text = http::mask_key(std::move(text), key);
  for (char& c : text)
    if ((static_cast<unsigned char>(c) < 0x20) || c == 0x7F) c = ' ';
  // Trimming follows the replacement, so line breaks at either end, by now spaces, go too.
  text = text::trim(text);
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted. The cut therefore
    // falls on the first byte of character 301, never inside a character, and the ellipsis comes
    // on top of the 300 kept.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (++chars > kLongestServiceText) {
      text.resize(i);
      text += "…";
      break;
    }
  }
  return text;
}

// "服务的说明：" and the service's own text.
std::string _service_says(const std::string& message, std::string_view key) {
  return i18n::fill(i18n::tr("服务的说明：{0}"), {_one_line(message, key)});
}

// The service's own explanation in an answer: "error.message", or "error"
// when that is text.
std::optional<std::string> _service_message(const json::Value& doc) {
  // Reads both {"error": {"message": "no such model"}} and {"error": "no such model"}; any other
  // shape gives no value, and the caller then adds no line.
  const json::Value* error = doc.is_object() ? doc.as_object().find("error") : nullptr;
  if (!error) return std::nullopt;
  if (error->is_string()) return error->as_string();
  const json::Value* message = error->is_object() ? error->as_object().find("message") : nullptr;
  if (message && message->is_string()) return message->as_string();
  return std::nullopt;
}

// Parses the body first. A body that cannot be parsed must not replace the failure being
// described, so the exception ends here.
std::optional<std::string> _service_message(const std::string& body) {
  try {
    return _service_message(json::parse(body));
  } catch (const std::exception&) {
    return std::nullopt;  // an error page in HTML, say: nothing to pass on
  }
}

// The headline and the advice for a status outside the 2xx range. Single statuses are tested
// before the ranges, and what matches none reaches the last return, for example 418, or 400 when
// the models were being listed.
std::vector<std::string> _status_lines(int status, ConnectionProbe probe) {
  using i18n::fill;
  using i18n::tr;
  const bool chat = probe == ConnectionProbe::Chat;
  const std::string code = std::to_string(status);
  if (status == 401 || status == 403)
    return {fill(tr("❌ 服务拒绝了 API 密钥（{0}）"), {code}),
            tr("请检查 API 密钥：是否完整、是否属于这个服务、是否仍然有效")};
  if (status == 404)
    return {
        // Only the chat request names a model, so only there can a wrong model name be behind a
        // 404; the same holds for 400 and 422 below.
        tr("❌ 服务回答 404：找不到这个地址"),
        chat ? tr("请检查 Base URL：可能缺少版本路径（例如 /v1），也请检查模型名称是否正确") : tr(kCheckVersionPath)};
  if (chat && (status == 400 || status == 422))
    return {fill(tr("❌ 服务不接受这个请求（{0}）"), {code}), tr("请检查模型名称是否正确")};
  if (status == 429) return {tr("❌ 服务回答 429：请求过多或额度已用完"), tr("请稍后再试，或检查这个账户的额度")};
  if (status >= 500 && status <= 599)
    return {fill(tr("❌ 服务出错（{0}）"), {code}), tr("这是服务一方的问题，请稍后再试")};
  if (status >= 300 && status <= 399)
    return {fill(tr("❌ 服务要求转到别的地址（{0}）"), {code}),
            tr("请检查 Base URL：可能需要 https://，或地址已经改变")};
  return {fill(tr("❌ 服务回答了错误状态 {0}"), {code}), tr("请检查 Base URL 与 API 密钥")};
}

// The description of the HTTP layer (in English, as it words it) stays as
// it is inside the lines of every language.
std::vector<std::string> _http_lines(const HttpError& e, ConnectionProbe probe, std::string_view key) {
  using i18n::fill;
  using i18n::tr;
  std::vector<std::string> lines;
  // Each case gives a headline and one piece of advice. Cases that quote e.what() pass it through
  // _one_line(), since the description can carry parts of the request such as the address.
  switch (e.kind()) {
    case HttpFailure::Status:
      lines = _status_lines(e.status(), probe);
      break;
    case HttpFailure::Refused:
      lines = {tr("❌ 连接被拒绝"), tr(kCheckAddress)};
      break;
    case HttpFailure::UnknownHost:
      lines = {tr("❌ 找不到这个主机名"), tr(kCheckAddress)};
      break;
    case HttpFailure::Timeout:
      lines = {tr("❌ 等待服务回答超时"), tr(kCheckAddress)};
      break;
    case HttpFailure::Dropped:
      lines = {tr("❌ 服务没有回答就断开了连接"), tr(kCheckAddress)};
      break;
    case HttpFailure::Certificate:
      lines = {fill(tr("❌ 服务的证书不受信任（{0}）"), {_one_line(e.what(), key)}),
               tr("请检查 Base URL 的主机名；若服务使用自签名证书，需先让系统信任它")};
      break;
    case HttpFailure::Tls:
      lines = {tr("❌ 无法与服务建立加密连接"), tr("请检查 Base URL：这个地址也许只支持 http://")};
      break;
    case HttpFailure::BadAddress:
      lines = {fill(tr("❌ Base URL 无法使用（{0}）"), {_one_line(e.what(), key)}),
               tr("请检查 Base URL 的写法：主机名、端口（1–65535），不含用户名和密码")};
      break;
    case HttpFailure::Other:
      lines = {fill(tr("❌ 请求失败（{0}）"), {_one_line(e.what(), key)}), tr("请检查 Base URL")};
      break;
  }
  // The service's explanation, when the exception holds a body with one, becomes a third line
  // after the headline and the advice.
  if (!e.body().empty())
    if (auto message = _service_message(e.body())) lines.push_back(_service_says(*message, key));
  return lines;
}

// Rethrows the cause to choose the lines by its type. The cause must not be null, which
// failure_lines() checks beforehand; a type without a handler here leaves as an exception.
std::vector<std::string> _cause_lines(const std::exception_ptr& cause, ConnectionProbe probe, std::string_view key) {
  try {
    std::rethrow_exception(cause);
  } catch (const HttpError& e) {
    return _http_lines(e, probe, key);
  } catch (const json::Utf8Error&) {
    return {i18n::tr(kNotJson), i18n::tr(kCheckVersionPath)};
  } catch (const json::ParseError&) {
    return {i18n::tr(kNotJson), i18n::tr(kCheckVersionPath)};
  } catch (const AnswerShapeError& e) {
    std::vector<std::string> lines{i18n::tr("❌ 服务的回答不是预期的格式"),
                                   i18n::tr("请检查 Base URL 是否指向兼容 OpenAI 的服务（通常以 /v1 结尾）")};
    // The answer was valid JSON without the expected members, so it may be an error object, whose
    // message is then worth showing.
    if (auto message = _service_message(e.document())) lines.push_back(_service_says(*message, key));
    return lines;
  }
}

// Refusals that come before anything is sent, in the page's words; nullopt
// when the request can be built.
std::optional<std::vector<std::string>> _request_lines(std::string_view base_url, std::string_view key) {
  // Tested here because chat() throws std::invalid_argument for a missing scheme or an unfit key,
  // and check_chat() catches only LLMError.
  if (base_url.find("://") == std::string_view::npos)
    return std::vector<std::string>{
        i18n::tr("❌ Base URL 缺少 http:// 或 https://"),
        i18n::tr("请检查 Base URL：应以 http:// 或 https:// 开头，例如 https://api.example.com/v1")};
  if (!http::header_safe(key))
    return std::vector<std::string>{i18n::tr("❌ API 密钥中有换行或其他控制字符"),
                                    i18n::tr("请检查 API 密钥：重新粘贴，不要带上换行")};
  return std::nullopt;
}

}  // namespace

// The failure must not be null. A ModelListError or LLMError without a cause is thrown on
// unchanged, as is an exception of another type, so a caller gets lines only for failures that can
// be explained.
std::vector<std::string> failure_lines(const std::exception_ptr& failure, ConnectionProbe probe,
                                       std::string_view api_key) {
  try {
    std::rethrow_exception(failure);
  } catch (const ModelListError& e) {
    if (!e.cause()) throw;
    return _cause_lines(e.cause(), probe, api_key);
  } catch (const LLMError& e) {
    if (!e.cause()) throw;
    return _cause_lines(e.cause(), probe, api_key);
  }
}

ConnectionReport check_model_list(std::string_view base_url, std::string_view api_key, std::string_view model,
                                  double timeout) {
  ConnectionReport report;
  if (auto lines = _request_lines(base_url, api_key)) {
    report.lines = std::move(*lines);
    return report;
  }
  try {
    report.models = list_models(base_url, api_key, timeout);
  } catch (const ModelListError&) {
    // std::current_exception() is the exception being handled, so this call has to stay inside the
    // handler.
    report.lines = failure_lines(std::current_exception(), ConnectionProbe::ModelList, api_key);
    return report;
  }
  // From here the connection counts as working: an empty list or a model absent from it adds a
  // second line but leaves ok true.
  report.ok = true;
  const auto count = static_cast<long>(report.models.size());
  report.lines.push_back(i18n::fill(
      i18n::trn("✅ 连接成功，服务提供 {0} 个模型", "✅ 连接成功，服务提供 {0} 个模型", count), {std::to_string(count)}));
  // std::binary_search needs the names in ascending order, so this relies on the order
  // list_models() returns. An empty model name means there is nothing to look up.
  if (report.models.empty())
    report.lines.push_back(i18n::tr("服务没有列出模型：请手动填写模型名称，再用“发一条测试消息”检查"));
  else if (!model.empty() && !std::binary_search(report.models.begin(), report.models.end(), model))
    report.lines.push_back(i18n::fill(i18n::tr("模型“{0}”不在服务的模型列表中，请从列表中选择"),
                                      {_one_line(std::string(model), api_key)}));
  return report;
}

// The timeout must be finite and at least 0.001 seconds; for other values chat() throws
// std::invalid_argument, which passes through to the caller.
ConnectionReport check_chat(std::string_view base_url, std::string_view api_key, std::string_view model,
                            double timeout) {
  ConnectionReport report;
  if (auto lines = _request_lines(base_url, api_key)) {
    report.lines = std::move(*lines);
    return report;
  }
  try {
    // The reply's content is dropped: that chat() returns at all shows that the address, the key
    // and the model name were accepted.
    chat(base_url, api_key, model, json::Array{json::Object{{"role", "user"}, {"content", "ping"}}}, timeout);
  } catch (const LLMError&) {
    report.lines = failure_lines(std::current_exception(), ConnectionProbe::Chat, api_key);
    return report;
  }
  report.ok = true;
  report.lines.push_back(
      i18n::fill(i18n::tr("✅ 连接成功，模型“{0}”回答了测试消息"), {_one_line(std::string(model), api_key)}));
  return report;
}

}  // namespace kestrova::model
