/*
 * Reads a request from the bytes its connection already holds and then from the socket, and writes
 * the answer back, with poll bounding each wait. pos_ marks how far the connection's buffer is
 * used, and delivered_ counts toward the read limit. A caller that took the head straight from the
 * buffer reports it with skip, reads the body, and calls release last so that only the next
 * request's bytes remain.
 */
#include "ui/connection_stream.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kestrova::ui::detail {

ConnectionStream::ConnectionStream(Connection& connection, Clock::time_point read_deadline, std::size_t max_read,
                                   std::chrono::milliseconds write_timeout)
    : connection_(connection), read_deadline_(read_deadline), max_read_(max_read), write_timeout_(write_timeout) {}

void ConnectionStream::skip(std::size_t n) {
  n = std::min(n, connection_.buffer.size() - pos_);
  pos_ += n;
  delivered_ += n;
}

void ConnectionStream::release() {
  connection_.buffer.erase(0, pos_);
  // The search for the next head must start at the new beginning: with 500 bytes held and 180
  // used, 320 remain from offset 0.
  connection_.scanned = 0;
  pos_ = 0;
}

bool ConnectionStream::await(short events, Clock::time_point deadline) const {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left < 0) return false;
    pollfd p{connection_.fd, events, 0};
    // Adding 1 makes up for truncated milliseconds; waits longer than 60 seconds are done in
    // rounds.
    int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left + 1, 60000)));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

std::ptrdiff_t ConnectionStream::read(char* out, std::size_t size) {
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
    // 0 means the peer closed its sending side, which is not counted as a cut.
    if (n <= 0) {
      if (n < 0) cut_ = true;
      return n;
    }
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  // The inner min keeps the subtraction from wrapping, as skip may take delivered_ past max_read_.
  std::size_t n = std::min({size, buffer.size() - pos_, max_read_ - std::min(delivered_, max_read_)});
  if (n == 0) {
    cut_ = true;
    return -1;
  }
  std::memcpy(out, buffer.data() + pos_, n);
  pos_ += n;
  delivered_ += n;
  return static_cast<std::ptrdiff_t>(n);
}

bool ConnectionStream::write(std::string_view head, std::string_view body) {
  iovec parts[2] = {{const_cast<char*>(head.data()), head.size()}, {const_cast<char*>(body.data()), body.size()}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = body.empty() ? 1 : 2;
  std::size_t left = head.size() + body.size();
  while (left > 0) {
    ssize_t n = ::sendmsg(connection_.fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      left -= static_cast<std::size_t>(n);
      // Moves past what went out.
      auto sent = static_cast<std::size_t>(n);
      // For a 200-byte head and a 1000-byte body with 500 sent, the head entry is dropped and the
      // body entry moves on by 300, leaving 700.
      while (message.msg_iovlen > 0 && sent >= message.msg_iov->iov_len) {
        sent -= message.msg_iov->iov_len;
        ++message.msg_iov;
        --message.msg_iovlen;
      }
      if (message.msg_iovlen > 0) {
        message.msg_iov->iov_base = static_cast<char*>(message.msg_iov->iov_base) + sent;
        message.msg_iov->iov_len -= sent;
      }
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && await(POLLOUT, Clock::now() + write_timeout_)) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace kestrova::ui::detail
