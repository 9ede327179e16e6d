/*
 * Holds client connections on one thread while they have nothing to do, and hands each out through
 * ready_ once it has. admit() takes a socket in, and wait() has it watched until receive() finds a
 * whole request head. The holder then gives the connection back to finish(), for another request
 * or to be closed, or to park(), to sit until news, its due time or a hang-up. Moves between
 * waiting_, parked_ and busy_ are made under mutex_, so that stop() finds a connection in
 * whichever it is.
 */
#include "ui/connection_gate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "ui/page.h"

namespace kestrova::ui::detail {

Connection::~Connection() {
  if (fd >= 0) ::close(fd);
}

// Returns the head's length with its empty line, or 0 while that line has not come: "a\r\n\r\n"
// gives 5, "a\n\n" gives 3. Bytes after it are not counted.
std::size_t head_length(const std::string& buffer, std::size_t& scanned) {
  // A head ends with an empty line; lines end in CRLF, or LF alone.
  for (std::size_t i = scanned; i < buffer.size(); ++i) {
    if (buffer[i] != '\n') continue;
    if (i >= 1 && buffer[i - 1] == '\n') return i + 1;
    if (i >= 2 && buffer[i - 1] == '\r' && buffer[i - 2] == '\n') return i + 1;
  }
  // The next call resumes near the old end (at 8 for a buffer of 10 bytes), so a head that comes
  // in small pieces is not searched from its start each time.
  scanned = buffer.size() >= 2 ? buffer.size() - 2 : 0;
  return 0;
}

namespace {

// The account owning the socket at the peer's end of a TCP connection, from
// the kernel's socket diagnostics; -1 when that cannot be told.
long peer_owner(const sockaddr_storage& local, const sockaddr_storage& remote) {
  int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (nl < 0) return -1;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof(message);
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  auto& r = message.request;
  r.sdiag_family = static_cast<__u8>(remote.ss_family);
  r.sdiag_protocol = IPPROTO_TCP;
  r.idiag_states = ~0u;
  // The socket's cookie is not known here; this value has the kernel match by addresses and ports
  // alone.
  r.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  r.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  // The peer's socket: its source is our remote end, its destination our local one.
  if (remote.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(remote);
    const auto& b = reinterpret_cast<const sockaddr_in&>(local);
    r.id.idiag_sport = a.sin_port;
    r.id.idiag_dport = b.sin_port;
    std::memcpy(r.id.idiag_src, &a.sin_addr, sizeof(a.sin_addr));
    std::memcpy(r.id.idiag_dst, &b.sin_addr, sizeof(b.sin_addr));
  } else if (remote.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(remote);
    const auto& b = reinterpret_cast<const sockaddr_in6&>(local);
    r.id.idiag_sport = a.sin6_port;
    r.id.idiag_dport = b.sin6_port;
    std::memcpy(r.id.idiag_src, &a.sin6_addr, sizeof(a.sin6_addr));
    std::memcpy(r.id.idiag_dst, &b.sin6_addr, sizeof(b.sin6_addr));
  } else {
    ::close(nl);
    return -1;
  }
  long uid = -1;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(nl, &message, sizeof(message), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) ==
      static_cast<ssize_t>(sizeof(message))) {
    alignas(nlmsghdr) char reply[4096];
    timeval wait{0, 200000};
    ::setsockopt(nl, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    ssize_t n = ::recv(nl, reply, sizeof(reply), 0);
    auto* h = reinterpret_cast<nlmsghdr*>(reply);
    // A failed lookup, as for a peer on another machine, is answered by a message of another type
    // and leaves uid at -1.
    if (n > 0 && NLMSG_OK(h, static_cast<unsigned>(n)) && h->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
        h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
      uid = static_cast<long>(static_cast<const inet_diag_msg*>(NLMSG_DATA(h))->idiag_uid);
    }
  }
  ::close(nl);
  return uid;
}

}  // namespace

std::string peer_of(int fd) {
  sockaddr_storage local{};
  sockaddr_storage remote{};
  socklen_t local_len = sizeof(local);
  socklen_t remote_len = sizeof(remote);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remote_len) != 0) {
    return "?";
  }
  char text[INET6_ADDRSTRLEN] = "?";
  if (remote.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in&>(remote).sin_addr, text, sizeof(text));
  } else if (remote.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6&>(remote).sin6_addr, text, sizeof(text));
  }
  return std::string(text) + " uid " + std::to_string(peer_owner(local, remote));
}

ConnectionGate::ConnectionGate(Limits limits, Ready ready) : limits_(limits), ready_(std::move(ready)) {
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (epoll_ < 0 || wake_ < 0) {
    int err = errno;
    if (epoll_ >= 0) ::close(epoll_);
    if (wake_ >= 0) ::close(wake_);
    throw Error(std::string("cannot watch connections: ") + std::strerror(err));
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  // Id 0 stands for wake_ in loop(), so no connection may have it.
  ev.data.u64 = 0;
  ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
  thread_ = std::thread([this] { loop(); });
}

ConnectionGate::~ConnectionGate() {
  stop();
  ::close(epoll_);
  ::close(wake_);
}

void ConnectionGate::stop() {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      stopping_ = true;
      while (!waiting_.empty()) close_waiting(waiting_.begin()->first);
      while (!parked_.empty()) unpark(parked_.begin()->first);  // closes it
      // Only shut down, not closed: the holder still owns the descriptor, and its blocked reads
      // and writes now return.
      for (int fd : busy_) ::shutdown(fd, SHUT_RDWR);
    }
  }
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof(one));
  // The loop's own thread cannot join itself; when ready_ calls stop(), the loop ends at its next
  // look at stopping_.
  if (thread_.joinable() && std::this_thread::get_id() != thread_.get_id()) thread_.join();
}

std::size_t ConnectionGate::pending() {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

std::size_t ConnectionGate::parked() {
  std::lock_guard lock(mutex_);
  return parked_.size();
}

// Returns the connection when news() is true already: it stays busy and the caller goes on with
// it. nullptr means that the gate has kept or closed it. news() runs with mutex_ held, here and in
// loop(), so it must not call methods that lock it.
std::unique_ptr<Connection> ConnectionGate::park(std::unique_ptr<Connection> connection, Clock::time_point due,
                                                 News news) {
  std::unique_lock lock(mutex_);
  if (stopping_) {
    // Removed before the descriptor closes: its number may be reused at once, and stop() would
    // then shut down another socket.
    busy_.erase(connection->fd);
    lock.unlock();
    connection.reset();  // closes it
    return nullptr;
  }
  // Asked under the lock: news that comes later wakes the loop, which can
  // only look once this connection is parked.
  if (news()) return connection;
  busy_.erase(connection->fd);
  const std::uint64_t id = next_id_++;
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
  ev.data.u64 = id;
  // Edge-triggered: bytes (or a hang-up) that came before this call are reported at once.
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, connection->fd, &ev) != 0) {
    lock.unlock();
    connection.reset();
    return nullptr;
  }
  due_.emplace(due, id);
  parked_.emplace(id, Parked{std::move(connection), due, std::move(news)});
  // The loop may be asleep until after this one is due.
  const bool sooner = due < wake_at_;
  lock.unlock();
  if (sooner) rouse();
  return nullptr;
}

void ConnectionGate::wake() {
  // Set before the write, so that the loop it rouses finds the flag. No lock is taken, so a caller
  // may hold its own.
  news_ = true;
  rouse();
}

void ConnectionGate::rouse() {
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof(one));
}

// Called with mutex_ held.
std::unique_ptr<Connection> ConnectionGate::unpark(std::uint64_t id) {
  auto it = parked_.find(id);
  if (it == parked_.end()) return nullptr;
  std::unique_ptr<Connection> connection = std::move(it->second.connection);
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, connection->fd, nullptr);
  due_.erase({it->second.due, id});
  parked_.erase(it);
  return connection;
}

// Called with mutex_ held.
void ConnectionGate::hand_back(std::uint64_t id, std::vector<std::unique_ptr<Connection>>& ready) {
  std::unique_ptr<Connection> connection = unpark(id);
  if (!connection) return;
  busy_.insert(connection->fd);
  ready.push_back(std::move(connection));
}

// Called with mutex_ held.
void ConnectionGate::listen_parked(std::uint64_t id) {
  // Reads until the socket is empty, since an edge-triggered event is not repeated for bytes left
  // behind. A peer that closes its sending side is dropped here, whereas receive() still hands out
  // a complete head.
  auto it = parked_.find(id);
  if (it == parked_.end()) return;
  Connection& c = *it->second.connection;
  char chunk[8192];
  for (;;) {
    ssize_t n = ::recv(c.fd, chunk, sizeof(chunk), 0);
    if (n > 0) {
      // The next request, sent before this one is answered: kept for later.
      c.buffer.append(chunk, static_cast<std::size_t>(n));
      if (c.buffer.size() <= limits_.max_head) continue;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    }
    break;  // hung up, broken, or sending more than a request's head
  }
  unpark(id);  // closes it
}

void ConnectionGate::admit(int fd) {
  auto connection = std::make_unique<Connection>(fd);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  // Done before mutex_ is taken, because the kernel's answer about the owner may take up to 200
  // ms.
  connection->peer = peer_of(fd);
  // One deadline covers the whole head: receive() never moves it, so sending byte by byte gains no
  // time.
  auto deadline = Clock::now() + limits_.head_timeout;
  std::lock_guard lock(mutex_);
  wait(std::move(connection), deadline);
}

void ConnectionGate::finish(std::unique_ptr<Connection> connection, bool keep) {
  std::unique_lock lock(mutex_);
  busy_.erase(connection->fd);
  if (!keep || stopping_) {
    lock.unlock();
    connection.reset();
    return;
  }
  wait(std::move(connection), Clock::now() + limits_.keep_alive_timeout);
}

// Called with mutex_ held.
void ConnectionGate::wait(std::unique_ptr<Connection> connection, Clock::time_point deadline) {
  if (stopping_) return;  // closes it
  // Makes room by closing waiting connections, the peer's own first. With a limit of 8 and 8 held,
  // one goes and the new one becomes the eighth; a limit of 0 acts as 1. Busy and parked
  // connections are not counted.
  for (;;) {
    // Looked up anew each round, as close_waiting() erases the peer's entry along with its last
    // id.
    auto mine = by_peer_.find(connection->peer);
    if (mine == by_peer_.end() || mine->second.size() < std::max<std::size_t>(limits_.max_pending_per_peer, 1)) break;
    close_waiting(*mine->second.begin());
  }
  while (!waiting_.empty() && waiting_.size() >= std::max<std::size_t>(limits_.max_pending, 1)) {
    close_waiting(waiting_.begin()->first);
  }
  // Events carry this id, not the descriptor: one fetched before a close then finds nothing, where
  // a reused descriptor number would lead to another connection.
  std::uint64_t id = next_id_++;
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
  ev.data.u64 = id;
  // Edge-triggered: bytes that arrived before this call are reported at once.
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, connection->fd, &ev) != 0) return;  // closes it
  by_peer_[connection->peer].insert(id);
  deadlines_.emplace(deadline, id);
  waiting_.emplace(id, Waiting{std::move(connection), deadline});
}

// Called with mutex_ held.
void ConnectionGate::close_waiting(std::uint64_t id) {
  auto it = waiting_.find(id);
  if (it == waiting_.end()) return;
  Connection& c = *it->second.connection;
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
  deadlines_.erase({it->second.deadline, id});
  auto peer = by_peer_.find(c.peer);
  if (peer != by_peer_.end()) {
    peer->second.erase(id);
    if (peer->second.empty()) by_peer_.erase(peer);
  }
  waiting_.erase(it);
}

// Called with mutex_ held. Returns nullptr when the head is unfinished, leaving the connection
// waiting, or when it was closed.
std::unique_ptr<Connection> ConnectionGate::receive(std::uint64_t id) {
  auto it = waiting_.find(id);
  if (it == waiting_.end()) return nullptr;
  Connection& c = *it->second.connection;
  char chunk[8192];
  bool gone = false;
  for (;;) {
    ssize_t n = ::recv(c.fd, chunk, sizeof(chunk), 0);
    if (n > 0) {
      c.buffer.append(chunk, static_cast<std::size_t>(n));
      // A head that ended within the limit is still accepted when the bytes after it push the
      // buffer past max_head.
      if (c.buffer.size() > limits_.max_head) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    gone = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    break;
  }
  std::size_t head = head_length(c.buffer, c.scanned);
  if (head == 0 || head > limits_.max_head) {
    if (c.buffer.size() > limits_.max_head) {
      static constexpr char kTooLarge[] =
          "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      // Must not block, as this thread watches the other connections too, nor raise SIGPIPE when
      // the peer has gone.
      [[maybe_unused]] ssize_t n = ::send(c.fd, kTooLarge, sizeof(kTooLarge) - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      gone = true;
    }
    if (gone) close_waiting(id);
    return nullptr;
  }
  // The head is complete; a peer that has closed its sending side still gets its answer.
  std::unique_ptr<Connection> ready = std::move(it->second.connection);
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, ready->fd, nullptr);
  deadlines_.erase({it->second.deadline, id});
  auto peer = by_peer_.find(ready->peer);
  if (peer != by_peer_.end()) {
    peer->second.erase(id);
    if (peer->second.empty()) by_peer_.erase(peer);
  }
  waiting_.erase(it);
  busy_.insert(ready->fd);
  return ready;
}

void ConnectionGate::loop() {
  std::vector<epoll_event> events(256);
  std::vector<std::unique_ptr<Connection>> ready;
  std::vector<std::uint64_t> with_news;
  for (;;) {
    // Sleeps a second at most: wait() does not rouse the loop for a nearer deadline, so this cap
    // is what gets it noticed.
    int timeout_ms = 1000;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      const auto now = Clock::now();
      auto next = now + std::chrono::milliseconds(timeout_ms);
      if (!deadlines_.empty()) next = std::min(next, deadlines_.begin()->first);
      if (!due_.empty()) next = std::min(next, due_.begin()->first);
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - now);
      // The cast cuts off fractions, so 1 is added: 250.7 ms left becomes 251, and 0.4 becomes 1
      // instead of a busy loop of zero waits. A time already past gives 0.
      timeout_ms = static_cast<int>(std::clamp<long long>(left.count() + 1, 0, 1000));
      wake_at_ = now + std::chrono::milliseconds(timeout_ms);
    }
    int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), timeout_ms);
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      bool woken = false;
      for (int i = 0; i < n; ++i) {
        const std::uint64_t id = events[i].data.u64;
        if (id == 0) {
          woken = true;
        } else if (waiting_.contains(id)) {
          if (auto c = receive(id)) ready.push_back(std::move(c));
        } else {
          listen_parked(id);
        }
      }
      if (woken) {
        // Drained before news_ is taken: in the other order, a wake() between the two would lose
        // its signal and be left until the next timeout.
        std::uint64_t count = 0;
        [[maybe_unused]] ssize_t drained = ::read(wake_, &count, sizeof(count));
      }
      if (news_.exchange(false)) {
        for (const auto& [id, parked] : parked_) {
          // Collected first, because hand_back() erases from parked_ and would upset this
          // iteration.
          if (parked.news()) with_news.push_back(id);
        }
        for (std::uint64_t id : with_news) hand_back(id, ready);
        with_news.clear();
      }
      // Checked after the events, so a head completed in this round is handed out even if its
      // deadline has just passed.
      auto now = Clock::now();
      while (!deadlines_.empty() && deadlines_.begin()->first <= now) close_waiting(deadlines_.begin()->second);
      while (!due_.empty() && due_.begin()->first <= now) hand_back(due_.begin()->second, ready);
    }
    // Called without mutex_, so that ready_ may call finish() or park(). It runs on this thread,
    // and the gate handles no further events until it returns.
    for (auto& c : ready) ready_(std::move(c));
    ready.clear();
  }
}

}  // namespace kestrova::ui::detail
