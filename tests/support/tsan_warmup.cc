// Linked into every test program of the ThreadSanitizer build only.
//
// cpp-httplib comes compiled from its Debian package, so ThreadSanitizer sees
// only the part of its work that goes through the C library. Its request-line
// and status-line parsers keep function-local statics (regular expressions)
// that the first thread to parse a request or an answer builds; a thread that
// later finds one built reads it after an inline check that ThreadSanitizer
// does not see, and so takes the reading for a race with the building. Here,
// before any test starts a thread, one request is served by a server of the
// library's own and answered to this thread, and that server's threads are
// joined: the statics are built, and every thread started later is ordered
// after their building, as in fact it is.
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

[[maybe_unused]] const bool kWarmedUp = [] {
  httplib::Server server;
  server.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fputs("tsan_warmup: cannot bind a loopback port\n", stderr);
    std::abort();
  }
  std::thread listener([&server] { server.listen_after_bind(); });
  httplib::Client client("127.0.0.1", port);
  const auto res = client.Get("/");
  server.stop();
  listener.join();
  if (!res || res->status != 200) {
    std::fputs("tsan_warmup: the warm-up request failed\n", stderr);
    std::abort();
  }
  return true;
}();

}  // namespace
