// The research run of a page (research_run.h): one Research Loop iteration
// of the chosen project, end to end. The settings and the project are read
// on the UI thread, the model is asked as waiting work, and the answer is
// recorded on the UI thread once it has come (finish_research reads the
// project again, so that what another visit saved meanwhile is kept).
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "desktop/shared/research_run.h"
#include "research/research.h"

namespace kestrova::desktop {

namespace {

// The projects whose run waits for the model, across all visits.
class RunningProjects {
 public:
  // Holds a project's place for as long as it lives.
  class Claim {
   public:
    Claim(RunningProjects& all, std::string id) : all_(all), id_(std::move(id)) {}
    ~Claim() {
      std::lock_guard lock(all_.mutex_);
      all_.ids_.erase(id_);
    }
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;

   private:
    RunningProjects& all_;
    std::string id_;
  };

  // The project's place, or nullptr when a run of it holds it already.
  std::shared_ptr<Claim> claim(const std::string& id) {
    std::lock_guard lock(mutex_);
    if (!ids_.insert(id).second) return nullptr;
    return std::make_shared<Claim>(*this, id);
  }
  bool running(const std::string& id) {
    std::lock_guard lock(mutex_);
    return ids_.contains(id);
  }

 private:
  std::mutex mutex_;
  std::set<std::string> ids_;
};

RunningProjects& running_projects() {
  static RunningProjects all;
  return all;
}

std::string waiting_text(std::chrono::seconds elapsed) {
  return "⏳ 等待模型回答… " + std::to_string(elapsed.count()) + " s";
}

void show_idle(const ResearchRunView& v) {
  v.run_button.set_busy(false);
  v.cancel_button.set_hidden(true);
}

std::string message_of(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace

void start_research(const ResearchRunView& v, const std::optional<std::string>& chosen, const std::string& question,
                    std::function<void()> recorded) {
  if (!chosen) {
    v.status.set_text("请先选择项目");
    return;
  }
  if (running_projects().running(*chosen)) {
    v.status.set_text("⏳ 该项目已有一次研究在进行，请等它结束");
    return;
  }
  std::optional<research::ResearchRequest> request = research::prepare_research(*chosen, question);
  if (!request) {
    v.status.set_text(research::ResearchOutcome{}.text());
    return;
  }
  std::shared_ptr<RunningProjects::Claim> claim = running_projects().claim(*chosen);
  const double timeout = v.timeout;
  // What the status showed before: a run whose recording fails leaves it so.
  const std::string before = v.status.text();
  auto asked = std::make_shared<const research::ResearchRequest>(std::move(*request));
  v.wait = ui::wait(
      v.page,
      // Cancelling shuts the model call's connection down, so no thread is
      // left waiting out the time-out for an answer nobody wants.
      [asked, timeout](const std::stop_token& stop) { return research::ask_model(*asked, timeout, stop); },
      [v, asked, claim, before, recorded = std::move(recorded)](const research::ModelReply& reply) {
        show_idle(v);
        try {
          v.status.set_text(research::finish_research(*asked, reply).text());
        } catch (...) {
          v.status.set_text(before);
          throw;
        }
        if (recorded) recorded();
      },
      [v, claim](const std::exception_ptr& failure) {
        show_idle(v);
        research::ResearchOutcome failed;
        failed.kind = research::ResearchOutcome::Kind::ModelFailed;
        failed.failure = message_of(failure);
        v.status.set_text(failed.text());
      },
      [v](std::chrono::seconds elapsed) { v.status.set_text(waiting_text(elapsed)); });
  v.status.set_text(waiting_text(std::chrono::seconds(0)));
  v.run_button.set_busy(true);
  v.cancel_button.set_hidden(false);
}

void cancel_research(const ResearchRunView& v) {
  if (!v.wait.pending()) return;
  v.wait.cancel();  // the run's place is given back with its continuations
  show_idle(v);
  v.status.set_text("已取消");
}

}  // namespace kestrova::desktop
