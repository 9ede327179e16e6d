// compare, choose, rate, scorecard: several models asked one question, the
// researcher's choice and ratings, and each model judged by what was found.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/connection.h"
#include "cli/output.h"
#include "cli/words.h"
#include "common/json_write.h"
#include "engine/project.h"
#include "i18n/catalogue.h"
#include "model/profiles.h"
#include "research/compare.h"
#include "research/comparisons.h"
#include "research/project_change.h"
#include "research/scorecard.h"

namespace kestrova::cli {

namespace {

// An absent number becomes null, not 0, so the key is still there and a reader can tell unknown
// from zero.
json::Value optional_number(const std::optional<double>& v) { return v ? json::Value(*v) : json::Value(nullptr); }

// Prefers the reported total and otherwise adds the two parts, a missing one counting as 0: 120
// prompt tokens and no completion count give 120. A receipt without usage gives no number at all,
// but usage with all three counts missing gives 0.
std::optional<std::int64_t> tokens_of(const research::Receipt& r) {
  if (!r.usage) return std::nullopt;
  if (r.usage->total_tokens) return r.usage->total_tokens;
  return r.usage->prompt_tokens.value_or(0) + r.usage->completion_tokens.value_or(0);
}

// The answerer of one connection, named by the profile whose values it holds.
research::Answerer answerer_from(const ResolvedConnection& c, const std::string& given_by) {
  if (c.connection.api_key.empty())
    throw RefusedError(i18n::fill(
        i18n::tr("{0} holds no API key; save one with 'kestrova-cli config set api_key -' or the settings page"),
        {c.api_key_source == "profile" ? i18n::fill(i18n::tr("Profile '{0}'"), {c.profile}) : given_by}));
  // Name and prices come from the saved profile that matches the connection, not from the option
  // that led here, so a --model connection can get a profile's name too. Without a match the
  // profile stays empty and who() shows the model alone. Prices are set only when the profile has
  // both of them.
  research::Answerer a;
  a.connection = c.connection;
  if (const std::optional<model::Profile> p = model::profile_matching(c.connection)) {
    a.profile = p->name;
    if (p->input_price && p->output_price) a.prices = research::Prices{*p->input_price, *p->output_price};
  }
  return a;
}

// These words go into the JSON output as they are and are also the input of outcome_words for the
// text output, so changing one affects both.
const char* outcome_name(research::AnswerEnd::Kind kind) {
  using enum research::AnswerEnd::Kind;
  switch (kind) {
    case Answered:
      return "compared";
    case Unstructured:
      return "unstructured";
    case Failed:
      return "failed";
    case Cancelled:
      return "cancelled";
  }
  // The switch has no default, so a compiler can warn when a kind is added without a case. This
  // line is for a value outside the enumerators.
  return "";
}

std::string who(const research::ComparedAnswer& a) {
  return a.profile.empty() ? a.model : i18n::fill(i18n::tr("{0} (profile {1})"), {a.model, a.profile});
}

json::Array recorded_json(const std::vector<research::ChosenAnswer>& chosen) {
  json::Array out;
  for (const research::ChosenAnswer& c : chosen)
    out.emplace_back(json::Object{{"label", c.label}, {"iteration", static_cast<long long>(c.iteration)}});
  return out;
}

// Gives an empty string when nothing was chosen, so cmd_compare can append it without a test.
std::string recorded_text(const std::vector<research::ChosenAnswer>& chosen) {
  std::string out;
  for (const research::ChosenAnswer& c : chosen)
    out += i18n::fill(i18n::tr("Recorded {0} as iteration {1}"), {c.label, std::to_string(c.iteration)}) + "\n";
  return out;
}

}  // namespace

// Works in a fixed order: check the options, resolve every connection, prepare the comparison, ask
// the models, record the labels given with --record, print, and only then throw for a failed
// outcome. A wrong option or a missing API key thus ends the command before any model is asked,
// and answers already received are printed even if recording them fails.
int cmd_compare(const Args& args) {
  args.expect_positional(1);
  const std::string& id = args.positional()[0];
  const bool blind = args.has("blind");
  const std::vector<std::string> record = args.values("record");
  if (blind && !record.empty())
    throw UsageError(
        i18n::tr("--record does not go with --blind: choose a blind comparison's answer with 'kestrova-cli choose'"));
  const std::vector<std::string> profiles = args.values("profile"), models = args.values("model");
  // Both options count towards one limit: two --profile and one --model make 3 answers. The
  // message below spells the limits out as 2 to 6, so it has to change along with the two
  // constants.
  const std::size_t count = profiles.size() + models.size();
  if (count < research::kLeastAnswers || count > research::kMostAnswers)
    throw UsageError(i18n::fill(i18n::tr("a comparison asks 2 to 6 models: give --profile or --model 2 to 6 times, "
                                         "not {0}"),
                                {std::to_string(count)}));
  research::require_project(id);
  std::vector<research::Answerer> answerers;
  // One timeout serves the whole comparison. Each pass of the loops overwrites it, so ask_all gets
  // that of the last connection resolved.
  double timeout = 0;
  // Answerers are lined up with all profiles first and all models after them, however the options
  // were mixed on the command line.
  for (const std::string& p : profiles) {
    const ResolvedConnection c =
        resolve_connection(ConnectionFlags{p, std::nullopt, std::nullopt, args.value("timeout")});
    answerers.push_back(answerer_from(c, i18n::fill(i18n::tr("Profile '{0}'"), {p})));
    timeout = c.timeout;
  }
  for (const std::string& m : models) {
    const ResolvedConnection c =
        resolve_connection(ConnectionFlags{std::nullopt, std::nullopt, m, args.value("timeout")});
    answerers.push_back(answerer_from(c, i18n::fill(i18n::tr("The connection of --model {0}"), {m})));
    timeout = c.timeout;
  }
  const std::string question = args.value("question").value_or("");
  research::PreparedComparison prepared;
  try {
    prepared =
        research::prepare_comparison(id, question, answerers, blind, research::FrontEnd::Cli, !args.has("no-memory"));
  } catch (const research::ModelRunRefused&) {
    throw RefusedError(i18n::fill(i18n::tr("Reasoning mode 'induction' records what experiments showed, not model "
                                           "answers: change the mode with 'kestrova-cli loop config {0} --mode M'"),
                                  {id}));
  }
  // Refers into prepared, which therefore has to live until the output is done.
  const research::Comparison& c = prepared.comparison;
  // The loops below pair ends[i] with c.answers[i] by position, so the order of either must not be
  // changed on its own.
  const std::vector<research::AnswerEnd> ends = research::ask_all(prepared, timeout);
  // A receipt that could not be written is only a warning: the answer is still shown and can be
  // recorded, and the exit status does not depend on it.
  for (const research::AnswerEnd& e : ends)
    if (!e.receipt_error.empty())
      print_error("kestrova-cli compare: " +
                  i18n::fill(i18n::tr("warning: the receipt of answer {0} could not be written: {1}"),
                             {e.label, terminal_text(e.receipt_error)}) +
                  "\n");
  // An unstructured answer counts as an answer; failed and cancelled ones do not. With two failed
  // and one unstructured, the comparison still succeeds.
  bool any = false;
  for (const research::AnswerEnd& e : ends)
    any = any || e.kind == research::AnswerEnd::Kind::Answered || e.kind == research::AnswerEnd::Kind::Unstructured;
  std::vector<research::ChosenAnswer> chosen;
  std::optional<std::string> choice_failure;
  // A failure to record is kept for later and not thrown here, because the answers have not been
  // printed yet and would be lost to the user. Other exceptions than ComparisonError are not held
  // back.
  if (!record.empty() && any) {
    try {
      chosen = research::choose_answers(id, c.id, record);
    } catch (const research::ComparisonError& e) {
      choice_failure = e.what();
    }
  }
  if (json_output()) {
    json::Array answers;
    for (std::size_t i = 0; i < ends.size(); ++i) {
      const research::AnswerEnd& e = ends[i];
      const research::ComparedAnswer& a = c.answers[i];
      // Points into ends, which stays unchanged while the pointer is used. Null means the answer
      // came back without a receipt, and its duration and tokens are then null in the output.
      const research::Receipt* r = e.receipt ? &*e.receipt : nullptr;
      const std::optional<std::int64_t> tokens = r ? tokens_of(*r) : std::nullopt;
      // In a blind comparison the keys for profile and model stay but hold null, so the answers
      // have the same shape either way and the label is what tells them apart.
      answers.emplace_back(
          json::Object{{"label", a.label},
                       {"profile", blind ? json::Value(nullptr) : json::Value(a.profile)},
                       {"model", blind ? json::Value(nullptr) : json::Value(a.model)},
                       {"outcome", outcome_name(e.kind)},
                       {"duration_ms", r ? json::Value(static_cast<long long>(r->duration_ms)) : json::Value(nullptr)},
                       {"tokens", tokens ? json::Value(static_cast<long long>(*tokens)) : json::Value(nullptr)},
                       {"answer", e.answer},
                       {"failure", e.failure.empty() ? json::Value(nullptr) : json::Value(e.failure)}});
    }
    print_json(json::Object{{"project_id", id},
                            {"comparison", c.id},
                            {"blind", blind},
                            {"answers", std::move(answers)},
                            {"recorded", recorded_json(chosen)}});
  } else {
    std::string out = (blind ? i18n::fill(i18n::tr("Comparison {0} (blind)"), {c.id})
                             : i18n::fill(i18n::tr("Comparison {0}"), {c.id})) +
                      "\n";
    for (std::size_t i = 0; i < ends.size(); ++i) {
      const research::AnswerEnd& e = ends[i];
      const research::Receipt* r = e.receipt ? &*e.receipt : nullptr;
      // A blind comparison shows the label alone; who() would give away the model.
      out += "\n" + c.answers[i].label + (blind ? "" : "  " + terminal_text(who(c.answers[i]))) + "  " +
             outcome_words(outcome_name(e.kind));
      if (r) out += i18n::fill(i18n::tr(", {0} ms"), {std::to_string(r->duration_ms)});
      // Tests whether there is a number, not whether it is above zero, so a count of 0 is printed
      // as well.
      if (const std::optional<std::int64_t> t = r ? tokens_of(*r) : std::nullopt)
        out += i18n::fill(i18n::tr(", {0} tokens"), {std::to_string(*t)});
      out += "\n";
      if (!e.failure.empty() && e.kind == research::AnswerEnd::Kind::Failed)
        out += "  " + terminal_text(e.failure) + "\n";
      else if (!e.answer.empty())
        out += terminal_text(e.answer, true) + "\n";
    }
    out += "\n";
    // Also true when recording failed, so this hint can appear together with the refusal thrown at
    // the end.
    if (chosen.empty())
      out += i18n::fill(i18n::tr("Nothing recorded; record answers with: kestrova-cli choose {0} {1} LABEL... (or "
                                 "--none)"),
                        {id, c.id}) +
             "\n";
    out += recorded_text(chosen);
    print(out);
  }
  // Thrown after the output, so a caller gets the full result and still sees exit status 1. The
  // two refusals cannot compete: without an answer nothing was to be recorded, and choice_failure
  // is unset.
  if (!any)
    throw RefusedError(
        i18n::fill(i18n::tr("No model answered; every call's receipt is kept (kestrova-cli calls {0})"), {id}));
  if (choice_failure) throw RefusedError(i18n::fill(i18n::tr("Nothing recorded: {0}"), {*choice_failure}));
  return 0;
}

// Takes the project, the comparison and then either labels or --none. Leaving out both, or giving
// both, is a usage error, so an empty choice has to be asked for outright.
int cmd_choose(const Args& args) {
  if (args.positional().size() < 2) throw UsageError(i18n::tr("give the project's id and the comparison's id"));
  const std::string& id = args.positional()[0];
  const std::string& cid = args.positional()[1];
  // The check for two arguments above makes begin() + 2 valid; with exactly two the list is empty.
  const std::vector<std::string> labels(args.positional().begin() + 2, args.positional().end());
  if (labels.empty() && !args.has("none")) throw UsageError(i18n::tr("name the answers to record, or give --none"));
  if (!labels.empty() && args.has("none")) throw UsageError(i18n::tr("--none does not go with labels"));
  std::vector<research::ChosenAnswer> chosen;
  // The choice is made before the comparison is read back and its models are named. If it fails,
  // the command ends without showing which model gave which answer, which keeps a blind comparison
  // blind until a choice is recorded.
  try {
    chosen = research::choose_answers(id, cid, labels);
  } catch (const research::ModelRunRefused&) {
    throw RefusedError(i18n::fill(
        i18n::tr("Reasoning mode 'induction' records no model answers: change the mode with 'kestrova-cli loop config "
                 "{0} --mode M'"),
        {id}));
  }
  const research::Comparison c = research::read_comparison(id, cid);
  if (json_output()) {
    json::Array answers;
    for (const research::ComparedAnswer& a : c.answers)
      answers.emplace_back(json::Object{{"label", a.label}, {"profile", a.profile}, {"model", a.model}});
    print_json(json::Object{
        {"project_id", id}, {"comparison", cid}, {"recorded", recorded_json(chosen)}, {"answers", std::move(answers)}});
    return 0;
  }
  std::string out = chosen.empty() ? i18n::tr("Recorded none of the answers") + "\n" : recorded_text(chosen);
  // Names the model behind each answer, chosen or not.
  for (const research::ComparedAnswer& a : c.answers)
    out += i18n::fill(i18n::tr("{0} was {1}"), {a.label, terminal_text(who(a))}) + "\n";
  print(out);
  return 0;
}

// The rating is parsed before rate_comparison_answer is called, so text that is no whole number
// ends in a usage error naming RATING and changes nothing.
int cmd_rate(const Args& args) {
  args.expect_positional(4);
  const std::string& id = args.positional()[0];
  const std::string& cid = args.positional()[1];
  const std::string& label = args.positional()[2];
  const std::int64_t rating = parse_integer(args.positional()[3], "RATING");
  research::rate_comparison_answer(id, cid, label, rating);
  if (json_output()) {
    print_json(json::Object{
        {"project_id", id}, {"comparison", cid}, {"label", label}, {"rating", static_cast<long long>(rating)}});
    return 0;
  }
  print(i18n::fill(i18n::tr("Rated {0} {1} of 5"), {terminal_text(label), std::to_string(rating)}) + "\n");
  return 0;
}

namespace {

// Rounds to the given number of decimals: 0.18342 with 3 gives 0.183. snprintf cuts a text longer
// than the buffer instead of writing past it.
std::string fixed(double v, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

// A score of 0.1834 over 12 results with bounds 0.1 and 0.2667 reads "0.183 (n 12, 0.100–0.267)",
// and without bounds "0.183 (n 12)". Only low is tested, so high must be set whenever low is.
std::string brier_text(const std::optional<research::BrierScore>& b) {
  if (!b) return "-";
  std::string out = fixed(b->score, 3) + " (n " + std::to_string(b->n);
  if (b->low) out += ", " + fixed(*b->low, 3) + "–" + fixed(*b->high, 3);
  return out + ")";
}

std::string per_text(const std::optional<double>& v, int digits) { return v ? fixed(*v, digits) : "-"; }

// Without a score the whole value is null; with a score but no interval only low and high are.
json::Value brier_json(const std::optional<research::BrierScore>& b) {
  if (!b) return nullptr;
  return json::Object{
      {"score", b->score}, {"n", b->n}, {"low", optional_number(b->low)}, {"high", optional_number(b->high)}};
}

}  // namespace

// Gathers the scores for the projects given with --project, or passes an empty list when there are
// none. Projects that could not be read are warned about first, on either output path, and do not
// change the exit status.
int cmd_scorecard(const Args& args) {
  args.expect_positional(0);
  const research::Scorecard card = research::scorecard(args.values("project"));
  for (const auto& [project, why] : card.unreadable)
    print_error(
        "kestrova-cli scorecard: " +
        i18n::fill(i18n::tr("warning: project {0} passed over: {1}"), {terminal_text(project), terminal_text(why)}) +
        "\n");
  if (json_output()) {
    json::Array out;
    // Figures go out unrounded and times in milliseconds, unlike the table below, which rounds and
    // shows seconds.
    for (const research::ModelScore& m : card.models)
      out.emplace_back(json::Object{
          {"model", m.model},
          {"service", m.service},
          {"calls", m.calls},
          {"failed", m.failed},
          {"cancelled", m.cancelled},
          {"answers", m.answers},
          {"unstructured", m.unstructured},
          {"unstructured_share", optional_number(m.unstructured_share())},
          {"iterations", m.iterations},
          {"supported", m.supported},
          {"refuted", m.refuted},
          {"inconclusive", m.inconclusive},
          {"pending", m.pending},
          {"brier", brier_json(m.brier)},
          {"ratings", m.ratings},
          {"mean_rating", optional_number(m.mean_rating)},
          {"tokens", static_cast<long long>(m.tokens)},
          {"tokens_per_iteration", optional_number(m.per_iteration(static_cast<double>(m.tokens)))},
          {"cost", optional_number(m.cost)},
          {"cost_per_iteration", m.cost ? optional_number(m.per_iteration(*m.cost)) : json::Value(nullptr)},
          {"model_ms", static_cast<long long>(m.model_ms)},
          {"ms_per_iteration", optional_number(m.per_iteration(static_cast<double>(m.model_ms)))}});
    print_json(out);
    return 0;
  }
  std::vector<Row> rows;
  for (const research::ModelScore& m : card.models) {
    const std::optional<double> share = m.unstructured_share();
    // A dash stands for a figure that cannot be given, to keep it apart from a real 0. The rating
    // shows its mean and the number of ratings, as "4.3 (7)"; a share of 0.25 with 8 answers reads
    // "25% of 8". Cost has six decimals because an iteration may cost very little: 0.000125 would
    // show as 0.00 with two.
    rows.push_back(
        {m.model, m.service, std::to_string(m.iterations), std::to_string(m.supported), std::to_string(m.refuted),
         std::to_string(m.inconclusive), std::to_string(m.pending), brier_text(m.brier),
         m.mean_rating ? fixed(*m.mean_rating, 1) + " (" + std::to_string(m.ratings) + ")" : "-",
         per_text(m.per_iteration(static_cast<double>(m.tokens)), 0),
         m.cost ? per_text(m.per_iteration(*m.cost), 6) : "-",
         per_text(m.per_iteration(static_cast<double>(m.model_ms) / 1000.0), 1),
         share ? i18n::fill(i18n::tr("{0}% of {1}"), {fixed(*share * 100, 0), std::to_string(m.answers)}) : "-"});
  }
  // The thirteen headings stand in the order of the cells built above; a column added or moved in
  // one place has to be in the other too.
  std::string out = table(
      {i18n::trc("column", "MODEL"), i18n::trc("column", "SERVICE"), i18n::trc("column", "ITER"),
       i18n::trc("column", "SUP"), i18n::trc("column", "REF"), i18n::trc("column", "INC"), i18n::trc("column", "PEND"),
       i18n::trc("column", "BRIER (n, 95%)"), i18n::trc("column", "RATING"), i18n::trc("column", "TOKENS/IT"),
       i18n::trc("column", "COST/IT"), i18n::trc("column", "S/IT"), i18n::trc("column", "NO OBJECT")},
      rows);
  out += "\n" +
         i18n::fill(i18n::tr("{0} projects, {1} iterations, {2} of them made by no model on record"),
                    {std::to_string(card.projects), std::to_string(card.iterations),
                     std::to_string(card.iterations_without_model)}) +
         "\n";
  // By this rule a supported result with confidence 0.9 adds (0.9 - 1)^2 = 0.01, and a refuted one
  // with 0.7 has p = 0.3 and adds 0.09; the mean of the two is 0.05. Lower is better. The text
  // only describes the calculation, which is done elsewhere, so it must be kept in step with it.
  out += i18n::tr(
             "Brier: p = the confidence of a supported result, 1 - it of a refuted one; o = 1 supported, 0 refuted; "
             "mean (p - o)^2, inconclusive and pending left out; 95% interval mean ± 1.96 s/√n") +
         "\n";
  print(out);
  return 0;
}

}  // namespace kestrova::cli
