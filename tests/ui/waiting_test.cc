// Waiting work: started by a handler, run beside the UI thread, continued on
// it, and brought to the page by polling.
#include "ui/waiting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "ui/testing.h"

namespace ui = kestrova::ui;

namespace {

using namespace std::chrono_literals;

// Sets how long a poll may be held and leaves the other driver options at their defaults.
ui::testing::DriverOptions holding(std::chrono::milliseconds poll_hold) {
  ui::testing::DriverOptions o;
  o.poll_hold = poll_hold;
  return o;
}

// What the waiting work of the demo page waits for: the test opens it with
// an answer or a failure.
struct Gate {
  // Guards answer and failure, which the test thread writes and the worker reads.
  std::mutex mutex;
  // The _any variant is needed because only it has a wait that takes a stop token.
  std::condition_variable_any cv;
  std::optional<std::string> answer;
  std::optional<std::string> failure;
  // Atomic so that the tests can watch the two counters without taking the mutex.
  std::atomic<int> stops_seen{0};
  std::atomic<int> finished{0};

  // The value stays set, so work that reaches await only after the gate was opened returns at
  // once.
  void open(std::string text, bool fail = false) {
    {
      std::lock_guard lock(mutex);
      (fail ? failure : answer) = std::move(text);
    }
    // Notifies after the lock is released, so a woken worker does not run straight into a held
    // mutex.
    cv.notify_all();
  }
  // Waits (on a worker) until opened or stopped.
  std::string await(std::stop_token stop) {
    std::unique_lock lock(mutex);
    // Returns the final value of the condition: false only if a stop was requested while neither
    // value was set. If both happened, the opened gate wins over the stop.
    bool opened = cv.wait(lock, stop, [&] { return answer || failure; });
    // Counts every way out, including the stop and the throw below, so it tells how many works
    // have run through the gate.
    ++finished;
    if (!opened) {
      ++stops_seen;
      return "stopped";
    }
    if (failure) throw std::runtime_error(*failure);
    return *answer;
  }
};

// A page whose button starts one wait on the gate.
class WaitingTest : public ::testing::Test {
 protected:
  // The builder captures this, and gate_ is read at the click, so a test can put in a fresh gate
  // before pressing Start.
  WaitingTest() {
    app_.route("/", [this](ui::Page& page) {
      auto& status = page.label("").named("status");
      auto& ticks = page.label("").named("ticks");
      auto& counter = page.label("0").named("counter");
      // Shared between the Start and Cancel handlers, which both run after the builder has
      // returned. Start fills it in and Cancel uses it.
      auto wait = std::make_shared<ui::Wait>();
      auto& start = page.button("Start");
      start.on_click([this, &page, &status, &ticks, &start, wait] {
        // The work holds its own reference, so the gate stays alive for the worker even if the
        // test replaces gate_ or ends first.
        std::shared_ptr<Gate> gate = gate_;
        *wait = ui::wait(
            page, [gate](std::stop_token stop) { return gate->await(stop); },
            [&status, &start](std::string answer) {
              // Comes before the possible throw, so the button is released even when the
              // continuation fails.
              start.set_busy(false);
              if (answer == "throw") throw std::runtime_error("the continuation failed");
              status.set_text("done: " + answer);
            },
            [&status, &start](std::exception_ptr failure) {
              // An exception_ptr can only be inspected by throwing it again. The message "no
              // <route>" ends up as "failed: no <route>".
              start.set_busy(false);
              try {
                std::rethrow_exception(failure);
              } catch (const std::exception& e) {
                status.set_text(std::string("failed: ") + e.what());
              }
            },
            [&ticks](std::chrono::seconds elapsed) { ticks.set_text(std::to_string(elapsed.count()) + " s"); });
        // Safe to set after ui::wait has returned: the continuation also runs on the UI thread, so
        // it cannot get in before this handler ends.
        status.set_text("waiting");
        start.set_busy(true);
      });
      page.button("Cancel", [&status, wait] {
        wait->cancel();
        status.set_text("cancelled");
      });
      page.button("Count", [&counter] { counter.set_text(std::to_string(std::stoi(counter.text()) + 1)); });
      // The handler would change the counter, so a click that wrongly gets through becomes
      // visible.
      auto& hidden = page.button("Hidden", [&counter] { counter.set_text("hidden was clicked"); });
      hidden.set_hidden(true);
    });
  }
  // Lets a worker that is still blocked on the current gate finish instead of waiting forever.
  ~WaitingTest() override { gate_->open("released"); }

  ui::App app_;
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

TEST_F(WaitingTest, ResultOrFailureContinuesOnThePageWithoutAnEvent) {
  struct Case {
    const char* answer;
    bool fail;
    const char* status;
  };
  const Case cases[] = {{"42", false, "done: 42"}, {"no <route>", true, "failed: no <route>"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // A new gate for each case, since an opened one would keep its old answer and let the next
    // work through at once.
    gate_ = std::make_shared<Gate>();
    ui::testing::Driver driver(app_);
    auto page = driver.open();
    EXPECT_FALSE(page.waiting());
    page.button("Start").click();
    EXPECT_TRUE(page.waiting());
    EXPECT_EQ(page.label("status").text(), "waiting");
    EXPECT_TRUE(page.button("Start").busy());
    gate_->open(c.answer, c.fail);
    page.settle(5s);
    EXPECT_EQ(page.label("status").text(), c.status);
    EXPECT_FALSE(page.button("Start").busy());
    // A failure passed to the failure continuation counts as handled and raises no notice.
    EXPECT_TRUE(page.notices().empty());
  }
}

TEST_F(WaitingTest, OtherEventsAreAnsweredWhileWorkWaits) {
  ui::testing::Driver driver(app_);
  auto waiting = driver.open();
  auto other = driver.open();
  waiting.button("Start").click();
  other.button("Count").click();
  waiting.button("Count").click();
  // Both pages read "1" because each visit has its own counter, and both clicks are answered while
  // the gate is still closed.
  EXPECT_EQ(other.label("counter").text(), "1");
  EXPECT_EQ(waiting.label("counter").text(), "1");
  EXPECT_EQ(waiting.label("status").text(), "waiting");
  EXPECT_TRUE(waiting.waiting());
}

TEST_F(WaitingTest, BusyAndHiddenButtonsTakeNoClicks) {
  ui::testing::Driver driver(app_);
  auto page = driver.open();
  EXPECT_TRUE(page.button("Hidden").hidden());
  page.button("Hidden").click();
  EXPECT_EQ(page.label("counter").text(), "0");
  page.button("Start").click();
  page.button("Start").click();  // busy: no second wait
  gate_->open("once");
  page.settle(5s);
  EXPECT_EQ(page.label("status").text(), "done: once");
  // A second wait would have gone through the same gate and raised the count to 2.
  EXPECT_EQ(gate_->finished.load(), 1);
}

TEST_F(WaitingTest, TickerCountsTheSecondsWhileThePagePolls) {
  ui::testing::Driver driver(app_);
  auto page = driver.open();
  page.button("Start").click();
  EXPECT_EQ(page.label("ticks").text(), "");
  // Nothing else changes: the poll is held until the first tick is due.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(page.poll());
  // The first tick is due after one second; 900 ms leaves some slack for the time that passed
  // since the click.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 900ms);
  EXPECT_EQ(page.label("ticks").text(), "1 s");
  EXPECT_TRUE(page.poll());
  EXPECT_EQ(page.label("ticks").text(), "2 s");
}

TEST_F(WaitingTest, PollAnswersAsSoonAsTheContinuationRan) {
  // The hold is far longer than the limit checked below, so a poll that merely runs out its hold
  // fails the test.
  ui::testing::Driver driver(app_, holding(10s));
  auto page = driver.open();
  page.button("Start").click();
  // poll blocks the test thread, so the gate has to be opened from another one.
  std::thread opener([this] {
    std::this_thread::sleep_for(100ms);
    gate_->open("soon");
  });
  const auto t0 = std::chrono::steady_clock::now();
  page.poll();
  opener.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 900ms);  // before the first tick
  EXPECT_EQ(page.label("status").text(), "done: soon");
  EXPECT_FALSE(page.waiting());
}

TEST_F(WaitingTest, CancelEndsTheWaitAndDropsItsResult) {
  // No result will come after the cancel, so a short hold keeps the later poll from dragging on.
  ui::testing::Driver driver(app_, holding(200ms));
  auto page = driver.open();
  page.button("Start").click();
  page.button("Cancel").click();
  EXPECT_EQ(page.label("status").text(), "cancelled");
  EXPECT_FALSE(page.waiting());
  // The work saw its stop token; nothing of it reaches the page.
  for (int i = 0; i < 100 && gate_->stops_seen == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(gate_->stops_seen.load(), 1);
  // The stopped work still returned "stopped". If that result were delivered, this poll would turn
  // the status into "done: stopped".
  page.poll();
  EXPECT_EQ(page.label("status").text(), "cancelled");
  EXPECT_TRUE(page.button("Start").busy());  // left as the page set it
}

TEST_F(WaitingTest, ResultOfWorkThatIgnoresCancellingIsDropped) {
  // A work without a stop token runs to its end; its result must not arrive.
  auto gate = std::make_shared<Gate>();
  auto done = std::make_shared<std::atomic<bool>>(false);
  ui::App app;
  app.route("/", [gate, done](ui::Page& page) {
    auto& status = page.label("").named("status");
    auto wait = std::make_shared<ui::Wait>();
    page.button("Start", [&page, &status, gate, done, wait] {
      *wait = ui::wait(
          page, [gate] { return gate->await({}); },
          [&status, done](const std::string& a) {
            *done = true;
            status.set_text(a);
          },
          [](std::exception_ptr) {});
    });
    page.button("Cancel", [wait] { wait->cancel(); });
  });
  ui::testing::Driver driver(app, holding(100ms));
  auto page = driver.open();
  page.button("Start").click();
  page.button("Cancel").click();
  // Opened only after the cancel, so the work does produce a result and the test can see it being
  // dropped.
  gate->open("late");
  for (int i = 0; i < 100 && gate->finished == 0; ++i) std::this_thread::sleep_for(10ms);
  // finished is raised inside await, before the work has returned. The extra pause leaves time for
  // the result to be handed over, if it were going to be.
  std::this_thread::sleep_for(50ms);
  page.poll();
  EXPECT_FALSE(*done);
  EXPECT_EQ(page.label("status").text(), "");
}

TEST_F(WaitingTest, ClosingTheVisitCancelsItsWaits) {
  ui::testing::Driver driver(app_);
  auto page = driver.open();
  page.button("Start").click();
  page.close();
  for (int i = 0; i < 100 && gate_->stops_seen == 0; ++i) std::this_thread::sleep_for(10ms);
  // The gate was not opened, so the work can only have ended through its stop token.
  EXPECT_EQ(gate_->stops_seen.load(), 1);
  EXPECT_THROW(page.poll(), ui::Error);  // expired
}

TEST_F(WaitingTest, StoppingTheToolkitCancelsPendingWaits) {
  {
    // The inner scope destroys the driver while app_ and gate_ live on, so the worker can still
    // record the stop.
    ui::testing::Driver driver(app_);
    auto page = driver.open();
    page.button("Start").click();
  }
  for (int i = 0; i < 100 && gate_->stops_seen == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(gate_->stops_seen.load(), 1);
}

TEST_F(WaitingTest, FailingContinuationIsANotice) {
  ui::testing::Driver driver(app_);
  auto page = driver.open();
  page.button("Start").click();
  // "throw" is a normal answer: the work succeeds, and it is the continuation that throws on
  // seeing it.
  gate_->open("throw");
  page.settle(5s);
  ASSERT_EQ(page.notices().size(), 1u);
  EXPECT_EQ(page.notices()[0], "the continuation failed");
  // The throw comes before set_text, so the status keeps what the click handler wrote.
  EXPECT_EQ(page.label("status").text(), "waiting");
  EXPECT_FALSE(page.button("Start").busy());  // what it changed before it threw stays
}

TEST(WaitingOutsideTheToolkit, NeedsAServedPage) {
  // A page built directly, not through a route and a driver or server, has no toolkit behind it to
  // run the work, so ui::wait throws at the call.
  ui::Page page;
  EXPECT_THROW(ui::wait(
                   page, [] { return 1; }, [](int) {}, [](std::exception_ptr) {}),
               ui::Error);
}

}  // namespace
