// One research question put to several models at once, their answers shown
// side by side, and the researcher's choice of what to record.
//
// A comparison asks 2 to 6 answerers (a profile, or a connection with a model
// of its own) the very messages a console or command-line run of the project
// would send (plan_run: the research memory and the prompt of the reasoning
// mode), each call on a thread of its own. Every call leaves its receipt in
// the project's calls log as it ends (receipts.h), with the comparison's id
// and the answer's label: kCompared for an answer with a structured object,
// kUnstructured for one without, kFailed, kCancelled. Nothing is recorded in
// the project until the researcher chooses: choose_answers records each
// chosen answer as record_answer records a console run's (the same
// iteration, the same bytes in the project file), with a receipt of its own
// marked chosen, and decides the comparison. The comparison itself, who
// answered under which label and the ratings, is kept in comparisons.h's
// file.
//
// Blind: the labels are given in a random order and the pages and the
// command line show only the labels until the comparison is decided.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "model/profiles.h"
#include "model/settings.h"
#include "research/comparisons.h"
#include "research/receipts.h"
#include "research/research.h"

namespace kestrova::research {

// Who is asked.
struct Answerer {
  std::string profile;  // the profile the connection came from, or ""
  model::Connection connection;
  std::optional<Prices> prices;  // the profile's, when it has both
};

// The profile's connection and prices; with a model given, that model in
// place of the profile's.
Answerer answerer_of(const model::Profile& profile, std::string_view model = "");

// "gpt-4o（lab）", "gpt-4o": how an answerer is named where it may be shown
// (in English "gpt-4o (lab)").
std::string answerer_name(const ComparedAnswer& answer);

struct PreparedComparison {
  Comparison comparison;                  // as stored
  std::vector<ResearchRequest> requests;  // one per answer, in label order
};

// Prepares and stores a comparison of the project: the messages of a run of
// the console or the command line (plan_run, with the memory when
// with_memory), one request per answerer, labelled "A", "B", ... in the
// order given, or in a random order when blind. Throws ComparisonError for
// fewer than kLeastAnswers or more than kMostAnswers answerers or one
// without an API key (nothing read or written), ModelRunRefused for a
// project whose mode allows no model run, and what loading the project and
// add_comparison throw.
PreparedComparison prepare_comparison(std::string_view project_id, std::string_view question,
                                      const std::vector<Answerer>& answerers, bool blind, FrontEnd front_end,
                                      bool with_memory = true);

// How one answer's call ended.
struct AnswerEnd {
  enum class Kind { Answered, Unstructured, Failed, Cancelled };
  std::string label;
  Kind kind = Kind::Failed;
  std::string answer;              // the answer's text ("" when none came)
  std::string failure;             // the call's failure, for Failed
  std::optional<Receipt> receipt;  // the receipt as written
  std::string receipt_error;       // why it could not be written, or ""
};

// Asks the request's answerer (each wait bounded by timeout seconds) and
// writes the call's receipt. A stop requested through `stop` ends the call at
// once: Cancelled, with its receipt, also when the answer came with the stop.
// Never throws: a receipt that cannot be written is said in receipt_error.
AnswerEnd ask_answer(const ResearchRequest& request, double timeout, const std::stop_token& stop = {});

// Asks every answerer of the comparison at once, each on a thread of its own,
// and returns when all have ended, in label order.
std::vector<AnswerEnd> ask_all(const PreparedComparison& prepared, double timeout, const std::stop_token& stop = {});

// One answer of a comparison as the files hold it.
struct AnswerState {
  ComparedAnswer answerer;
  std::optional<Receipt> call;            // the call's receipt; none while it waits (or it never ended)
  std::optional<std::int64_t> iteration;  // the iteration recorded from it
  std::optional<std::int64_t> rating;

  // The call answered with a structured object: the answer can be recorded.
  bool recordable() const { return call && call->outcome == kCompared; }
};

struct ComparisonState {
  Comparison comparison;
  std::vector<AnswerState> answers;  // in label order

  // Decided: the researcher recorded an answer or said none is recorded.
  bool decided() const;
  bool hides_answerers() const { return comparison.blind && !decided(); }
  const AnswerState* answer(std::string_view label) const;
};

// The comparison with its answers, from the comparisons file and the calls
// log (only the log's lines that name the comparison are read as receipts).
// Throws what read_comparison and reading the log throw.
ComparisonState comparison_state(std::string_view project_id, std::string_view comparison_id);

// The project's latest comparison, if any; throws as comparison_state.
std::optional<ComparisonState> latest_comparison(std::string_view project_id);

// An answer recorded as an iteration.
struct ChosenAnswer {
  std::string label;
  std::int64_t iteration = 0;
  Receipt receipt;
};

// Records the answers of these labels as iterations, in the order given, and
// decides the comparison; no labels: decides it with none recorded. Refuses,
// before anything is recorded, with ComparisonError a label the comparison
// does not hold, given twice, whose answer has no structured object (or did
// not come) or that was recorded already, and with ModelRunRefused a project
// whose mode allows no model run now. Throws what recording throws; answers
// recorded before a failure stay recorded.
std::vector<ChosenAnswer> choose_answers(std::string_view project_id, std::string_view comparison_id,
                                         const std::vector<std::string>& labels);

// Rates an answer that came (rate_answer); refuses with ComparisonError one
// that did not.
Comparison rate_comparison_answer(std::string_view project_id, std::string_view comparison_id, std::string_view label,
                                  std::int64_t rating);

}  // namespace kestrova::research
