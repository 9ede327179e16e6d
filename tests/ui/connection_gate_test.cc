// The connection gate's parked connections, over socket pairs: each comes
// back to be served when it is due or has news, keeps what its client sends
// meanwhile, and is closed when the client hangs up or the gate stops.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ui/connection_gate.h"

namespace detail = kestrova::ui::detail;
using namespace std::chrono_literals;

namespace {

using Clock = detail::ConnectionGate::Clock;
constexpr auto kLong = 30s;  // what a slow machine still does in time; never waited out when all is well

// A gate whose ready connections queue up for the test to take.
class GateTest : public ::testing::Test {
 protected:
  GateTest()
      : gate_(detail::ConnectionGate::Limits{}, [this](std::unique_ptr<detail::Connection> c) {
          {
            std::lock_guard lock(mutex_);
            ready_.push_back(std::move(c));
          }
          cv_.notify_all();
        }) {}

  ~GateTest() override {
    gate_.stop();
    for (int fd : clients_) ::close(fd);
  }

  // The client's end of a new connection the gate has admitted.
  int connect() {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    clients_.push_back(ends[0]);
    gate_.admit(ends[1]);
    return ends[0];
  }

  // The next connection handed out, or nullptr when none comes within within.
  std::unique_ptr<detail::Connection> next_ready(std::chrono::milliseconds within = kLong) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, within, [this] { return !ready_.empty(); })) return nullptr;
    auto c = std::move(ready_.front());
    ready_.pop_front();
    return c;
  }

  // A connection whose request head has come, as a worker holds it.
  std::unique_ptr<detail::Connection> served(int& client) {
    client = connect();
    send(client, "POST /_ui/poll HTTP/1.1\r\n\r\n");
    return next_ready();
  }

  static void send(int fd, const std::string& bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }

  // Whether the gate closed its end of client's connection within kLong.
  static bool closed(int client) {
    pollfd p{client, POLLIN, 0};
    char byte;
    return ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kLong).count())) == 1 &&
           ::recv(client, &byte, 1, MSG_DONTWAIT) == 0;
  }

  bool parked_drops_to_zero() {
    const auto until = Clock::now() + kLong;
    while (gate_.parked() != 0 && Clock::now() < until) std::this_thread::sleep_for(5ms);
    return gate_.parked() == 0;
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<detail::Connection>> ready_;
  std::vector<int> clients_;
  detail::ConnectionGate gate_;
};

TEST_F(GateTest, AParkedConnectionComesBackWhenDueWithWhatItsClientSentMeanwhile) {
  int client = -1;
  auto c = served(client);
  ASSERT_TRUE(c);
  c->buffer.clear();  // its request taken
  const int fd = c->fd;
  EXPECT_EQ(gate_.park(std::move(c), Clock::now() + 200ms, [] { return false; }), nullptr);
  EXPECT_EQ(gate_.parked(), 1u);
  send(client, "GET /next HTTP/1.1\r\n\r\n");  // sent before the first answer
  auto back = next_ready();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->fd, fd);
  EXPECT_EQ(back->buffer, "GET /next HTTP/1.1\r\n\r\n");
  EXPECT_EQ(gate_.parked(), 0u);
  gate_.finish(std::move(back), false);
  EXPECT_TRUE(closed(client));
}

TEST_F(GateTest, NewsBringsAParkedConnectionBackLongBeforeItIsDue) {
  int quiet_client = -1;
  int client = -1;
  auto quiet = served(quiet_client);
  auto c = served(client);
  ASSERT_TRUE(quiet && c);
  const int fd = c->fd;
  auto news = std::make_shared<std::atomic<bool>>(false);
  EXPECT_EQ(gate_.park(std::move(quiet), Clock::now() + 1h, [] { return false; }), nullptr);
  EXPECT_EQ(gate_.park(std::move(c), Clock::now() + 1h, [news] { return news->load(); }), nullptr);
  gate_.wake();  // nothing new yet: both stay
  EXPECT_EQ(next_ready(300ms), nullptr);
  *news = true;
  gate_.wake();
  auto back = next_ready();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->fd, fd);
  EXPECT_EQ(gate_.parked(), 1u);  // the other one had none
  gate_.finish(std::move(back), false);
}

TEST_F(GateTest, NewsThatCameAlreadyLeavesTheConnectionWithItsCaller) {
  int client = -1;
  auto c = served(client);
  ASSERT_TRUE(c);
  const int fd = c->fd;
  auto back = gate_.park(std::move(c), Clock::now() + 1h, [] { return true; });
  ASSERT_TRUE(back);
  EXPECT_EQ(back->fd, fd);
  EXPECT_EQ(gate_.parked(), 0u);
  gate_.finish(std::move(back), false);
}

TEST_F(GateTest, AClientThatHangsUpIsClosedAndNeverServed) {
  int client = -1;
  auto c = served(client);
  ASSERT_TRUE(c);
  EXPECT_EQ(gate_.park(std::move(c), Clock::now() + 1h, [] { return false; }), nullptr);
  ::shutdown(client, SHUT_WR);  // the page was left
  EXPECT_TRUE(parked_drops_to_zero());
  EXPECT_TRUE(closed(client));
  EXPECT_EQ(next_ready(100ms), nullptr);
}

TEST_F(GateTest, StoppingClosesParkedConnectionsAndAnyParkedAfter) {
  int first_client = -1;
  int late_client = -1;
  auto first = served(first_client);
  auto late = served(late_client);
  ASSERT_TRUE(first && late);
  EXPECT_EQ(gate_.park(std::move(first), Clock::now() + 1h, [] { return false; }), nullptr);
  gate_.stop();
  EXPECT_EQ(gate_.parked(), 0u);
  EXPECT_TRUE(closed(first_client));
  EXPECT_EQ(gate_.park(std::move(late), Clock::now() + 1h, [] { return true; }), nullptr);
  EXPECT_TRUE(closed(late_client));
}

}  // namespace
