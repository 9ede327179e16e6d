#include "ui/app.h"

#include <cstdio>
#include <cstdlib>

#include "ui/internal.h"
#include "ui/server.h"

namespace kestrova::ui {

App& App::route(std::string path, Builder builder) {
  if (path.empty() || path[0] != '/') throw Error("a route path starts with \"/\": \"" + path + "\"");
  if (path.rfind("/_ui/", 0) == 0 || path == "/_ui") {
    throw Error("the route \"" + path + "\" is reserved by the page toolkit");
  }
  if (!builder) throw Error("the route \"" + path + "\" has no page builder");
  if (routes_.contains(path)) throw Error("the route \"" + path + "\" is registered already");
  routes_.emplace(std::move(path), std::move(builder));
  return *this;
}

const Builder* App::find(std::string_view path) const {
  auto it = routes_.find(path);
  return it == routes_.end() ? nullptr : &it->second;
}

App& App::set_title(std::string title) {
  title_ = std::move(title);
  return *this;
}

App& App::set_lang(std::string lang) {
  lang_ = std::move(lang);
  return *this;
}

void App::run_server(const std::string& host, int port) const {
  ServerOptions options;
  options.host = host;
  options.port = port;
  const char* given = std::getenv("KESTROVA_TOKEN");
  options.token = given && *given ? given : detail::random_hex(16);
  Server server(*this, options);
  server.start();
  std::printf("%s\n", server.entry_url().c_str());
  std::fflush(stdout);
  server.wait();
}

App& default_app() {
  static App app;
  return app;
}

}  // namespace kestrova::ui
