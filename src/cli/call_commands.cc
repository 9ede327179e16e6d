// calls, verify: the receipts of a project's model calls.
#include "cli/args.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "cli/words.h"
#include "common/json_write.h"
#include "engine/project.h"
#include "i18n/catalogue.h"
#include "model/profiles.h"
#include "research/call_report.h"
#include "research/call_totals.h"
#include "research/project_change.h"
#include "research/receipts.h"

namespace kestrova::cli {

namespace {

// A receipt whose usage has no total gives an empty cell, even if it has prompt and completion
// counts. tokens_of in compare_commands.cc differs: it adds those two up.
std::string tokens_text(const research::Receipt& r) {
  if (!r.usage || !r.usage->total_tokens) return "";
  return std::to_string(*r.usage->total_tokens);
}

// The failure kind is shown only for a failed call; other outcomes give the bare words, whatever
// failure_kind holds.
std::string outcome_text(const research::Receipt& r) {
  if (r.outcome == research::kFailed)
    return i18n::fill(i18n::tr("{0} ({1})"), {outcome_words(r.outcome), r.failure_kind});
  return outcome_words(r.outcome);
}

}  // namespace

// Reads the whole log once, then takes one of two paths. JSON returns early with the receipts and
// no totals, so profiles are loaded for the text path only. Unreadable lines and a torn tail are
// reported as data on both paths and leave the exit status at 0.
int cmd_calls(const Args& args) {
  args.expect_positional(1);
  const std::string& id = args.positional()[0];
  research::require_project(id);
  const research::CallsLog log = research::read_calls(id);
  if (json_output()) {
    json::Array calls;
    calls.reserve(log.receipts.size());
    for (const research::Receipt& r : log.receipts) calls.emplace_back(r.to_dict());
    json::Array unreadable;
    for (std::size_t n : log.unreadable) unreadable.emplace_back(n);
    print_json(json::Object{
        {"calls", std::move(calls)}, {"unreadable_lines", std::move(unreadable)}, {"torn_tail", log.torn_tail}});
    return 0;
  }
  std::vector<Row> rows;
  rows.reserve(log.receipts.size());
  // The number shown is the place in log.receipts, counted from 1. Unreadable lines are held apart
  // in log.unreadable and take up no number.
  for (std::size_t i = 0; i < log.receipts.size(); ++i) {
    const research::Receipt& r = log.receipts[i];
    rows.push_back({std::to_string(i + 1), time_text(r.started_at), r.front_end, outcome_text(r),
                    r.iteration ? "#" + std::to_string(*r.iteration) : "", r.model, tokens_text(r),
                    std::to_string(r.duration_ms)});
  }
  std::string out = table({"#", i18n::trc("column", "STARTED"), i18n::trc("column", "FROM"),
                           i18n::trc("column", "OUTCOME"), i18n::trc("column", "ITERATION"),
                           i18n::trc("column", "MODEL"), i18n::trc("column", "TOKENS"), i18n::trc("column", "MS")},
                          rows);
  const research::CallTotals t = research::call_totals(log.receipts, model::load_profiles().items);
  // The plural form follows the number of calls alone. Dividing by 1000.0 keeps the fraction: 2500
  // ms is 2.5 s, where whole-number division would give 2.
  out += "\n" + i18n::fill(i18n::trn("{0} call, {1} failed, {2} tokens in, {3} out, {4} s with the model",
                                     "{0} calls, {1} failed, {2} tokens in, {3} out, {4} s with the model",
                                     static_cast<long>(t.calls)),
                           {std::to_string(t.calls), std::to_string(t.failures), std::to_string(t.tokens_in),
                            std::to_string(t.tokens_out), json::real_text(static_cast<double>(t.model_ms) / 1000.0)});
  // Added before the newline, so the cost ends the totals line; without a known cost the line
  // simply stops earlier.
  if (t.cost) out += i18n::fill(i18n::tr(", cost {0}"), {json::real_text(*t.cost)});
  out += "\n";
  if (!log.unreadable.empty())
    out += i18n::fill(i18n::trn("{0} unreadable line passed over", "{0} unreadable lines passed over",
                                static_cast<long>(log.unreadable.size())),
                      {std::to_string(log.unreadable.size())}) +
           "\n";
  if (log.torn_tail) out += i18n::tr("The last line is torn (an interrupted write) and was passed over") + "\n";
  print(out);
  return 0;
}

// Prints first and settles the exit status afterwards. For a broken chain JSON output is still
// written in full before the exception, while text output has nothing but the exception's message.
int cmd_verify(const Args& args) {
  args.expect_positional(1);
  const std::string& id = args.positional()[0];
  research::require_project(id);
  const research::ChainCheck check = research::verify_calls(id);
  if (json_output()) {
    print_json(
        json::Object{{"lines", check.lines},
                     {"intact", check.intact()},
                     {"first_broken", check.first_broken ? json::Value(*check.first_broken) : json::Value(nullptr)},
                     {"reason", check.reason},
                     {"torn_tail", check.torn_tail}});
  } else if (check.intact()) {
    // A torn last line can go with an intact chain, so it adds a note here and does not turn the
    // result into a failure.
    print(
        i18n::fill(i18n::trn("Chain intact: {0} receipt", "Chain intact: {0} receipts", static_cast<long>(check.lines)),
                   {std::to_string(check.lines)}) +
        "\n" +
        (check.torn_tail ? i18n::tr("The last line is torn (an interrupted write) and was passed over") + "\n"
                         : std::string()));
  }
  // Reached on both output paths. Reading first_broken relies on its being set whenever intact()
  // is false.
  if (!check.intact())
    throw RefusedError(
        i18n::fill(i18n::tr("line {0} breaks the chain: {1}"), {std::to_string(*check.first_broken), check.reason}));
  return 0;
}

}  // namespace kestrova::cli
