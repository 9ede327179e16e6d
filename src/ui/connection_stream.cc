#include "ui/connection_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kestrova::ui::detail {

namespace {

void address_text(const sockaddr_storage& a, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = "";
  if (a.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof(text));
    port = ntohs(v4.sin_port);
  } else if (a.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof(text));
    port = ntohs(v6.sin6_port);
  }
  ip = text;
}

}  // namespace

ConnectionStream::ConnectionStream(Connection& connection, Clock::time_point read_deadline, std::size_t max_read,
                                   std::chrono::milliseconds write_timeout)
    : connection_(connection), read_deadline_(read_deadline), max_read_(max_read), write_timeout_(write_timeout) {}

void ConnectionStream::release() {
  connection_.buffer.erase(0, pos_);
  connection_.scanned = 0;
  pos_ = 0;
}

bool ConnectionStream::await(short events, Clock::time_point deadline) const {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left < 0) return false;
    pollfd p{connection_.fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left + 1, 60000)));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

bool ConnectionStream::is_readable() const { return pos_ < connection_.buffer.size() || await(POLLIN, read_deadline_); }

bool ConnectionStream::is_writable() const { return await(POLLOUT, Clock::now() + write_timeout_); }

ssize_t ConnectionStream::read(char* ptr, size_t size) {
  std::string& buffer = connection_.buffer;
  if (pos_ == buffer.size()) {
    if (delivered_ >= max_read_ || !await(POLLIN, read_deadline_)) {
      cut_ = true;
      return -1;
    }
    // Whatever arrives beyond this request stays in the buffer for the next one.
    buffer.erase(0, pos_);
    pos_ = 0;
    char chunk[16384];
    ssize_t n;
    do {
      n = ::recv(connection_.fd, chunk, sizeof(chunk), 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      if (n < 0) cut_ = true;
      return n;
    }
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  std::size_t n = std::min({size, buffer.size() - pos_, max_read_ - std::min(delivered_, max_read_)});
  if (n == 0) {
    cut_ = true;
    return -1;
  }
  std::memcpy(ptr, buffer.data() + pos_, n);
  pos_ += n;
  delivered_ += n;
  return static_cast<ssize_t>(n);
}

ssize_t ConnectionStream::write(const char* ptr, size_t size) {
  std::size_t sent = 0;
  while (sent < size) {
    ssize_t n = ::send(connection_.fd, ptr + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && is_writable()) {
      continue;
    } else {
      return sent > 0 ? static_cast<ssize_t>(sent) : -1;
    }
  }
  return static_cast<ssize_t>(sent);
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage a{};
  socklen_t len = sizeof(a);
  if (::getpeername(connection_.fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) address_text(a, ip, port);
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage a{};
  socklen_t len = sizeof(a);
  if (::getsockname(connection_.fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) address_text(a, ip, port);
}

}  // namespace kestrova::ui::detail
