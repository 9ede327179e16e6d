/*
 * Runs comparisons in the background and lets other threads ask after them, wait for them or
 * cancel them. start makes an entry with one slot and one thread per answer; each thread runs
 * ask_answer and hands its result to end, which fills the slot, wakes the waiters and calls the
 * listener. An answer counts as running until its slot is filled. One mutex guards the entries and
 * the listener, and it must be free whenever a thread is joined or the listener is called, because
 * both can need it.
 */
#include "research/comparison_table.h"

#include <algorithm>
#include <utility>

#include "platform/env.h"

namespace kestrova::research {

namespace {

// Ended comparisons kept for the pages that ask how their answers ended.
constexpr std::size_t kKeptEnded = 64;

}  // namespace

// True while at least one answer has no result yet; an entry without answers is not under way.
bool ComparisonTable::Entry::under_way() const {
  return std::any_of(answers.begin(), answers.end(), [](const auto& a) { return !a->ended; });
}

// Joins the threads before the mutex and the entries they use are destroyed.
ComparisonTable::~ComparisonTable() { cancel_all(); }

// Allows one running comparison per project: false means another is under way and no call was
// started.
bool ComparisonTable::start(PreparedComparison prepared, double timeout) {
  std::vector<std::unique_ptr<Entry>> old;
  {
    std::lock_guard lock(mutex_);
    const std::string project_id = prepared.requests.empty() ? std::string() : prepared.requests.front().project_id;
    for (const auto& e : entries_)
      if (e->project_id == project_id && e->under_way()) return false;
    old = take_old_locked();
    auto entry = std::make_unique<Entry>();
    entry->project_id = project_id;
    entry->comparison_id = prepared.comparison.id;
    entry->started = std::chrono::steady_clock::now();
    // All slots are made before the first thread starts, and each sits behind its own pointer, so
    // its address holds.
    for (ResearchRequest& request : prepared.requests) {
      auto answer = std::make_unique<Answer>();
      answer->label = request.comparison ? request.comparison->label : std::string();
      entry->answers.push_back(std::move(answer));
    }
    // The threads start while the lock is held; their last step takes it.
    for (std::size_t i = 0; i < entry->answers.size(); ++i) {
      // The thread owns copies of all it needs and finds its slot again by id and place. Its stop
      // token comes from the slot's own stop source, the one cancel uses, not from the jthread.
      Answer& a = *entry->answers[i];
      a.thread = std::jthread([this, id = entry->comparison_id, i, request = std::move(prepared.requests[i]), timeout,
                               stop = a.stop.get_token()] { end(id, i, ask_answer(request, timeout, stop)); });
    }
    // A call that ends at once waits in end for the mutex, so it finds the entry already listed.
    entries_.push_back(std::move(entry));
  }
  // Destroying an entry joins its threads, and one that has filled its slot may still be in
  // changed, waiting for the mutex. Hence this comes after the unlock.
  old.clear();
  changed();
  return true;
}

// The last step of an answer's thread.
void ComparisonTable::end(const std::string& comparison_id, std::size_t place, AnswerEnd ended) {
  {
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_)
      if (e->comparison_id == comparison_id) {
        e->answers.at(place)->ended = std::move(ended);
        break;
      }
  }
  // All waiters share one condition variable, whichever answer they want, so each is woken to
  // check its own.
  ended_cv_.notify_all();
  changed();
}

// Call it without the mutex. The shared pointer keeps the listener alive during the call even if
// follow replaces it meanwhile, and the listener may itself query the table.
void ComparisonTable::changed() {
  std::shared_ptr<std::function<void()>> listener;
  {
    std::lock_guard lock(mutex_);
    listener = listener_;
  }
  if (listener && *listener) (*listener)();
}

// Takes out the earliest started of the ended entries until kKeptEnded remain: with 66 ended, the
// first two go. The caller holds the mutex and must destroy the result after releasing it.
std::vector<std::unique_ptr<ComparisonTable::Entry>> ComparisonTable::take_old_locked() {
  std::vector<std::unique_ptr<Entry>> old;
  std::size_t ended = 0;
  for (const auto& e : entries_) ended += e->under_way() ? 0 : 1;
  for (auto it = entries_.begin(); it != entries_.end() && ended > kKeptEnded;) {
    if (!(*it)->under_way()) {
      old.push_back(std::move(*it));
      it = entries_.erase(it);
      --ended;
    } else {
      ++it;
    }
  }
  return old;
}

// The caller holds the mutex; the pointer is good only until it is released, as the entry may then
// be dropped.
const ComparisonTable::Answer* ComparisonTable::find_locked(std::string_view comparison_id,
                                                            std::string_view label) const {
  for (const auto& e : entries_)
    if (e->comparison_id == comparison_id)
      for (const auto& a : e->answers)
        if (a->label == label) return a.get();
  return nullptr;
}

std::optional<std::string> ComparisonTable::running(std::string_view project_id) const {
  std::lock_guard lock(mutex_);
  for (const auto& e : entries_)
    if (e->project_id == project_id && e->under_way()) return e->comparison_id;
  return std::nullopt;
}

// Empty both when all answers have ended and when the table does not know the comparison.
std::vector<std::string> ComparisonTable::waiting(std::string_view comparison_id) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& e : entries_)
    if (e->comparison_id == comparison_id)
      for (const auto& a : e->answers)
        if (!a->ended) out.push_back(a->label);
  return out;
}

// Counts answers still running, not comparisons.
std::size_t ComparisonTable::count() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& e : entries_)
    for (const auto& a : e->answers) n += a->ended ? 0 : 1;
  return n;
}

// Measured from the start of the comparison and cut to whole seconds, so 2.9 s gives 2. None once
// the answer has ended.
std::optional<std::chrono::seconds> ComparisonTable::elapsed(std::string_view comparison_id,
                                                             std::string_view label) const {
  std::lock_guard lock(mutex_);
  for (const auto& e : entries_)
    if (e->comparison_id == comparison_id)
      for (const auto& a : e->answers)
        if (a->label == label && !a->ended)
          return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - e->started);
  return std::nullopt;
}

// True means the stop was requested, not that the call is over: the answer stays under way until
// its thread reaches end.
bool ComparisonTable::cancel(std::string_view comparison_id, std::string_view label) {
  std::lock_guard lock(mutex_);
  for (const auto& e : entries_)
    if (e->comparison_id == comparison_id)
      for (const auto& a : e->answers)
        if (a->label == label && !a->ended) {
          a->stop.request_stop();
          return true;
        }
  return false;
}

void ComparisonTable::cancel_all() {
  std::vector<std::jthread> threads;
  {
    // All stops are requested before the first join, so the calls wind down together. Moving the
    // handles out leaves nothing joinable for a later call or for the entries' destructors.
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_)
      for (const auto& a : e->answers) {
        if (!a->ended) a->stop.request_stop();
        if (a->thread.joinable()) threads.push_back(std::move(a->thread));
      }
  }
  // Joined without the lock: an answer's last step takes it.
  for (std::jthread& t : threads) t.join();
}

// None for an unknown answer, for one dropped while waiting, or when stop comes before the result.
std::optional<AnswerEnd> ComparisonTable::wait(std::string_view comparison_id, std::string_view label,
                                               const std::stop_token& stop) {
  std::unique_lock lock(mutex_);
  if (!find_locked(comparison_id, label)) return std::nullopt;
  // Looked up afresh at each wake, since the mutex was released during the wait and a pointer from
  // before may be stale.
  ended_cv_.wait(lock, stop, [&] {
    const Answer* a = find_locked(comparison_id, label);
    return !a || a->ended.has_value();
  });
  const Answer* a = find_locked(comparison_id, label);
  // A stop ends the wait without the condition being met, so the result is checked again.
  if (!a || !a->ended) return std::nullopt;
  return *a->ended;
}

// Replaces the listener; a call of the former one already begun in changed may still be running on
// return.
void ComparisonTable::follow(std::function<void()> f) {
  auto listener = std::make_shared<std::function<void()>>(std::move(f));
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

ComparisonTable& comparisons() {
  // What an answer's thread uses is made before the table, so that a program
  // that ends without cancel_all has the table's destructor stop and join its
  // threads while all of that still stands.
  static ComparisonTable& table = []() -> ComparisonTable& {
    (void)platform::env();
    static ComparisonTable t;
    return t;
  }();
  return table;
}

}  // namespace kestrova::research
