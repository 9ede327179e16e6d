// Scorecard figures:
//
//   scorecard_ms_10000_iterations   the scorecard of every project of a data
//                                   folder of 100 projects of 100 iterations
//                                   each, made by four models, two in three
//                                   with results recorded, every iteration
//                                   with a receipt of realistic size and every
//                                   project with a rated comparison (median
//                                   ms over a warm page cache; goal: under 200)
//   scorecard_calls_kb              the size of all the calls logs read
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
#include "engine/engine.h"
#include "platform/env.h"
#include "research/comparisons.h"
#include "research/receipts.h"
#include "research/scorecard.h"
#include "support/realistic_project.h"

namespace fs = std::filesystem;
using namespace kestrova;

namespace {

// Times kIterations this gives the 10,000 in the figure's name, and main checks the scorecard's
// count against the same product.
constexpr int kProjects = 100;
constexpr int kIterations = 100;
// Read in step with kUrls by one index from 0 to 3, so both arrays need four entries. The first
// two models share an address, so only the name tells them apart.
constexpr const char* kModels[] = {"m-large", "m-small", "m-local", "m-fast"};
constexpr const char* kUrls[] = {"https://api.example.com/v1", "https://api.example.com/v1", "http://127.0.0.1:8000/v1",
                                 "https://other.example.org/v1"};

// Used three times in a receipt: as the user message of the request, as the content of the reply
// and as the stored answer.
const std::string kAnswer =
    R"({"hypothesis": "界面层的离子电导率不均匀导致局部电流集中", "experiment_design": "对照组与实验组各制备二十个对称电池",)"
    R"( "prediction": "临界电流密度将提高至少 30%", "metrics": ["critical current density", "cycle life"]})";

// A receipt as a console run leaves it, its request carrying the research
// memory: about 2.4 KB a line.
research::Receipt receipt_of(int model) {
  research::Receipt r;
  r.version = "0.0.0";
  r.started_at = "2025-03-01T09:30:00.125Z";
  r.ended_at = "2025-03-01T09:30:04.500Z";
  // Agrees with the two times above: 09:30:04.500 less 09:30:00.125 is 4.375 s.
  r.duration_ms = 4375;
  r.front_end = "console";
  r.base_url = kUrls[model];
  r.model = kModels[model];
  r.prices = research::Prices{2.5, 10.0};
  std::string memory;
  for (int i = 0; i < 12; ++i)
    memory += "#" + std::to_string(i) + " 假设：界面层的离子电导率不均匀导致局部电流集中；supported，置信度 0.8\n";
  r.request_body = json::dump(
      json::Value(json::Object{{"model", r.model},
                               {"messages", json::Array{json::Object{{"role", "system"}, {"content", memory}},
                                                        json::Object{{"role", "user"}, {"content", kAnswer}}}}}),
      json::Style::Ascii);
  r.http_status = 200;
  r.response_body = json::dump(
      json::Value(json::Object{
          {"model", r.model},
          {"choices", json::Array{json::Object{{"message", json::Object{{"content", kAnswer}}}}}},
          {"usage", json::Object{{"prompt_tokens", 412}, {"completion_tokens", 96}, {"total_tokens", 508}}}}),
      json::Style::SingleLine);
  r.answer = kAnswer;
  // The same counts as in the reply's usage, 412 + 96 = 508; change both together.
  r.usage = model::TokenUsage{412, 96, 508};
  r.outcome = std::string(research::kModelFilled);
  r.reasoning_mode = "full";
  r.fields_stored = {"hypothesis", "experiment_design", "prediction", "metrics"};
  return r;
}

std::size_t write_project(int n) {
  engine::ProjectState p = bench::realistic_project(n, kIterations);
  // A reference into p, so the results set below are part of what p.save() writes.
  json::Array& its = p.iterations.as_array();
  for (std::size_t i = 0; i < its.size(); ++i) {
    // Of indices 0 to 99 this skips 2, 5, up to 98: 33 stay without results, 34 become supported
    // and 33 refuted.
    if (i % 3 == 2) continue;  // no results yet
    json::Object& induction = its[i].as_object().at("induction").as_object();
    induction.set("results_summary", "临界电流密度提高 18%。");
    induction.set("hypothesis_status", i % 3 == 0 ? "supported" : "refuted");
    // Runs from 0.5 to 0.95 in steps of 0.05 and starts again every ten iterations; i = 7 gives
    // 0.85.
    induction.set("confidence", 0.5 + 0.05 * static_cast<double>(i % 10));
  }
  p.save();
  std::string text;
  std::string prev(research::kFirstPrev);
  for (std::size_t i = 0; i < its.size(); ++i) {
    // Adding n shifts the starting model from project to project: project 0 begins with m-large,
    // project 1 with m-small. A hundred iterations still give each model 25 receipts per project.
    research::Receipt r = receipt_of(static_cast<int>((i + static_cast<std::size_t>(n)) % 4));
    // Chains the receipts: each holds the hash of the line before it, the first holds kFirstPrev.
    // It must be set before line() is called, and the hash leaves out the newline added to text.
    r.prev = prev;
    // Iterations are numbered from 1, as realistic_project makes them.
    r.iteration = static_cast<std::int64_t>(i + 1);
    r.iteration_timestamp = its[i].as_object().at("timestamp").as_string();
    const std::string line = r.line();
    prev = research::sha256_hex(line);
    text += line + "\n";
  }
  platform::env().create_directories(engine::project_folder(p.project_id));
  files::write_file_atomic(engine::calls_log_path(p.project_id), text);
  research::Comparison c;
  c.id = "cmp-" + std::to_string(100000000000LL + n);
  c.started_at = "2025-03-01T09:29:00+00:00";
  c.question = "下一步？";
  for (int m = 0; m < 4; ++m)
    c.answers.push_back(
        research::ComparedAnswer{research::answer_label(static_cast<std::size_t>(m)), "", kUrls[m], kModels[m]});
  c.decided_at = "2025-03-01T09:31:00+00:00";
  // Each letter has to be the label of one of the four answers added above.
  c.ratings = {{"A", 4}, {"B", 3}, {"C", 2}, {"D", 5}};
  research::add_comparison(p.project_id, c);
  return text.size();
}

}  // namespace

int main() {
  // mkdtemp replaces the X's in place, so tmpl then names the real folder. It becomes HOME before
  // the first project is written.
  std::string tmpl = (fs::temp_directory_path() / "kestrova-scorecard-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  ::setenv("HOME", tmpl.c_str(), 1);
  std::size_t bytes = 0;
  for (int n = 0; n < kProjects; ++n) bytes += write_project(n);
  (void)research::scorecard();  // the page cache warm
  std::vector<double> ms;
  research::Scorecard card;
  for (int i = 0; i < 9; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    // Assigning over the previous card also releases it, and that falls within the measured time.
    card = research::scorecard();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  // Keeps a scorecard that skipped data from yielding a good time.
  if (card.iterations != static_cast<std::size_t>(kProjects * kIterations) || card.models.size() != 4 ||
      card.iterations_without_model != 0)
    throw std::runtime_error("the scorecard missed iterations");
  // With nine runs sorted, index 4 is the true median, so one slow run does not move the figure.
  std::sort(ms.begin(), ms.end());
  std::printf("scorecard_calls_kb: %.0f\n", static_cast<double>(bytes) / 1024.0);
  std::printf("scorecard_ms_10000_iterations: %.1f\n", ms[ms.size() / 2]);
  fs::remove_all(tmpl);
  return 0;
}
