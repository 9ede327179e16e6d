// Comparisons under way that belong to the program, not to the page that
// started them (as research runs do, run_table.h).
//
// A comparison is started once, from a page of any visit; each of its
// answers is asked on a thread of its own (ask_answer, compare.h) and goes on
// until it comes, the call fails or somebody cancels that one answer.
// Leaving or reloading the page does not end them: every answer that comes
// leaves its receipt as if the page were still open. Pages follow an answer
// through wait() and the change counter; ending the program cancels what
// still waits (cancel_all).
//
// One comparison under way per project at a time, across all visits. Every
// operation may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "research/compare.h"

namespace kestrova::research {

class ComparisonTable {
 public:
  ComparisonTable() = default;
  // Cancels every answer that still waits and waits for their threads.
  ~ComparisonTable();
  ComparisonTable(const ComparisonTable&) = delete;
  ComparisonTable& operator=(const ComparisonTable&) = delete;

  // Asks every answerer of the prepared comparison (each wait bounded by
  // timeout seconds). False, and nothing started, when a comparison of that
  // project is under way already.
  bool start(PreparedComparison prepared, double timeout);

  // The id of the project's comparison under way (an answer still waits), if any.
  std::optional<std::string> running(std::string_view project_id) const;
  // The labels of the comparison's answers that still wait, in label order.
  std::vector<std::string> waiting(std::string_view comparison_id) const;
  // How many answers wait, over all comparisons.
  std::size_t count() const;
  // How long the answer has waited; no value once it has ended.
  std::optional<std::chrono::seconds> elapsed(std::string_view comparison_id, std::string_view label) const;

  // Ends the call of one answer at once (its receipt says cancelled). False
  // when it has ended already or is unknown.
  bool cancel(std::string_view comparison_id, std::string_view label);
  // Cancels every answer that waits and waits until every thread has ended.
  void cancel_all();

  // Blocks until the answer has ended, or stop is requested (no value then).
  // An answer that ended earlier answers at once, as long as its comparison
  // is among the last few kept; an unknown one gives no value.
  std::optional<AnswerEnd> wait(std::string_view comparison_id, std::string_view label,
                                const std::stop_token& stop = {});

  // f is called, on the thread that made the change and with no lock of the
  // table held, after every start of a comparison and end of an answer. One
  // listener; a later call replaces it.
  void follow(std::function<void()> f);

 private:
  struct Answer {
    std::string label;
    std::stop_source stop;
    std::optional<AnswerEnd> ended;
    std::jthread thread;
  };
  struct Entry {
    std::string project_id;
    std::string comparison_id;
    std::chrono::steady_clock::time_point started;
    std::vector<std::unique_ptr<Answer>> answers;
    bool under_way() const;
  };

  void end(const std::string& comparison_id, std::size_t place, AnswerEnd ended);
  void changed();
  const Answer* find_locked(std::string_view comparison_id, std::string_view label) const;
  std::vector<std::unique_ptr<Entry>> take_old_locked();

  mutable std::mutex mutex_;
  std::condition_variable_any ended_cv_;
  std::vector<std::unique_ptr<Entry>> entries_;  // oldest first: under way, and the recently ended
  std::shared_ptr<std::function<void()>> listener_;
};

// The process's table of comparisons.
ComparisonTable& comparisons();

}  // namespace kestrova::research
