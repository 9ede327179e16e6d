#include "ui/app.h"

#include <cstdio>
#include <string>

#include "platform/env.h"
#include "platform/stop_signal.h"
#include "ui/internal.h"
#include "ui/server.h"

namespace kestrova::ui {

App& App::set_title(std::string title) {
  title_ = std::move(title);
  return *this;
}

App& App::confirm_close(std::function<std::string()> question) {
  close_question_ = std::move(question);
  return *this;
}

App& App::set_lang(std::string lang) {
  lang_ = std::move(lang);
  return *this;
}

std::string App::lang() const { return on_language_ ? std::string(i18n::tag(i18n::language())) : lang_; }

App& App::language_switch(std::function<void(i18n::Language)> on_choose) {
  on_language_ = std::move(on_choose);
  return *this;
}

void App::choose_language(i18n::Language language) const {
  i18n::set_language(language);
  if (on_language_) on_language_(language);
}

void App::run_server(const std::string& host, int port) const {
  ServerOptions options;
  options.host = host;
  options.port = port;
  const std::string given = platform::env().variable("KESTROVA_TOKEN").value_or("");
  // A chosen token guards the page and the stored API key like a password:
  // one short enough to guess is refused rather than served behind.
  if (!given.empty() && given.size() < kMinTokenLength)
    throw Error("KESTROVA_TOKEN must be at least " + std::to_string(kMinTokenLength) + " characters long (it has " +
                std::to_string(given.size()) + "); leave it unset for a random one");
  options.token = given.empty() ? detail::random_hex(16) : given;
  // Taken before the server's threads start, so that they inherit it.
  platform::hold_stop_requests();
  Server server(*this, options);
  server.start();
  std::printf("%s\n", server.entry_url().c_str());
  std::fflush(stdout);
  platform::wait_for_stop_request();
  server.stop();
}

}  // namespace kestrova::ui
