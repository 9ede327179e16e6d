// Research-run figures.
//
//   run_overhead_vs_durable_write_10      a research run's own time (prepare
//   run_overhead_vs_durable_write_10000   and finish, no model call) / one
//                                         save of the same project
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json_write.h"
#include "model/settings.h"
#include "research/research.h"
#include "support/realistic_project.h"

namespace fs = std::filesystem;
using namespace kestrova;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

const std::string kAnswer =
    R"({"hypothesis": "界面层的离子电导率不均匀导致局部电流集中", "experiment_design": "对照组与实验组各制备二十个对称电池",)"
    R"( "prediction": "临界电流密度将提高至少 30%", "metrics": ["critical current density", "cycle life"]})";

// The reply of a model call that took no time, as the exchange records it.
research::ModelReply reply_to(const research::ResearchRequest& request) {
  research::ModelReply reply;
  reply.answer = kAnswer;
  reply.exchange.request_body =
      json::dump(json::Value(json::Object{{"model", request.model},
                                          {"messages", json::Array{json::Object{{"role", "user"}, {"content", request.prompt}}}}}),
                 json::Style::Ascii);
  reply.exchange.status = 200;
  reply.exchange.response_body = json::dump(
      json::Value(json::Object{{"model", "m-2025"},
                               {"choices", json::Array{json::Object{{"message", json::Object{{"content", kAnswer}}}}}},
                               {"usage", json::Object{{"prompt_tokens", 412}, {"completion_tokens", 96}, {"total_tokens", 508}}}}),
      json::Style::SingleLine);
  reply.exchange.content = kAnswer;
  reply.exchange.usage = model::TokenUsage{412, 96, 508};
  reply.exchange.answered_model = "m-2025";
  reply.started = reply.ended = std::chrono::system_clock::now();
  return reply;
}

void run_overhead(int iterations, int runs) {
  engine::ProjectState p = bench::realistic_project(iterations, iterations);
  p.save();
  std::vector<double> save_times, run_times, prepare_times, load_times;
  for (int r = 0; r < runs; ++r) {
    auto tl = Clock::now();
    engine::ProjectState copy = engine::ProjectState::load(p.project_id);
    load_times.push_back(seconds_since(tl));
    auto t0 = Clock::now();
    copy.save();
    save_times.push_back(seconds_since(t0));

    t0 = Clock::now();
    const std::optional<research::ResearchRequest> request = research::prepare_research(p.project_id, "why?");
    prepare_times.push_back(seconds_since(t0));
    (void)research::finish_research(*request, reply_to(*request));
    run_times.push_back(seconds_since(t0));
  }
  const double save_s = median(save_times), run_s = median(run_times);
  std::printf("run_ms_median_%d: %.2f\nrun_prepare_ms_median_%d: %.2f\nsave_ms_median_%d: %.2f\n", iterations,
              run_s * 1e3, iterations, median(prepare_times) * 1e3, iterations, save_s * 1e3);
  std::printf("load_ms_median_%d: %.2f\n", iterations, median(load_times) * 1e3);
  std::printf("run_overhead_vs_durable_write_%d: %.2f\n", iterations, run_s / save_s);
}

}  // namespace

int main() {
  std::string tmpl = (fs::temp_directory_path() / "kestrova-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  ::setenv("HOME", tmpl.c_str(), 1);
  model::save_settings(json::Object{{"base_url", "http://127.0.0.1:9/v1"}, {"api_key", "sk-bench-key"}, {"model", "m"}});
  run_overhead(10, 21);
  run_overhead(10000, 7);
  fs::remove_all(tmpl);
  return 0;
}
