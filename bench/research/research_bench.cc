// Research-run figures.
//
//   run_overhead_vs_durable_write_10      a research run's own time (prepare,
//   run_overhead_vs_durable_write_10000   and finish with its receipt; the
//                                         model call left out) / one save of
//                                         the same project, at 10 and 10,000
//                                         iterations
//   calls_read_ms_10000                   reading a calls log of 10,000
//                                         receipts of realistic size
//   calls_verify_ms_10000                 checking its chain
//   memory_prompt_ms_1000_iterations      building the messages of a console
//                                         or command-line run (research
//                                         memory and prompt) of a project of
//                                         1,000 iterations with results and
//                                         notes, in memory
//   memory_prompt_en_ms_1000_iterations   the same messages in English, a
//                                         project's other research language
//   memory_run_prepare_ms_1000_iterations preparing such a run from the
//                                         files (load, loop settings, messages)
//
// Every timing is the median of several runs over a warm page cache.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/json_write.h"
#include "engine/project.h"
#include "engine/project_lock.h"
#include "model/settings.h"
#include "platform/env.h"
#include "research/loop_settings.h"
#include "research/memory.h"
#include "research/receipts.h"
#include "research/research.h"
#include "support/measure.h"
#include "support/realistic_project.h"

namespace fs = std::filesystem;
using namespace kestrova;

namespace {

using Clock = std::chrono::steady_clock;
using bench::median;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The two raw strings join into one JSON object. Its four keys are the ones calls_read lists in
// fields_stored, so the made-up receipts agree with the answer they carry.
const std::string kAnswer =
    R"({"hypothesis": "界面层的离子电导率不均匀导致局部电流集中", "experiment_design": "对照组与实验组各制备二十个对称电池",)"
    R"( "prediction": "临界电流密度将提高至少 30%", "metrics": ["critical current density", "cycle life"]})";

// The reply of a model call that took no time, as the exchange records it.
research::ModelReply reply_to(const research::ResearchRequest& request) {
  research::ModelReply reply;
  // The same answer goes into three places: here, inside the response body and in
  // exchange.content. A change to one has to reach the others, or the reply no longer describes a
  // single exchange.
  reply.answer = kAnswer;
  reply.exchange.request_body = json::dump(
      json::Value(json::Object{{"model", request.model},
                               {"messages", json::Array{json::Object{{"role", "user"}, {"content", request.prompt}}}}}),
      json::Style::Ascii);
  reply.exchange.status = 200;
  reply.exchange.response_body = json::dump(
      json::Value(json::Object{
          {"model", "m-2025"},
          {"choices", json::Array{json::Object{{"message", json::Object{{"content", kAnswer}}}}}},
          {"usage", json::Object{{"prompt_tokens", 412}, {"completion_tokens", 96}, {"total_tokens", 508}}}}),
      json::Style::SingleLine);
  reply.exchange.content = kAnswer;
  // The counts repeat the usage object of the response body above, where 412 prompt tokens and 96
  // completion tokens make 508.
  reply.exchange.usage = model::TokenUsage{412, 96, 508};
  reply.exchange.answered_model = "m-2025";
  // Start and end share one clock reading, so the model call counts as zero time.
  reply.started = reply.ended = std::chrono::system_clock::now();
  return reply;
}

// Times a plain save and a whole research run in turns on the same stored project, so both meet
// the same disk and about the same file size. The iterations argument serves both as the number
// handed to realistic_project and as the project's length.
void run_overhead(int iterations, int runs) {
  engine::ProjectState p = bench::realistic_project(iterations, iterations);
  p.save();
  std::vector<double> save_times, run_times, prepare_times;
  for (int r = 0; r < runs; ++r) {
    // Loaded afresh in each round and before the clock starts, so the save writes what the earlier
    // rounds left on disk and its figure holds no reading time.
    engine::ProjectState copy = engine::ProjectState::load(p.project_id);
    auto t0 = Clock::now();
    copy.save();
    save_times.push_back(seconds_since(t0));

    t0 = Clock::now();
    const std::optional<research::ResearchRequest> request = research::prepare_research(p.project_id, "why?");
    // t0 is not reset after this, so the run time below includes the preparation: 2 ms to prepare
    // and 5 ms to finish are recorded as 2 and 7. Building the canned reply falls inside the run
    // time too.
    prepare_times.push_back(seconds_since(t0));
    (void)research::finish_research(*request, reply_to(*request));
    run_times.push_back(seconds_since(t0));
  }
  // The ratio printed below divides one median by the other; it is not the median of the ratios of
  // single rounds.
  const double save_s = median(save_times), run_s = median(run_times);
  std::printf("run_ms_median_%d: %.2f\nrun_prepare_ms_median_%d: %.2f\nsave_ms_median_%d: %.2f\n", iterations,
              run_s * 1e3, iterations, median(prepare_times) * 1e3, iterations, save_s * 1e3);
  std::printf("run_overhead_vs_durable_write_%d: %.2f\n", iterations, run_s / save_s);
}

// Writes a calls log directly instead of performing that many runs, then times reading it and
// checking its chain. One receipt is filled in once, and the loop changes only its prev and
// iteration, so the lines are nearly equal in size.
void calls_read(int receipts, int runs) {
  engine::ProjectState p = bench::realistic_project(1);
  p.project_id = "proj-calls";
  p.save();
  const std::optional<research::ResearchRequest> request = research::prepare_research(p.project_id, "why?");
  const research::ModelReply reply = reply_to(*request);
  research::Receipt r;
  r.version = "0.0.0";
  r.started_at = "2025-03-01T09:30:00.125Z";
  r.ended_at = "2025-03-01T09:30:04.500Z";
  // Matches the two times above: from 00.125 s to 04.500 s is 4.375 s.
  r.duration_ms = 4375;
  r.front_end = "page";
  r.profile = "默认";
  r.base_url = request->base_url;
  r.model = request->model;
  r.request_body = reply.exchange.request_body;
  r.http_status = 200;
  r.response_body = reply.exchange.response_body;
  r.answer = reply.answer;
  r.usage = reply.exchange.usage;
  r.answered_model = reply.exchange.answered_model;
  r.outcome = std::string(research::kModelFilled);
  r.iteration_timestamp = "2025-03-01T09:30:04.400000+00:00";
  r.reasoning_mode = "full";
  r.fields_stored = {"hypothesis", "experiment_design", "prediction", "metrics"};
  std::string text;
  // The chain starts from a fixed first value; after that, each receipt's prev is the hash of the
  // line before it.
  std::string prev(research::kFirstPrev);
  for (int i = 0; i < receipts; ++i) {
    r.prev = prev;
    r.iteration = i + 1;
    const std::string line = r.line();
    // The hash covers the line without its newline, which is added only to the log text. It has to
    // be taken after prev and iteration are set, since both belong to the receipt being hashed.
    prev = research::sha256_hex(line);
    text += line + "\n";
  }
  platform::env().create_directories(engine::project_folder(p.project_id));
  files::write_file_atomic(engine::calls_log_path(p.project_id), text);
  std::vector<double> read_times, verify_times;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    const research::CallsLog log = research::read_calls(p.project_id);
    read_times.push_back(seconds_since(t0));
    if (log.receipts.size() != static_cast<std::size_t>(receipts)) throw std::runtime_error("receipts went missing");
    t0 = Clock::now();
    // Verification gets the project id, not the log parsed above, so its time stands apart from
    // the read's. Resetting t0 just before keeps the receipt count check out of both figures.
    if (!research::verify_calls(p.project_id).intact()) throw std::runtime_error("the chain broke");
    verify_times.push_back(seconds_since(t0));
  }
  std::printf("calls_log_kb: %.0f\ncalls_read_ms_%d: %.1f\ncalls_verify_ms_%d: %.1f\n", text.size() / 1024.0, receipts,
              median(read_times) * 1e3, receipts, median(verify_times) * 1e3);
}

// Measures in three steps: the messages built in memory in the default language, the same in
// English, and last the preparation from files, for which project and settings must first be
// saved.
void memory_prompt(int iterations, int runs) {
  engine::ProjectState p = bench::realistic_project(3, iterations);
  p.project_id = "proj-memory";
  research::LoopSettings settings;
  settings.criteria = {0.8, 3};
  // A reference into p, so the edits below change the project that is measured.
  json::Array& its = p.iterations.as_array();
  // Every third iteration gets results and a note. With 1,000 iterations, i runs 0, 3, 6 up to
  // 999, which fills 334 of them; i is even and odd in turn, so supported and refuted alternate.
  for (std::size_t i = 0; i < its.size(); i += 3) {
    json::Object& induction = its[i].as_object().at("induction").as_object();
    induction.set("hypothesis_status", i % 2 == 0 ? "supported" : "refuted");
    induction.set("confidence", 0.6);
    induction.set("results_summary", "临界电流密度提高 18%，未达到预测的 30%。");
    induction.set("learned_patterns", json::Array{"界面层厚度在 20 nm 以上时效果饱和"});
    induction.set("next_questions", json::Array{"更薄的界面层是否更好？"});
    // Notes count iterations from 1 while i counts from 0, and each carries the timestamp of the
    // iteration it belongs to.
    settings.notes.push_back({static_cast<std::int64_t>(i + 1), json::text_of(its[i].as_object().at("timestamp"), ""),
                              "redirected", "换用硫化物电解质"});
  }
  std::size_t size = 0;
  std::vector<double> times;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = Clock::now();
    const json::Array messages = research::research_messages(p, settings, "下一步？", true);
    times.push_back(seconds_since(t0));
    // Only the first message's content is measured and held against the memory budget below. This
    // happens after the time is taken, so it costs the figure nothing.
    size = messages[0].as_object().at("content").as_string().size();
  }
  if (size > settings.memory_budget) throw std::runtime_error("the memory passed its budget");
  std::printf("memory_prompt_bytes_%d_iterations: %zu\nmemory_prompt_ms_%d_iterations: %.3f\n", iterations, size,
              iterations, median(times) * 1e3);
  // The vector is reused, so without this the English median would mix in the earlier samples.
  times.clear();
  for (int r = 0; r < runs; ++r) {
    const auto t0 = Clock::now();
    const json::Array messages =
        research::research_messages(p, settings, "What next?", true, kestrova::i18n::Language::En);
    times.push_back(seconds_since(t0));
  }
  std::printf("memory_prompt_en_ms_%d_iterations: %.3f\n", iterations, median(times) * 1e3);

  p.save();
  {
    // The settings are written under the project's lock, and the block ends before the timed runs
    // so that the lock is not held during them.
    const engine::ProjectLock lock(p.project_id);
    research::write_loop_settings(p.project_id, settings);
  }
  times.clear();
  for (int r = 0; r < runs; ++r) {
    const auto t0 = Clock::now();
    (void)research::prepare_research(p.project_id, "下一步？", research::FrontEnd::Cli);
    times.push_back(seconds_since(t0));
  }
  std::printf("memory_run_prepare_ms_%d_iterations: %.2f\n", iterations, median(times) * 1e3);
}

}  // namespace

int main() {
  // mkdtemp replaces the X characters in place, so tmpl itself becomes the directory's path, used
  // for HOME and for the removal at the end.
  std::string tmpl = (fs::temp_directory_path() / "kestrova-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  ::setenv("HOME", tmpl.c_str(), 1);
  // Saved only after HOME points at the temporary directory, and before the first run is prepared,
  // since the requests carry a base URL and a model. No model is called: reply_to stands in for
  // the answer.
  model::save_settings(
      json::Object{{"base_url", "http://127.0.0.1:9/v1"}, {"api_key", "sk-bench-key"}, {"model", "m"}});
  run_overhead(10, 21);
  run_overhead(10000, 7);
  calls_read(10000, 9);
  memory_prompt(1000, 31);
  fs::remove_all(tmpl);
  return 0;
}
