/*
 * Runs each model call on its own thread and keeps its state in a map that callers query, cancel
 * or wait on. A run goes from asking to recording to ended, or straight from asking to ended when
 * the call fails or is cancelled. One mutex guards the map, the flags, the counter and the
 * listener; it is released before model calls, file writes, joins and the listener. Every run
 * finishes through end(), which publishes the result, wakes the waiters and then tells the
 * listener.
 */
#include "research/run_table.h"

#include <exception>
#include <utility>

#include "engine/project_lock.h"
#include "i18n/catalogue.h"
#include "platform/env.h"

namespace kestrova::research {

namespace {

// Ended runs kept for the pages that ask how they ended.
constexpr std::size_t kKeptEnded = 256;

}  // namespace

RunTable::~RunTable() { cancel_all(); }

std::optional<RunTable::RunId> RunTable::start(ResearchRequest request, double timeout) {
  std::vector<std::unique_ptr<Run>> old;
  RunId id = 0;
  {
    std::lock_guard lock(mutex_);
    // A run that is recording has not ended, so it still blocks a new one. Returning here leaves
    // the table untouched and the listener uncalled.
    for (const auto& [other, run] : runs_)
      if (!run->ended && run->project_id == request.project_id) return std::nullopt;
    old = take_old_locked();
    id = next_++;
    auto run = std::make_unique<Run>();
    // Copied before the thread's closure moves the request away.
    run->project_id = request.project_id;
    run->started = std::chrono::steady_clock::now();
    Run& r = *run;
    // The entry must be in the map before the thread starts, because the thread looks itself up
    // with at(id). The reference r stays valid, since only the owning pointer moves.
    runs_.emplace(id, std::move(run));
    ++changes_;
    // The thread starts while the lock is held; its first step takes the lock.
    r.thread = std::jthread([this, id, request = std::move(request), timeout, stop = r.stop.get_token()] {
      this->run(id, request, timeout, stop);
    });
  }
  // Destroying a run joins its thread, and a run just marked ended may still need the mutex in
  // changed(). Joining under the lock could therefore deadlock.
  old.clear();
  changed();
  return id;
}

void RunTable::run(RunId id, const ResearchRequest& request, double timeout, const std::stop_token& stop) {
  Ended ended;
  ModelReply reply;
  try {
    reply = ask_model(request, timeout, stop);
  } catch (const ModelCallError& e) {
    // A stop request also surfaces as a ModelCallError, so the token tells a cancelled call from a
    // failed one.
    ended.cancelled = stop.stop_requested();
    if (!ended.cancelled) {
      ended.outcome.kind = ResearchOutcome::Kind::ModelFailed;
      ended.outcome.failure = e.what();
    }
    ended.receipt_error = write_unanswered(request, e.reply(), ended.cancelled);
    end(id, std::move(ended));
    return;
  }
  {
    std::lock_guard lock(mutex_);
    Run& r = *runs_.at(id);
    // A cancel that came with the answer wins: nothing is recorded.
    if (r.stop.stop_requested()) {
      ended.cancelled = true;
    } else {
      // Set under the same lock in which cancel() tests it. Either the cancel comes first and the
      // answer is dropped, or recording is set first and cancel() returns false.
      r.recording = true;
    }
  }
  if (ended.cancelled) {
    ended.receipt_error = write_unanswered(request, reply, true);
  } else {
    try {
      RecordedRun recorded = record_answer(request, reply);
      ended.outcome = std::move(recorded.outcome);
      ended.receipt = std::move(recorded.receipt);
    } catch (const engine::ProjectBusy&) {
      // Another program kept the project for the whole of the wait: the
      // answer is given back, since nothing holds it now.
      ended.outcome.kind = ResearchOutcome::Kind::ProjectBusy;
      ended.outcome.answer = reply.answer;
    } catch (const std::exception& e) {
      ended.error = e.what();
    }
  }
  end(id, std::move(ended));
}

// Turns exceptions into text, because one that escaped the run's thread would terminate the
// program.
std::string RunTable::write_unanswered(const ResearchRequest& request, const ModelReply& reply, bool cancelled) {
  try {
    record_unanswered(request, reply, cancelled);
    return {};
  } catch (const engine::ProjectBusy&) {
    return i18n::tr("项目正被另一个程序占用");
  } catch (const std::exception& e) {
    return e.what();
  }
}

void RunTable::end(RunId id, Ended ended) {
  {
    std::lock_guard lock(mutex_);
    runs_.at(id)->ended = std::move(ended);
    ++changes_;
  }
  ended_cv_.notify_all();
  changed();
}

void RunTable::changed() {
  // The shared pointer keeps the function alive during the call even if follow() replaces it
  // meanwhile. Calling it unlocked lets the listener use the table, but it must not call
  // cancel_all(), which would join the thread it runs on.
  std::shared_ptr<std::function<void()>> listener;
  {
    std::lock_guard lock(mutex_);
    listener = listener_;
  }
  if (listener && *listener) (*listener)();
}

// The caller holds mutex_. With 258 ended runs the two with the lowest ids are taken; runs under
// way are skipped, so their threads can rely on at(id).
std::vector<std::unique_ptr<RunTable::Run>> RunTable::take_old_locked() {
  std::vector<std::unique_ptr<Run>> old;
  std::size_t ended = 0;
  for (const auto& [id, run] : runs_) ended += run->ended ? 1 : 0;
  // Oldest first: run ids grow with time.
  for (auto it = runs_.begin(); it != runs_.end() && ended > kKeptEnded;) {
    if (it->second->ended) {
      old.push_back(std::move(it->second));
      it = runs_.erase(it);
      --ended;
    } else {
      ++it;
    }
  }
  return old;
}

std::optional<RunTable::RunId> RunTable::running(std::string_view project_id) const {
  std::lock_guard lock(mutex_);
  for (const auto& [id, run] : runs_)
    if (!run->ended && run->project_id == project_id) return id;
  return std::nullopt;
}

std::size_t RunTable::count() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& [id, run] : runs_) n += run->ended ? 0 : 1;
  return n;
}

std::optional<std::chrono::seconds> RunTable::elapsed(RunId id) const {
  std::lock_guard lock(mutex_);
  const auto it = runs_.find(id);
  if (it == runs_.end() || it->second->ended) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - it->second->started);
}

// Only requests the stop: the run stays under way until its own thread reaches end().
bool RunTable::cancel(RunId id) {
  std::lock_guard lock(mutex_);
  const auto it = runs_.find(id);
  if (it == runs_.end() || it->second->ended || it->second->recording) return false;
  it->second->stop.request_stop();
  return true;
}

void RunTable::cancel_all() {
  std::vector<std::unique_ptr<Run>> all;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, run] : runs_)
      if (!run->ended && !run->recording) run->stop.request_stop();
  }
  // Joined without the lock: a run's last steps take it.
  std::vector<std::jthread> threads;
  {
    // Moving the handles out leaves the threads unjoinable, so a second call, such as the
    // destructor's after an explicit one, does not join them again.
    std::lock_guard lock(mutex_);
    for (auto& [id, run] : runs_)
      if (run->thread.joinable()) threads.push_back(std::move(run->thread));
  }
  for (std::jthread& t : threads) t.join();
}

std::optional<RunTable::Ended> RunTable::wait(RunId id, const std::stop_token& stop) {
  std::unique_lock lock(mutex_);
  // Looked up afresh each time, because the wait releases the lock and start() may erase the run.
  // Null means unknown or forgotten; an empty optional means still under way.
  auto ended = [&]() -> const std::optional<Ended>* {
    const auto it = runs_.find(id);
    return it == runs_.end() ? nullptr : &it->second->ended;
  };
  if (!ended()) return std::nullopt;
  ended_cv_.wait(lock, stop, [&] {
    const std::optional<Ended>* e = ended();
    return !e || e->has_value();
  });
  const std::optional<Ended>* e = ended();
  if (!e || !e->has_value()) return std::nullopt;
  return **e;
}

std::uint64_t RunTable::changes() const {
  std::lock_guard lock(mutex_);
  return changes_;
}

void RunTable::follow(std::function<void()> f) {
  auto listener = std::make_shared<std::function<void()>>(std::move(f));
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

RunTable& runs() {
  // What a run's thread uses is made before the table, so that a program
  // that ends without cancel_all has the table's destructor stop and join its
  // runs while all of that still stands.
  static RunTable& table = []() -> RunTable& {
    (void)platform::env();
    // Function statics are destroyed in reverse order of construction, so the table goes before
    // the environment made above.
    static RunTable t;
    return t;
  }();
  return table;
}

}  // namespace kestrova::research
