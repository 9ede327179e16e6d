// Holds accepted connections until a whole request head has arrived, so that a
// worker thread is only ever spent on a request that can be answered at once.
// Toolkit-internal: the page server puts it between accept() and its workers.
//
// Rules it keeps:
//   - a connection has one deadline for its whole request head, counted from
//     accept (or, for a kept-alive connection, from the end of its last answer);
//     it is closed when the deadline passes;
//   - a head longer than max_head is answered 431 and closed;
//   - at most max_pending connections wait overall and at most
//     max_pending_per_peer per peer (one local account at one address); when a
//     new one would pass a bound, the oldest waiting one of that group is closed.
//     A fresh connection that sends its request is therefore never pushed out
//     by connections that only hold a socket open.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace kestrova::ui::detail {

// One accepted connection and the bytes received on it not yet used by a request.
struct Connection {
  explicit Connection(int socket) : fd(socket) {}
  ~Connection();  // closes fd
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int fd;
  std::string peer;         // the group the per-peer bound counts in
  std::string buffer;       // received bytes; the next request starts at offset 0
  std::size_t scanned = 0;  // how far buffer has been searched for the end of a head
};

// The length of the request head at the start of buffer (up to and including
// its blank line), or 0 while it is incomplete. scanned carries the search on.
std::size_t head_length(const std::string& buffer, std::size_t& scanned);

// Who is at the other end of a loopback connection: the peer's address and,
// where the system says so, the local account that owns the peer's socket.
std::string peer_of(int fd);

class ConnectionGate {
 public:
  struct Limits {
    std::chrono::milliseconds head_timeout{10000};
    std::chrono::milliseconds keep_alive_timeout{5000};
    std::size_t max_pending = 2048;
    std::size_t max_pending_per_peer = 768;
    std::size_t max_head = std::size_t{16} * 1024;
  };
  // Gets each connection whose head has arrived; runs on the gate's thread and
  // must hand the connection on quickly.
  using Ready = std::function<void(std::unique_ptr<Connection>)>;

  ConnectionGate(Limits limits, Ready ready);
  ~ConnectionGate();  // stops
  ConnectionGate(const ConnectionGate&) = delete;
  ConnectionGate& operator=(const ConnectionGate&) = delete;

  // Takes a freshly accepted socket.
  void admit(int fd);
  // Takes back a connection handed out by Ready once its request is answered:
  // kept (waiting for its next request) or closed. Handed-out connections
  // must come back through here.
  void finish(std::unique_ptr<Connection> connection, bool keep);
  // Closes every waiting connection, cuts those being served short and closes
  // whatever is admitted or finished afterwards.
  void stop();
  std::size_t pending();

 private:
  using Clock = std::chrono::steady_clock;
  struct Waiting {
    std::unique_ptr<Connection> connection;
    Clock::time_point deadline;
  };
  void wait(std::unique_ptr<Connection> connection, Clock::time_point deadline);
  void close_waiting(std::uint64_t id);
  void loop();
  // Reads what has arrived on id; returns the connection when its head is
  // complete (taken out of the waiting set).
  std::unique_ptr<Connection> receive(std::uint64_t id);

  const Limits limits_;
  const Ready ready_;
  int epoll_ = -1;
  int wake_ = -1;  // eventfd that ends the loop
  std::mutex mutex_;
  bool stopping_ = false;
  std::uint64_t next_id_ = 1;  // ids grow with time: the smallest is the oldest
  std::map<std::uint64_t, Waiting> waiting_;
  std::set<std::pair<Clock::time_point, std::uint64_t>> deadlines_;
  std::unordered_map<std::string, std::set<std::uint64_t>> by_peer_;
  std::unordered_set<int> busy_;  // sockets of connections being served
  std::thread thread_;
};

}  // namespace kestrova::ui::detail
