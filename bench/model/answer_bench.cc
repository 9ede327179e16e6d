// parse_llm_json on 10 MB answers against one plain pass over the same text
// that counts braces. Prints `name: value` lines; the ratios are the figures.
//
//   parse_llm_json_adversarial_vs_scan   the worst ratio over the hostile inputs
//   parse_llm_json_ordinary_vs_scan      prose with a fenced answer at its end
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "model/answer.h"

namespace {

using kestrova::model::parse_llm_json;

constexpr std::size_t kSize = 10u << 20;
constexpr int kRounds = 11;

std::string repeat(const std::string& unit, std::size_t size = kSize) {
  std::string out;
  out.reserve(size + unit.size());
  while (out.size() < size) out += unit;
  return out;
}

volatile long long g_sink;

// The reference: one straightforward pass that counts brace depth.
long long scan(const std::string& text) {
  long long depth = 0;
  for (char c : text) {
    if (c == '{')
      ++depth;
    else if (c == '}')
      --depth;
  }
  return depth;
}

double seconds(const std::function<void()>& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Best time of each, the two measured in alternation so that a busy machine
// weighs on both alike.
double ratio(const std::string& text) {
  double ours = 1e100, ref = 1e100;
  for (int i = 0; i < kRounds; ++i) {
    ours = std::min(ours, seconds([&] { g_sink = static_cast<long long>(parse_llm_json(text).size()); }));
    ref = std::min(ref, seconds([&] { g_sink = scan(text); }));
  }
  if (std::getenv("ANSWER_BENCH_VERBOSE"))
    std::fprintf(stderr, "  ours %.2f ms, scan %.2f ms\n", ours * 1e3, ref * 1e3);
  return ours / ref;
}

struct Input {
  const char* name;
  std::string text;
};

}  // namespace

int main() {
  const std::string half_braces = std::string(kSize / 2, '{') + std::string(kSize / 2, '}');
  std::vector<Input> hostile = {
      {"fence_braces", repeat("```{}x")},
      {"fence_open_only", repeat("```{x")},
      {"open_braces", repeat("{")},
      {"closers_near_miss", "```json {" + repeat("} ``x")},
      {"unicode_space_near_miss", "```{" + repeat("}\u3000\u00a0\u2028``x")},
      {"backticks", repeat("`")},
      {"fence_json_no_object", repeat("```json ")},
      {"one_long_span", "{" + repeat("x") + "}"},
      {"nested_braces", half_braces},
  };
  double worst = 0;
  for (const auto& in : hostile) {
    const double r = ratio(in.text);
    worst = std::max(worst, r);
    std::printf("parse_llm_json_adversarial_%s_vs_scan: %.2f\n", in.name, r);
  }
  std::printf("parse_llm_json_adversarial_vs_scan: %.2f\n", worst);

  // A long reply: paragraphs of prose, then the fenced answer.
  const std::string paragraph =
      "The measurements suggest that the effect grows with temperature, 但在低温区间趋于平稳。"
      " We therefore propose a controlled experiment with three groups and a blind assessment.\n\n";
  const std::string answer =
      "```json\n{\"hypothesis\": \"研究假设\", \"experiment_design\": \"实验设计\", "
      "\"prediction\": \"可验证的预期结果\", \"metrics\": [\"指标1\", \"指标2\"]}\n```\n";
  const std::string ordinary = repeat(paragraph, kSize - answer.size()) + answer;
  std::printf("parse_llm_json_ordinary_vs_scan: %.2f\n", ratio(ordinary));

  // Not hostile but large: a 10 MB object that parses, whose cost is building the value.
  std::string big = "{";
  for (int i = 0; big.size() < kSize; ++i)
    big += "\"k" + std::to_string(i) + "\": [" + std::to_string(i) + ", \"v\"], ";
  big += "\"end\": 0}";
  std::printf("parse_llm_json_large_object_vs_scan: %.2f\n", ratio(big));
  return 0;
}
