// Research runs that belong to the program, not to the page that started
// them.
//
// A run is started once (from a page of any visit) and goes on until the
// model answers, the call fails or times out, or somebody cancels it: leaving
// or reloading the page, or closing its tab, does not end it, and its answer
// is recorded as if the page were still open. Each run asks the model on a
// thread of its own, holding no lock, then records the answer on that thread
// under the project's lock (finish_research), waiting for the lock no longer
// than engine::lock_wait() allows (the outcome ProjectBusy says when it gave
// up); a call that brings no answer
// to record (failed, cancelled) leaves its receipt (record_unanswered). Pages
// follow runs through
// wait() and the change counter; ending the program cancels what still waits
// (cancel_all), with nothing written for those runs.
//
// One run per project at a time, across all visits and pages of the process.
// Every operation may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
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

#include "research/research.h"

namespace kestrova::research {

class RunTable {
 public:
  using RunId = std::uint64_t;

  // How a run ended.
  struct Ended {
    // Placeholder or ModelFilled when recorded; ModelFailed when the call
    // failed; ProjectBusy (with the answer) when the project's lock stayed
    // held by another program: nothing written.
    ResearchOutcome outcome;
    bool cancelled = false;          // cancelled before an answer was recorded: nothing written
    std::string error;               // recording failed (the project vanished, a save failed); nothing recorded
    std::string receipt_error;       // the receipt of a failed or cancelled call could not be written
    std::optional<Receipt> receipt;  // the receipt of the recorded answer
  };

  RunTable() = default;
  // Cancels every run that still waits and waits for their threads.
  ~RunTable();
  RunTable(const RunTable&) = delete;
  RunTable& operator=(const RunTable&) = delete;

  // Starts the run of request's project: the model is asked (each wait
  // bounded by timeout seconds), then the answer is recorded. No value, and
  // nothing started, when a run of that project is under way already.
  std::optional<RunId> start(ResearchRequest request, double timeout);

  // The run of the project under way (asking or recording), if any.
  std::optional<RunId> running(std::string_view project_id) const;
  // How many runs are under way.
  std::size_t count() const;
  // How long the run has been under way; no value once it has ended.
  std::optional<std::chrono::seconds> elapsed(RunId id) const;

  // Ends a run that still waits for the model at once: its call is stopped
  // and nothing is recorded. False when the run has ended already or its
  // answer is being recorded (that recording completes).
  bool cancel(RunId id);
  // Cancels every run that waits for the model and waits until every run's
  // thread has ended; a run that is recording its answer finishes that. The
  // programs call it once, on their way out.
  void cancel_all();

  // Blocks until the run has ended, or stop is requested (no value then). A
  // run that ended earlier answers at once, as long as it is among the last
  // few hundred to end; an unknown or forgotten run gives no value.
  std::optional<Ended> wait(RunId id, const std::stop_token& stop = {});

  // Counts every start and end of a run; follow() is told of each.
  std::uint64_t changes() const;
  // f is called, on the thread that made the change and with no lock of the
  // table held, after every start and end of a run. One listener; a later
  // call replaces it.
  void follow(std::function<void()> f);

 private:
  struct Run {
    std::string project_id;
    std::chrono::steady_clock::time_point started;
    std::stop_source stop;
    bool recording = false;
    std::optional<Ended> ended;
    std::jthread thread;
  };

  void run(RunId id, const ResearchRequest& request, double timeout, const std::stop_token& stop);
  // Writes the receipt of a call with no answer to record; what failed, or "".
  static std::string write_unanswered(const ResearchRequest& request, const ModelReply& reply, bool cancelled);
  void end(RunId id, Ended ended);
  void changed();
  // Takes out ended runs beyond the few kept, to be destroyed (their threads
  // joined) after the lock is released.
  std::vector<std::unique_ptr<Run>> take_old_locked();

  mutable std::mutex mutex_;
  std::condition_variable_any ended_cv_;
  std::map<RunId, std::unique_ptr<Run>> runs_;  // under way, and the recently ended
  RunId next_ = 1;
  std::uint64_t changes_ = 0;
  std::shared_ptr<std::function<void()>> listener_;
};

// The process's table of runs.
RunTable& runs();

}  // namespace kestrova::research
