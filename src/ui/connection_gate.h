// Holds accepted connections until a whole request head has arrived, so that a
// worker thread is only ever spent on a request that can be answered at once,
// and holds connections whose request waits for its answer (a long poll)
// until there is news or the answer is due, so that no worker waits with them.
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
//     by connections that only hold a socket open;
//   - a parked connection (its request waiting for its answer) counts against
//     neither bound: it is handed back once its answer is due, and closed when
//     its client hangs up or sends more than max_head bytes meanwhile.
#pragma once

#include <atomic>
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
#include <vector>

namespace kestrova::ui::detail {

// What a parked connection carries back to the worker that answers its
// request; the front says what it holds.
struct Unanswered {
  Unanswered() = default;
  virtual ~Unanswered() = default;
  Unanswered(const Unanswered&) = delete;
  Unanswered& operator=(const Unanswered&) = delete;
};

// One accepted connection and the bytes received on it not yet used by a request.
struct Connection {
  explicit Connection(int socket) : fd(socket) {}
  ~Connection();  // closes fd
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int fd;
  std::string peer;                        // the group the per-peer bound counts in
  std::string buffer;                      // received bytes; the next request starts at offset 0
  std::size_t scanned = 0;                 // how far buffer has been searched for the end of a head
  std::unique_ptr<Unanswered> unanswered;  // a request whose answer waits, while parked
};

// The length of the request head at the start of buffer (up to and including
// its blank line), or 0 while it is incomplete. scanned carries the search on.
std::size_t head_length(const std::string& buffer, std::size_t& scanned);

// Who is at the other end of a loopback connection: the peer's address and,
// where the system says so, the local account that owns the peer's socket.
std::string peer_of(int fd);

class ConnectionGate {
 public:
  using Clock = std::chrono::steady_clock;
  struct Limits {
    std::chrono::milliseconds head_timeout{10000};
    std::chrono::milliseconds keep_alive_timeout{5000};
    std::size_t max_pending = 2048;
    std::size_t max_pending_per_peer = 768;
    std::size_t max_head = std::size_t{16} * 1024;
  };
  // Gets each connection whose head has arrived, and each parked one handed
  // back; runs on the gate's thread and must hand the connection on quickly.
  using Ready = std::function<void(std::unique_ptr<Connection>)>;
  // Whether a parked connection has news; called on the gate's thread, and
  // on the thread that parks it, with the gate's lock held: it must be quick
  // and must not call the gate.
  using News = std::function<bool()>;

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
  // Takes a connection handed out by Ready whose request waits for its
  // answer (connection->unanswered says which): it is handed back through
  // Ready when due comes or, once wake() has been called, news() holds. When
  // news() holds already, the connection comes straight back instead (and
  // is still the caller's to answer); otherwise nullptr.
  std::unique_ptr<Connection> park(std::unique_ptr<Connection> connection, Clock::time_point due, News news);
  // There may be news for parked connections: the gate's thread asks each;
  // any thread, quick.
  void wake();
  // Closes every waiting and parked connection, cuts those being served
  // short and closes whatever is admitted, finished or parked afterwards.
  void stop();
  std::size_t pending();
  std::size_t parked();

 private:
  struct Waiting {
    std::unique_ptr<Connection> connection;
    Clock::time_point deadline;
  };
  struct Parked {
    std::unique_ptr<Connection> connection;
    Clock::time_point due;
    News news;
  };
  void wait(std::unique_ptr<Connection> connection, Clock::time_point deadline);
  void close_waiting(std::uint64_t id);
  void loop();
  // Reads what has arrived on id; returns the connection when its head is
  // complete (taken out of the waiting set).
  std::unique_ptr<Connection> receive(std::uint64_t id);
  // Reads what a parked connection's client sent meanwhile; closes it when
  // the client has hung up.
  void listen_parked(std::uint64_t id);
  // Takes id out of the parked set.
  std::unique_ptr<Connection> unpark(std::uint64_t id);
  // Takes id out of the parked set into ready, as a connection being served.
  void hand_back(std::uint64_t id, std::vector<std::unique_ptr<Connection>>& ready);
  // Wakes the loop.
  void rouse();

  const Limits limits_;
  const Ready ready_;
  int epoll_ = -1;
  int wake_ = -1;  // eventfd that wakes the loop: to stop, or to ask the parked for news
  std::mutex mutex_;
  bool stopping_ = false;
  std::uint64_t next_id_ = 1;  // ids grow with time: the smallest is the oldest
  std::map<std::uint64_t, Waiting> waiting_;
  std::set<std::pair<Clock::time_point, std::uint64_t>> deadlines_;
  std::unordered_map<std::string, std::set<std::uint64_t>> by_peer_;
  std::unordered_map<std::uint64_t, Parked> parked_;
  std::set<std::pair<Clock::time_point, std::uint64_t>> due_;  // of the parked
  Clock::time_point wake_at_;                                  // when the loop wakes next at the latest
  std::atomic<bool> news_{false};                              // wake() called since the loop last asked
  std::unordered_set<int> busy_;                               // sockets of connections being served
  std::thread thread_;
};

}  // namespace kestrova::ui::detail
