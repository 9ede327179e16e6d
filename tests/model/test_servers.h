// Servers on 127.0.0.1 for the chat client's tests, and a small PKI made in
// process for the https cases.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace kestrova::testing {

// A complete HTTP/1.1 response with Content-Length and "Connection: close".
std::string http_response(int status, const std::string& reason, const std::string& body,
                          const std::string& content_type = "application/json");

// A well-formed chat-completions answer whose first choice holds `content`
// (a JSON value written as text).
std::string chat_answer(const std::string& content_json);

// An HTTP server over plain sockets that records the bytes it receives.
// Each connection: read the whole request (headers and Content-Length body),
// then act as told.
class RawHttpServer {
 public:
  enum class Mode {
    Reply,   // write `reply` and close
    Silent,  // read the request, then never answer
  };

  explicit RawHttpServer(std::string reply, Mode mode = Mode::Reply, double reply_delay = 0.0);
  static RawHttpServer silent() { return RawHttpServer("", Mode::Silent); }
  ~RawHttpServer();
  RawHttpServer(RawHttpServer&&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by path.
  std::string url(const std::string& path = "/v1") const;
  // The bytes of the first request, once it has been read whole ("" if none came within 5 s).
  std::string request();

 private:
  void run();
  void serve(int fd);

  std::string reply_;
  Mode mode_;
  double reply_delay_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<std::string> request_;
  std::thread thread_;
};

// A port on 127.0.0.1 that nothing listens on.
int closed_port();

// A certificate authority, a server certificate it signed for "localhost"
// only, and a self-signed certificate for 127.0.0.1 and localhost, written
// as PEM files into a temporary directory.
class TestPki {
 public:
  TestPki();
  ~TestPki();
  std::filesystem::path ca_cert() const { return dir_ / "ca.pem"; }
  std::filesystem::path localhost_cert() const { return dir_ / "localhost.pem"; }
  std::filesystem::path localhost_key() const { return dir_ / "localhost-key.pem"; }
  std::filesystem::path self_signed_cert() const { return dir_ / "self.pem"; }
  std::filesystem::path self_signed_key() const { return dir_ / "self-key.pem"; }

 private:
  std::filesystem::path dir_;
};

// A TLS listener on 127.0.0.1, built on OpenSSL alone (no httplib::Server,
// whose constructor ignores SIGPIPE for the whole process): completes each
// handshake, then closes the connection without reading the request.
class TlsResetServer {
 public:
  TlsResetServer(const std::filesystem::path& cert, const std::filesystem::path& key);
  ~TlsResetServer();
  int port() const { return port_; }

 private:
  void run();
  void* ctx_ = nullptr;  // SSL_CTX
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::thread thread_;
};

// An https server on 127.0.0.1 answering every GET and POST with `reply_body` (JSON).
class TlsServer {
 public:
  TlsServer(const std::filesystem::path& cert, const std::filesystem::path& key, std::string reply_body);
  ~TlsServer();
  int port() const { return port_; }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace kestrova::testing
