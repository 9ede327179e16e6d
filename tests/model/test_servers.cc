/*
 * Runs small servers on loopback and writes test certificates, so a chat client can be tested over
 * real sockets. Each server binds to a port the kernel picks and starts its thread last, once the
 * state it reads is in place. The two servers on plain sockets stop alike: the destructor writes
 * one byte to a wake pipe, joins the thread, then closes the descriptors. No one drains the pipe,
 * so the byte ends the current wait and later ones.
 */
#include "test_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace kestrova::testing {

namespace fs = std::filesystem;

std::string http_response(int status, const std::string& reason, const std::string& body,
                          const std::string& content_type) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + content_type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::string chat_answer(const std::string& content_json) {
  return R"({"id": "c1", "choices": [{"index": 0, "message": {"role": "assistant", "content": )" + content_json +
         R"(}, "finish_reason": "stop"}]})";
}

namespace {

int listen_loopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, so tests running side by side do not collide;
  // getsockname below reads the choice back.
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    throw std::runtime_error("bind/listen failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// Waits until fd is readable or the wake pipe fires; false on wake.
bool wait_readable(int fd, int wake) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
  for (;;) {
    int n = ::poll(fds, 2, -1);
    if (n < 0) continue;
    // The wake pipe is looked at first, so a stop wins even when fd is ready too.
    if (fds[1].revents) return false;
    if (fds[0].revents) return true;
  }
}

}  // namespace

RawHttpServer::RawHttpServer(std::string reply, Mode mode, double reply_delay)
    : reply_(std::move(reply)), mode_(mode), reply_delay_(reply_delay) {
  listen_fd_ = listen_loopback(port_);
  if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  thread_ = std::thread([this] { run(); });
}

RawHttpServer::~RawHttpServer() {
  (void)!::write(wake_[1], "x", 1);
  // Until it ends, the thread polls the descriptors closed below, so the join has to come before
  // the closes.
  thread_.join();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

std::string RawHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string RawHttpServer::request() {
  std::unique_lock lock(mutex_);
  cv_.wait_for(lock, std::chrono::seconds(5), [this] { return request_.has_value(); });
  return request_.value_or("");
}

void RawHttpServer::run() {
  while (wait_readable(listen_fd_, wake_[0])) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    serve(fd);
    ::close(fd);
  }
}

void RawHttpServer::serve(int fd) {
  std::string data;
  std::size_t need = std::string::npos;
  char buf[65536];
  while (need == std::string::npos || data.size() < need) {
    if (!wait_readable(fd, wake_[0])) return;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return;
    data.append(buf, static_cast<std::size_t>(n));
    if (need == std::string::npos) {
      // The search covers all bytes so far, since the blank line may be split between two reads.
      std::size_t head_end = data.find("\r\n\r\n");
      if (head_end == std::string::npos) continue;
      std::size_t length = 0;
      std::string head = data.substr(0, head_end);
      for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // The pattern is 17 characters long with its leading CRLF and colon, so stoul starts right
      // after the colon and skips the space.
      if (std::size_t at = head.find("\r\ncontent-length:"); at != std::string::npos)
        length = std::stoul(head.substr(at + 17));
      // With the headers ending at 100 and a Content-Length of 20, need is 100 + 4 + 20 = 124;
      // without that header it is 104.
      need = head_end + 4 + length;
    }
  }
  {
    std::lock_guard lock(mutex_);
    if (!request_) request_ = data;
  }
  cv_.notify_all();
  if (mode_ == Mode::Silent) {
    // Hold the connection until the client gives up or the server stops.
    while (wait_readable(fd, wake_[0]) && ::read(fd, buf, sizeof buf) > 0) {
    }
    return;
  }
  if (reply_delay_ > 0) std::this_thread::sleep_for(std::chrono::duration<double>(reply_delay_));
  std::size_t sent = 0;
  while (sent < reply_.size()) {
    // send may take only part of the reply, and MSG_NOSIGNAL turns a client that has gone into an
    // error return instead of a SIGPIPE that would end the process.
    ssize_t n = ::send(fd, reply_.data() + sent, reply_.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
}

// Binds a listener to learn a free port, then closes it at once, so a connection is refused as
// long as no other process takes the port.
int closed_port() {
  int port = 0;
  ::close(listen_loopback(port));
  return port;
}

// ---------------------------------------------------------------------------

namespace {

struct Freer {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer>;
using Cert = std::unique_ptr<X509, Freer>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("OpenSSL: ") + what);
}

Key new_key() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "EVP_EC_gen");
  return key;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "X509V3_EXT_conf_nid");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `key` named `cn`, signed by issuer_key (itself when no issuer).
Cert make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, bool ca, const char* san,
               long serial) {
  Cert cert(X509_new());
  X509* c = cert.get();
  // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
  // Starting an hour in the past keeps a slightly slow clock from finding the certificate not yet
  // valid; it ends after 30 days.
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 3600L * 24 * 30);
  X509_set_pubkey(c, key);
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : name);
  X509* issuer_cert = issuer ? issuer : c;
  if (ca) {
    add_ext(c, issuer_cert, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(c, issuer_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_ext(c, issuer_cert, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(c, issuer_cert, NID_ext_key_usage, "serverAuth");
  }
  if (san) add_ext(c, issuer_cert, NID_subject_alt_name, san);
  add_ext(c, issuer_cert, NID_subject_key_identifier, "hash");
  // Signing comes last because the signature covers the fields and extensions set above. X509_sign
  // returns the signature's size, or 0 on failure.
  check(X509_sign(c, issuer_key ? issuer_key : key, EVP_sha256()) > 0, "X509_sign");
  return cert;
}

// Writes the certificate when cert is given and otherwise the key, unencrypted, so that it loads
// without a passphrase. The file is closed before a failed write throws.
void write_pem(const fs::path& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  check(f != nullptr, "fopen");
  bool ok =
      cert ? PEM_write_X509(f, cert) == 1 : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  std::fclose(f);
  check(ok, "PEM_write");
}

}  // namespace

TestPki::TestPki() {
  // mkdtemp replaces the six X characters in place, hence the writable string, which then becomes
  // dir_.
  std::string tmpl = (fs::temp_directory_path() / "kestrova-pki-XXXXXX").string();
  check(::mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
  dir_ = tmpl;

  Key ca_key = new_key();
  Cert ca = make_cert(ca_key.get(), "Kestrova Test CA", nullptr, nullptr, true, nullptr, 1);
  write_pem(ca_cert(), ca.get(), nullptr);

  Key leaf_key = new_key();
  Cert leaf = make_cert(leaf_key.get(), "localhost", ca.get(), ca_key.get(), false, "DNS:localhost", 2);
  write_pem(localhost_cert(), leaf.get(), nullptr);
  write_pem(localhost_key(), nullptr, leaf_key.get());

  Key self_key = new_key();
  // With no issuer the certificate names and signs itself, so a client refuses it unless told to
  // trust it or to skip verification.
  Cert self = make_cert(self_key.get(), "127.0.0.1", nullptr, nullptr, false, "IP:127.0.0.1,DNS:localhost", 3);
  write_pem(self_signed_cert(), self.get(), nullptr);
  write_pem(self_signed_key(), nullptr, self_key.get());
}

TestPki::~TestPki() {
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

TlsResetServer::TlsResetServer(const fs::path& cert, const fs::path& key) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  check(ctx != nullptr, "SSL_CTX_new");
  ctx_ = ctx;
  check(SSL_CTX_use_certificate_file(ctx, cert.c_str(), SSL_FILETYPE_PEM) == 1 &&
            SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) == 1,
        "loading the server certificate");
  listen_fd_ = listen_loopback(port_);
  check(::pipe2(wake_, O_CLOEXEC) == 0, "pipe");
  thread_ = std::thread([this] { run(); });
}

TlsResetServer::~TlsResetServer() {
  (void)!::write(wake_[1], "x", 1);
  thread_.join();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
  // The thread makes its SSL objects from this context, so it is freed only after the join.
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

void TlsResetServer::run() {
  while (wait_readable(listen_fd_, wake_[0])) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(ssl, fd);
    SSL_accept(ssl);
    // SSL_set_fd leaves the descriptor to the caller, so freeing ssl does not close it and the
    // close below is needed.
    SSL_free(ssl);
    ::close(fd);  // unread data makes the kernel answer the client's writes with a reset
  }
}

TlsServer::TlsServer(const fs::path& cert, const fs::path& key, std::string reply_body)
    : server_(cert.c_str(), key.c_str()) {
  if (!server_.is_valid()) throw std::runtime_error("SSL server could not load its certificate");
  const auto reply = [body = std::move(reply_body)](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/json");
  };
  server_.Post(".*", reply);
  server_.Get(".*", reply);
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("SSL server could not bind");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
}

TlsServer::~TlsServer() {
  // stop makes listen_after_bind return; without it the join would wait forever.
  server_.stop();
  thread_.join();
}

}  // namespace kestrova::testing
