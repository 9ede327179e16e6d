/*
 * Opens a non-blocking TCP socket at a numeric address and passes each accepted connection to a
 * callback on a thread of its own. The constructor does all the socket work, start() launches
 * loop(), and stop() ends it by writing to an eventfd that loop() polls beside the socket. stop()
 * joins the thread before closing the socket, so the loop never has its descriptor closed under
 * it.
 */
#include "ui/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace kestrova::ui::detail {

namespace {

constexpr int kBacklog = 1024;

[[noreturn]] void fail(int err, const char* what) { throw std::system_error(err, std::generic_category(), what); }

}  // namespace

Listener::Listener(const std::string& address, int port) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
  auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
  // The text is tried as IPv4, then as IPv6, with no name lookup: "::1" takes the second branch
  // and "localhost" ends in EINVAL.
  if (::inet_pton(AF_INET, address.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<std::uint16_t>(port));
    length = sizeof(v4);
  } else if (::inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(static_cast<std::uint16_t>(port));
    length = sizeof(v6);
  } else {
    fail(EINVAL, "not a numeric address");
  }
  fd_ = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) fail(errno, "socket");
  int yes = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd_, kBacklog) != 0) {
    // close() may overwrite errno, so it is saved first. The destructor does not run when a
    // constructor throws, hence the close by hand.
    int err = errno;
    ::close(fd_);
    fd_ = -1;
    fail(err, "bind");
  }
  // With port 0 the kernel picks the port during bind, so the real number is read back for port().
  socklen_t bound_length = sizeof(storage);
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &bound_length);
  port_ = ntohs(storage.ss_family == AF_INET ? v4.sin_port : v6.sin6_port);
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) {
    int err = errno;
    ::close(fd_);
    fd_ = -1;
    fail(err, "eventfd");
  }
}

Listener::~Listener() {
  stop();
  if (fd_ >= 0) ::close(fd_);
  ::close(wake_);
}

void Listener::start(std::function<void(int)> take) {
  take_ = std::move(take);
  thread_ = std::thread([this] { loop(); });
}

void Listener::stop() {
  if (!thread_.joinable()) return;
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof(one));
  thread_.join();
  ::close(fd_);
  fd_ = -1;
}

void Listener::loop() {
  pollfd watched[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
  for (;;) {
    watched[0].revents = watched[1].revents = 0;
    if (::poll(watched, 2, -1) < 0 && errno != EINTR) return;
    // The eventfd is never read, so once written it stays readable for either poll in this loop.
    if (watched[1].revents != 0) return;
    for (;;) {
      int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        take_(fd);
        continue;
      }
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors or memory: the connection waits in the backlog
        // while the ones open now finish; try again in a little while (or stop).
        pollfd wake{wake_, POLLIN, 0};
        // Waits up to 10 ms on the eventfd alone: the untaken connection keeps the socket
        // readable, so polling that too would return at once.
        if (::poll(&wake, 1, 10) > 0) return;
      }
      break;  // EAGAIN, or a connection that went away before it was taken
    }
  }
}

}  // namespace kestrova::ui::detail
