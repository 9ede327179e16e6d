/*
 * Holds the reference of the command line as constant tables: what each command takes, prints and
 * exits with. Small arrays of arguments, options, examples and JSON members come first, and the
 * command table ties them together by reference, so an array must stand above the entry that uses
 * it. The functions at the end hand out views of the tables or search them by name. The tables are
 * compile-time constants, so the pointers and views handed out stay good for the whole run.
 */
#include "cli/table.h"

#include <algorithm>

#include "i18n/catalogue.h"

namespace kestrova::cli {

namespace {

// Every text for people is marked for the message catalogue here and
// translated where it is shown (help.cc); names, usage lines, example
// commands and JSON members are the same in every language.
using i18n::mark;

// Copied into the argument lists below, so that the project argument is worded and completed alike
// wherever it stands. The text starts in lower case, as an argument's text is a phrase, while
// options have full sentences.
constexpr ArgDoc kProjectArg{"ID", mark("the project's id (kestrova-cli projects lists them)"), Complete::Project};

// --- options shared by every command, and by those that reach the model ---

constexpr OptionDoc kCommon[] = {
    {"help", 'h', {}, mark("Print this command's help and exit.")},
    {"json", 0, {}, mark("Print one JSON line for scripts (see JSON OUTPUT in kestrova-cli(1)).")},
    {"fields", 0, "A,B", mark("Print only these members of the JSON output (implies --json)."), Complete::None},
    {"lang", 0, "LANG",
     // TRANSLATORS: written in English; 中文 names the language in its own words.
     mark("Speak this language: en (English) or zh (中文). Without it: KESTROVA_LANG, then LANGUAGE, LC_ALL, "
          "LC_MESSAGES and LANG, then the language last chosen on the pages, then zh."),
     Complete::Words, "en zh"},
    {"utc", 0, {}, mark("Show times in UTC, as stored (ISO 8601), instead of local time.")},
};

// Reached through find_option() only for commands whose entry ends in true, which are run and
// config. compare is not one of them: it has its own profile, model and timeout and no base-url.
// find_short_option() does not look in this list, so a short letter given to a row here would not
// be found.
constexpr OptionDoc kModel[] = {
    {"base-url", 0, "URL",
     mark("The model service's base URL, over KESTROVA_BASE_URL, the profile and the settings file.")},
    {"model", 0, "NAME", mark("The model's name, over KESTROVA_MODEL, the profile and the settings file.")},
    {"profile", 0, "NAME",
     mark("Take base URL, key and model from this profile of the settings page (over KESTROVA_PROFILE and the settings "
          "file); --base-url and --model still win."),
     Complete::Profile},
    {"timeout", 0, "SECONDS",
     mark("Give up on a model call when the service stays silent this long (over KESTROVA_TIMEOUT; default 60).")},
};

// --- the commands that change a project ---

constexpr OptionDoc kWait{
    "wait", 0, "SECONDS",
    mark("Wait this long for another program to finish changing the project before giving up (30).")};

// --- projects ---

constexpr ExampleDoc kProjectsExamples[] = {
    {"projects", mark("The projects, most recently changed first.")},
    {"projects --fields project_id,progress,iteration_count",
     mark("What a script needs of each project, in one line.")},
};
// The empty action means the entry holds for the whole command. The members are one string of
// names separated by spaces; neighbouring literals are joined by the compiler, so each piece
// except the last must end in a space. The names are those cmd_projects() puts into its objects,
// in the same order, and the two have to be changed together.
constexpr JsonDoc kProjectsJson[] = {
    {"", mark("An array, one object per project, newest first. progress is the share of complete tasks (0 to 1)."),
     "project_id title discipline phase updated_at direction research_mode phase_name progress iteration_count "
     "created_at"},
};

// --- show ---

constexpr ArgDoc kShowArgs[] = {kProjectArg};
// An example starts with the command's name, without the program's name before it. The second one
// has no --json because --fields implies it.
constexpr ExampleDoc kShowExamples[] = {
    {"show proj-3f9a1c2b7d4e", mark("Header, workflow, loop status and iterations of a project.")},
    {"show proj-3f9a1c2b7d4e --fields progress,loop_status", mark("Only its progress and loop status, as JSON.")},
};
// These are the outer members of the object cmd_show() prints, in its order. What lies inside
// them, such as the tasks of each phase under workflow, is told only in the text.
constexpr JsonDoc kShowJson[] = {
    {"",
     mark(
         "One object: the project file's members under project, each phase with its progress and tasks under workflow, "
         "the model call of each iteration the model made, and the iterations recorded as placeholders."),
     "project phase_name progress workflow loop_status iteration_calls placeholder_iterations"},
};

// --- create ---

constexpr OptionDoc kCreateOptions[] = {
    {"discipline", 0, "D", mark("The discipline's id (kestrova-cli disciplines)."), Complete::Discipline},
    {"direction", 0, "R", mark("The research direction's id (kestrova-cli directions D)."), Complete::Direction},
    {"title", 0, "T", mark("The project's title; white space at its ends is dropped.")},
    {"locale", 0, "L",
     mark("The project's research language, en or zh (kestrova-cli locale); without it the project follows "
          "the interface language."),
     Complete::Words, "en zh"},
};
// cmd_create() refuses a direction its discipline does not have, so physics and condensed_matter
// have to stay ids of the discipline catalogue for these examples to work. The title with a blank
// is quoted so that the shell passes it as one value.
constexpr ExampleDoc kCreateExamples[] = {
    {"create --discipline physics --direction condensed_matter --title 'Lens coatings'",
     mark("Creates the project and prints its id.")},
    {"create --discipline physics --direction condensed_matter --title T --fields project_id",
     mark("The same, as JSON: {\"project_id\": \"...\"}.")},
    {"create --discipline physics --direction condensed_matter --title 'Lens coatings' --locale en",
     mark("A project whose runs ask the model in English.")},
};
// The same six members as cmd_create() prints. The language is not among them, with --locale or
// without, so a script that wants it has to ask the locale command.
constexpr JsonDoc kCreateJson[] = {
    {"", mark("One object: the created project."), "project_id title discipline direction phase created_at"},
};

// --- task ---

constexpr ArgDoc kTaskArgs[] = {
    kProjectArg,
    {"TASK", mark("the task's id (kestrova-cli show ID lists them)"), Complete::Task},
    {"STATUS", mark("pending, in_progress or complete; only complete counts towards progress"), Complete::Status},
};
// The empty third field makes strict a switch without a value, where other rows name their value
// there, as in SECONDS. kWait is one definition copied into the lists of the commands that take
// --wait, so its wording and its default of 30 read the same in each of them.
constexpr OptionDoc kTaskOptions[] = {
    {"strict", 0, {}, mark("Refuse a status other than pending, in_progress and complete instead of warning.")},
    kWait,
};
// The second example is meant to fail: done is not one of the three known statuses, and --strict
// turns the warning into a refusal. Without --strict the word would be stored as given and would
// not count towards progress.
constexpr ExampleDoc kTaskExamples[] = {
    {"task proj-3f9a1c2b7d4e phase0_ethics complete", mark("Marks the ethics review done.")},
    {"task proj-3f9a1c2b7d4e phase0_ethics done --strict", mark("Refused: only complete counts when advancing.")},
};
// known_status tells a script what the warning tells a person: true after complete, false after
// done. status itself is the word as saved, known or not.
constexpr JsonDoc kTaskJson[] = {
    {"",
     mark("One object: the status saved; known_status says whether it is one of pending, in_progress and complete."),
     "project_id task status known_status"},
};

// --- advance ---

constexpr ArgDoc kAdvanceArgs[] = {kProjectArg};
// A list of one is still an array, because the command table takes views of arrays and not single
// options.
constexpr OptionDoc kAdvanceOptions[] = {kWait};
constexpr ExampleDoc kAdvanceExamples[] = {
    {"advance proj-3f9a1c2b7d4e", mark("Moves to the next phase, or names the tasks not complete.")},
};
// phase is the number and phase_name its wording, the pair that cmd_projects() and cmd_show() use
// as well. Both describe the phase after the move, not the one left.
constexpr JsonDoc kAdvanceJson[] = {
    {"", mark("One object: the phase the project moved to."), "project_id phase phase_name"},
};

// --- micro-loop ---

constexpr ArgDoc kMicroLoopArgs[] = {
    kProjectArg,
    {"TASK", mark("the task's id"), Complete::Task},
};
// Of the commands' own options, only iterations here and quiet of run have a short letter, so -n 3
// and --iterations 3 mean the same. The 5 and the 1 to 1000 are words for the reader and set no
// limit by themselves; the command's description repeats them and has to be changed with them.
constexpr OptionDoc kMicroLoopOptions[] = {
    {"iterations", 'n', "N", mark("How many micro-iterations to run (5; 1 to 1000).")},
    {"prompt", 0, "P", mark("The prompt noted in each micro-iteration's log line.")},
    kWait,
};
// The prompt is quoted so that the shell hands it over as one value; unquoted, its second word
// would count as a further argument.
constexpr ExampleDoc kMicroLoopExamples[] = {
    {"micro-loop proj-3f9a1c2b7d4e phase0_literature_search -n 3 --prompt 'recent reviews'",
     mark("Three micro-iterations of the literature search, logged.")},
};
// iterations is an array of objects here, not a number. The member string names only the outer
// level, so index, timestamp and outcome are mentioned in the text alone.
constexpr JsonDoc kMicroLoopJson[] = {
    {"", mark("One object; iterations holds each micro-iteration's index, timestamp and outcome."),
     "project_id task iterations"},
};

// --- loop ---

constexpr ArgDoc kLoopArgs[] = {
    {"ACTION", mark("start, config, status, converge, redirect or mark"), Complete::Words,
     "start config status converge redirect mark"},
    kProjectArg,
    {"VERDICT", mark("for mark: converged or aborted"), Complete::Words, "converged aborted"},
};
// The six actions share this one list. find_option() knows the command but not the action, so it
// finds --discard-iterations for "loop status" too; which action an option belongs to is told by
// the words its text starts with. checkpoint and no-checkpoint are two switches, since a switch
// has no value that could turn it off.
constexpr OptionDoc kLoopOptions[] = {
    {"max", 0, "N", mark("start, config: the iteration limit (10).")},
    {"criteria", 0, "C", mark("start, config: the convergence criteria in words, kept in the configuration.")},
    {"mode", 0, "M", mark("start, config: the reasoning mode: full, abduction, deduction or induction."),
     Complete::Words, "full abduction deduction induction"},
    {"no-checkpoint", 0, {}, mark("start, config: no checkpoint after each iteration.")},
    {"checkpoint", 0, {}, mark("config: a checkpoint after each iteration again.")},
    {"min-confidence", 0, "X",
     mark("start, config: the least confidence (0 to 1) a supported iteration needs; none clears.")},
    {"supported-in-a-row", 0, "K",
     mark("start, config: supported iterations in a row that converge the loop; none clears.")},
    {"memory-budget", 0, "BYTES", mark("start, config: the research memory a run sends (24576, at least 1024).")},
    {"discard-iterations", 0, {}, mark("start: drop the iterations the project holds.")},
    {"iteration", 0, "N", mark("converge, redirect, mark: the iteration (default: the last).")},
    {"reason", 0, "R", mark("redirect, mark: why; kept, shown and given to the model.")},
    kWait,
};
// For the first example, supported results of 0.9, 0.85 and 0.7 do not converge the loop, since
// the third is below 0.8; 0.9, 0.85 and 0.8 do, because "at least" takes in the bound itself. The
// limit of 20 ends the loop in either case.
constexpr ExampleDoc kLoopExamples[] = {
    {"loop start proj-3f9a1c2b7d4e --max 20 --supported-in-a-row 3 --min-confidence 0.8",
     mark("Converges after three supported iterations in a row, each at least 0.8 sure, or after 20.")},
    {"loop config proj-3f9a1c2b7d4e --mode abduction", mark("Asks the model for hypotheses only from now on.")},
    {"loop status proj-3f9a1c2b7d4e --json", mark("The loop's state and the evaluation of its criteria.")},
    {"loop redirect proj-3f9a1c2b7d4e --reason 'the sample was contaminated'", mark("Redirects the last iteration.")},
    {"loop mark proj-3f9a1c2b7d4e converged --iteration 7", mark("The researcher's verdict on iteration 7.")},
};
// One entry for each action and none with an empty action, so find_json_doc() gives nullptr for an
// action that is not listed. A new action therefore needs a row here as well as its word in the
// completion words of ACTION. redirect and mark print the same members but need a row each,
// because the action is compared as a whole.
constexpr JsonDoc kLoopJson[] = {
    {"start", mark("One object: the configuration saved and the iterations dropped."),
     "project_id max_iterations reasoning_mode checkpoint_on_iteration dropped_iterations"},
    {"config", mark("One object: the settings saved and the iterations kept."),
     "project_id max_iterations convergence_criteria reasoning_mode checkpoint_on_iteration min_confidence "
     "supported_in_a_row memory_budget_bytes kept_iterations"},
    {"status", mark("One object: the loop's state, the evaluation of its criteria (decision, reason, criteria)."),
     "research_mode iteration max_iterations convergence_criteria reasoning_mode checkpoint_on_iteration "
     "last_hypothesis last_decision evaluation memory_budget_bytes"},
    {"converge", mark("One object: the iteration's decision and the criteria's evaluation."),
     "iteration decision evaluation"},
    {"redirect", mark("One object: the verdict saved."), "project_id iteration decision reason"},
    {"mark", mark("One object: the verdict saved."), "project_id iteration decision reason"},
};

// --- run ---

constexpr ArgDoc kRunArgs[] = {kProjectArg};
// --repeat and --until-converged exclude each other in the usage lines, and --max-runs belongs to
// the second. --model, --profile, --base-url and --timeout are missing here on purpose: run's
// entry ends in true, which brings in the model options.
constexpr OptionDoc kRunOptions[] = {
    {"question", 0, "Q", mark("The question the iteration pursues (with --no-model: the hypothesis noted).")},
    {"repeat", 0, "N", mark("Run N iterations in a row, stopping at the first failure.")},
    {"until-converged", 0, {}, mark("Run until the loop converges, at most --max-runs times.")},
    {"max-runs", 0, "N", mark("The most runs of --until-converged (10).")},
    {"past-convergence", 0, {}, mark("Run a loop that has converged anyway.")},
    {"no-memory", 0, {}, mark("Send the prompt alone, without the research memory.")},
    {"no-model", 0, {}, mark("Record a placeholder iteration without asking the model.")},
    {"quiet", 'q', {}, mark("No progress on standard error.")},
    {"progress", 0, {}, mark("Progress on standard error also when it is not a terminal.")},
    kWait,
};
// The last example writes out the program's name, because a shell wants the variable assignment
// before it. The timeout limits silence and not the length of a call, so with 120 an answer that
// keeps arriving may take longer than two minutes.
constexpr ExampleDoc kRunExamples[] = {
    {"run proj-3f9a1c2b7d4e --question 'Does the coating survive 200 °C?'", mark("One iteration, answer printed.")},
    {"run proj-3f9a1c2b7d4e --repeat 20 --timeout 120",
     mark("Twenty in a row, each call allowed two minutes of silence.")},
    {"run proj-3f9a1c2b7d4e --until-converged --profile local --json",
     mark("Until the criteria converge, through the profile named local, one JSON line per run.")},
    {"KESTROVA_API_KEY=$LAB_KEY kestrova-cli run proj-3f9a1c2b7d4e",
     mark("A key from the environment; nothing is written to the settings file.")},
};
// Several runs give several lines and not one array, so a script reads the output line by line.
// --repeat 3 gives at most three objects, fewer when a failure stops the series. tokens is an
// object of its own, and its three parts are named in the text only.
constexpr JsonDoc kRunJson[] = {
    {"",
     mark("One object per run, each on its own line. outcome is model_filled, unstructured, failed, cancelled or "
          "no_model; tokens holds prompt, completion and total."),
     "index outcome model answered_model tokens duration_ms stored_fields not_stored_fields failure"},
};

// --- compare, choose, rate, scorecard ---

constexpr ArgDoc kCompareArgs[] = {kProjectArg};
// profile, model and timeout are defined here again instead of being taken from the model options,
// since --profile and --model mean something else in this command: each use adds one more answer.
// Two profiles and one model make three, within the 2 to 6 allowed. question and no-memory
// resemble the rows of run but are separate, so a new wording there has to be repeated here.
constexpr OptionDoc kCompareOptions[] = {
    {"profile", 0, "NAME", mark("Ask this profile of the settings page (repeatable; with --model, 2 to 6 in all)."),
     Complete::Profile},
    {"model", 0, "NAME",
     mark("Ask this model through the connection run would use (KESTROVA_*, the settings file) (repeatable).")},
    {"question", 0, "Q", mark("The question the iteration pursues, the same for every model.")},
    {"blind", 0, {}, mark("Label the answers A, B, C in a random order and show no model until one is chosen.")},
    {"record", 0, "LABEL", mark("Record this answer as an iteration once all have come (repeatable).")},
    {"no-memory", 0, {}, mark("Send the prompt alone, without the research memory.")},
    {"timeout", 0, "SECONDS",
     mark("Give up on a model call when the service stays silent this long (over KESTROVA_TIMEOUT; default 60).")},
    kWait,
};
// Two models give the labels A and B, so --record B names an answer that exists. With --blind the
// letters are dealt in a random order, and A need not be the profile named first.
constexpr ExampleDoc kCompareExamples[] = {
    {"compare proj-3f9a1c2b7d4e --profile lab --profile local --question 'Does the coating survive 200 °C?'",
     mark("Both profiles answer side by side; nothing is recorded.")},
    {"compare proj-3f9a1c2b7d4e --model gpt-4o --model gpt-4o-mini --record B",
     mark("Two models of one service; B's answer becomes the next iteration.")},
    {"compare proj-3f9a1c2b7d4e --profile lab --profile local --blind",
     mark("Answers labelled A and B only; choose one with kestrova-cli choose.")},
};
// While a comparison is blind, profile and model are null rather than left out, so a script can
// tell "not shown yet" from a missing member. The outcome for a usable answer is compared here,
// where run says model_filled.
constexpr JsonDoc kCompareJson[] = {
    {"",
     mark(
         "One object. Each answer has label, profile and model (null while blind), outcome (compared, unstructured, "
         "failed or cancelled), duration_ms, tokens, answer and failure; recorded lists the labels recorded with their "
         "iteration."),
     "project_id comparison blind answers recorded"},
};
// An argument row cannot say that it may be repeated or left out. That LABEL takes several values,
// or none together with --none, is told by the two usage lines and by its text. The comparison's
// id and the labels have no completion given.
constexpr ArgDoc kChooseArgs[] = {
    kProjectArg,
    {"COMPARISON", mark("the comparison's id (compare prints it)")},
    {"LABEL", mark("the answers to record as iterations, in order (none with --none)")},
};
// none is a switch and takes the place of the labels. It still decides the comparison, so the
// names of the models are shown afterwards just as when an answer is recorded.
constexpr OptionDoc kChooseOptions[] = {
    {"none", 0, {}, mark("Record none of the answers, and show who gave them.")},
    kWait,
};
// Labels are recorded in the order given: "B A" in place of "B" would make B the earlier of two
// new iterations.
constexpr ExampleDoc kChooseExamples[] = {
    {"choose proj-3f9a1c2b7d4e cmp-8c41d09e2f77 B",
     mark("Records answer B as the next iteration and names every model.")},
    {"choose proj-3f9a1c2b7d4e cmp-8c41d09e2f77 --none", mark("Records nothing; the comparison is decided.")},
};
// recorded and answers are named as in the output of compare, but answers says here who gave each
// answer, since the comparison is decided by then.
constexpr JsonDoc kChooseJson[] = {
    {"", mark("One object: the labels recorded with their iteration, and who gave each answer."),
     "project_id comparison recorded answers"},
};
// The five ratings are spelt out because completion words are a fixed list separated by spaces.
// The range stands in the command's summary and description too, and all of them have to agree.
constexpr ArgDoc kRateArgs[] = {
    kProjectArg,
    {"COMPARISON", mark("the comparison's id")},
    {"LABEL", mark("the answer's label")},
    {"RATING", mark("1 (poor) to 5 (excellent)"), Complete::Words, "1 2 3 4 5"},
};
// A rating is kept in a file of the project, so the command takes --wait like the others that
// change one.
constexpr OptionDoc kRateOptions[] = {kWait};
// The values follow the order of kRateArgs: project, comparison, label, rating. Arguments carry no
// names, so the order alone tells them apart.
constexpr ExampleDoc kRateExamples[] = {
    {"rate proj-3f9a1c2b7d4e cmp-8c41d09e2f77 A 4", mark("Answer A rated 4 of 5; the scorecard shows it.")},
};
// rating is the single rating now kept for the answer, as a new one replaces the old; the mean
// over a model's ratings is mean_rating in the scorecard.
constexpr JsonDoc kRateJson[] = {
    {"", mark("One object: the rating saved."), "project_id comparison label rating"},
};
// An option and not an argument, because leaving it out has a meaning of its own: every project of
// the data folder is counted.
constexpr OptionDoc kScorecardOptions[] = {
    {"project", 0, "ID", mark("Only this project (repeatable; default: every project of the data folder)."),
     Complete::Project},
};
constexpr ExampleDoc kScorecardExamples[] = {
    {"scorecard", mark("Every model that served the projects, judged by the results recorded.")},
    {"scorecard --project proj-3f9a1c2b7d4e --json", mark("One project's models, as JSON.")},
};
// The Brier score on two results: supported at 0.8 gives (0.8 - 1)^2 = 0.04; refuted at 0.7 gives
// p = 1 - 0.7 = 0.3 and (0.3 - 0)^2 = 0.09; the score is their mean, 0.065, with n = 2. With a
// single such result low and high are null, and figures per iteration are null when a model made
// none, so that nothing is divided by zero.
constexpr JsonDoc kScorecardJson[] = {
    {"",
     mark("An array, one object per model, most iterations first. brier is null or holds score, n, low and high (the "
          "95% interval, null below two forecasts); per-iteration figures are null without iterations."),
     "model service calls failed cancelled answers unstructured unstructured_share iterations supported refuted "
     "inconclusive pending brier ratings mean_rating tokens tokens_per_iteration cost cost_per_iteration model_ms "
     "ms_per_iteration"},
};

// --- calls, verify ---

constexpr ArgDoc kCallsArgs[] = {kProjectArg};
constexpr ExampleDoc kCallsExamples[] = {
    {"calls proj-3f9a1c2b7d4e", mark("Each model call with its outcome, tokens and time, and the totals.")},
};
// torn_tail is reported apart from the unreadable lines: a last line cut short by an interrupted
// write is not treated like damage in the middle of the log. verify uses the same name for it.
constexpr JsonDoc kCallsJson[] = {
    {"",
     mark(
         "One object: every receipt whole, the numbers of lines that could not be read, and whether the last is torn."),
     "calls unreadable_lines torn_tail"},
};
// The example relies on the exit status: the shell runs echo only after status 0, and a broken
// chain gives 1, so "intact" is not printed then. The arguments of this command are kCallsArgs,
// shared with calls.
constexpr ExampleDoc kVerifyExamples[] = {
    {"verify proj-3f9a1c2b7d4e && echo intact", mark("Exits 1 naming the first line that breaks the chain.")},
};
// The object is printed for a broken chain as well, so a script must look at intact or at the exit
// status and not at whether there was output.
constexpr JsonDoc kVerifyJson[] = {
    {"", mark("One object, also when the chain is broken (the status is 1 then)."),
     "lines intact first_broken reason torn_tail"},
};

// --- results ---

constexpr ArgDoc kResultsArgs[] = {kProjectArg, {"N", mark("the iteration's index")}};
// The three statuses say what became of a hypothesis and are not the task statuses pending,
// in_progress and complete. pattern and next can be repeated or hold several lines: --pattern a
// --pattern b gives the same two patterns as one --pattern with a and b on separate lines.
constexpr OptionDoc kResultsOptions[] = {
    {"status", 0, "S", mark("supported, refuted or inconclusive."), Complete::Words, "supported refuted inconclusive"},
    {"confidence", 0, "C", mark("How sure, from 0 to 1.")},
    {"summary", 0, "TEXT", mark("What the experiment showed.")},
    {"pattern", 0, "TEXT", mark("A learned pattern (repeatable; or one per line).")},
    {"next", 0, "TEXT", mark("A next question (repeatable; or one per line).")},
    kWait,
};
// The 4 is the iteration's index, the number show prints after "#", and not a count of results.
constexpr ExampleDoc kResultsExamples[] = {
    {"results proj-3f9a1c2b7d4e 4 --status supported --confidence 0.85 --pattern 'heat cycles crack thin films'",
     mark("Records what iteration 4 showed.")},
};
// The options appear under longer names here: --status as hypothesis_status, --pattern as
// learned_patterns and --next as next_questions. hypothesis_status is also the name show_text()
// looks for in an iteration's induction stage.
constexpr JsonDoc kResultsJson[] = {
    {"", mark("One object: the results recorded."),
     "project_id iteration hypothesis_status confidence summary learned_patterns next_questions"},
};

// --- measure ---

constexpr ArgDoc kMeasureArgs[] = {kProjectArg, {"N", mark("the iteration's number")}};
// The name identifies a measurement within its iteration: a second --name yield for iteration 4
// replaces the first value instead of adding another. A quantity measured twice and meant to be
// kept twice therefore needs two names.
constexpr OptionDoc kMeasureOptions[] = {
    {"name", 0, "X", mark("What was measured (no \"/\" or \",\").")},
    {"value", 0, "V", mark("The number measured.")},
    {"unit", 0, "U", mark("Its unit (none when left out).")},
    kWait,
};
// The number and its unit are given apart: --value takes 82.5 alone, and the percent sign goes to
// --unit.
constexpr ExampleDoc kMeasureExamples[] = {
    {"measure 3f9a1c2b7d4e 4 --name yield --value 82.5 --unit %", mark("Iteration 4 measured a yield of 82.5 %.")},
};
constexpr JsonDoc kMeasureJson[] = {
    {"", mark("One object: the measurement recorded."), "project_id iteration name value unit"},
};

// --- export ---

constexpr ArgDoc kExportArgs[] = {kProjectArg};
// There is no option for the stored file, because that is the default: cmd_export() asks only
// whether markdown was given. The command changes nothing in the project, so kWait is not in its
// list.
constexpr OptionDoc kExportOptions[] = {
    {"markdown", 0, {}, mark("A Markdown report instead of the stored file.")},
};
// The file is made by the shell's redirection; the command itself writes to standard output and
// has no option for a file name.
constexpr ExampleDoc kExportExamples[] = {
    {"export proj-3f9a1c2b7d4e --markdown > report.md", mark("The report with the model calls' notes.")},
};
// cmd_export() gives content as one JSON string. Without --markdown that string is the text of the
// project file, so a script has to parse it a second time to reach the project's members.
constexpr JsonDoc kExportJson[] = {
    {"", mark("One object: format is json or markdown, content the text printed without --json."),
     "project_id format content"},
};

// --- locale ---

constexpr ArgDoc kLocaleArgs[] = {
    kProjectArg,
    {"LANGUAGE", mark("en, zh, or auto to follow the interface language; without it, the language is shown"),
     Complete::Words, "en zh auto"},
};
constexpr OptionDoc kLocaleOptions[] = {kWait};
// One example for each use: without a language the setting is shown, en or zh makes a choice, and
// auto takes the choice back.
constexpr ExampleDoc kLocaleExamples[] = {
    {"locale proj-3f9a1c2b7d4e", mark("The project's research language, and whether it was chosen.")},
    {"locale proj-3f9a1c2b7d4e en", mark("From now on its runs ask the model in English.")},
    {"locale proj-3f9a1c2b7d4e auto", mark("It follows the interface language again.")},
};
// auto does not appear as a language. A project that follows the interface gives the language in
// force with chosen false; after "locale ID en" it is en with chosen true.
constexpr JsonDoc kLocaleJson[] = {
    {"",
     mark("One object: the research language in force (en or zh) and whether the project chose it (false: it "
          "follows the interface language)."),
     "project_id language chosen"},
};

// --- catalogue ---

constexpr ExampleDoc kDisciplinesExamples[] = {
    {"disciplines --fields id,directions", mark("Each discipline's id and number of directions.")},
};
// directions is the number of directions here; their ids and names come from the directions
// command.
constexpr JsonDoc kDisciplinesJson[] = {
    {"", mark("An array, one object per discipline; name holds the en and zh names."),
     "id category name emoji label directions"},
};
// The discipline is an argument here and an option in create, and both ask for the same kind of
// completion.
constexpr ArgDoc kDirectionsArgs[] = {{"DISCIPLINE", mark("the discipline's id"), Complete::Discipline}};
constexpr ExampleDoc kDirectionsExamples[] = {
    {"directions physics", mark("The research directions of physics, in English and Chinese.")},
};
// id is what create expects after --direction, while name is for people and holds both languages.
constexpr JsonDoc kDirectionsJson[] = {
    {"", mark("An array, one object per direction; name holds the en and zh names."), "id name"},
};
// No completion is given, since the text is free and may be any part of an id or a name.
constexpr ArgDoc kSearchArgs[] = {{"TEXT", mark("part of a direction's id or name, in any case")}};
constexpr ExampleDoc kSearchExamples[] = {
    {"search quantum", mark("Every direction whose id or name holds quantum.")},
};
// Each result names its discipline as well, because the search runs across disciplines and create
// needs both ids.
constexpr JsonDoc kSearchJson[] = {
    {"", mark("An array, one object per direction found."), "discipline direction name"},
};

// --- config ---

constexpr ArgDoc kConfigArgs[] = {
    {"ACTION", mark("show or set"), Complete::Words, "show set"},
    {"KEY", mark("for set: base_url, api_key or model"), Complete::Words, "base_url api_key model"},
    {"VALUE", mark("for set: the value; - reads it from standard input (the only way for api_key)")},
};
// The third example feeds the key through standard input: - stands for the value, and the shell's
// < supplies it from a file, so the key itself does not appear on the command line.
constexpr ExampleDoc kConfigExamples[] = {
    {"config show", mark("The connection a run would use, each value with where it comes from; the key hidden.")},
    {"config set model gpt-4o", mark("Saves the model in the settings file.")},
    {"config set api_key - < ~/.lab-key", mark("Saves the key read from standard input.")},
};
// One entry per action, as the two print different objects, and none for the command as a whole.
// sources goes with the other members of show: it tells which layer supplied a value, for instance
// environment when a variable overrode the settings file.
constexpr JsonDoc kConfigJson[] = {
    {"show",
     mark("One object: the values a run would use (the key hidden as the settings page hides it); sources names where "
          "each came from: flag, environment, profile, settings file or default."),
     "base_url api_key model profile timeout_seconds data_dir settings_file sources"},
    {"set", mark("One object: the value saved (the key hidden)."), "key value settings_file"},
};

// --- profile ---

constexpr ArgDoc kProfileArgs[] = {
    {"ACTION", mark("list, use or show"), Complete::Words, "list use show"},
    {"NAME", mark("for use and show: the profile's name"), Complete::Profile},
};
// NAME can be left out for show, which then takes the profile in use; use needs it. The usage
// lines say so with brackets around the name.
constexpr ExampleDoc kProfileExamples[] = {
    {"profile list", mark("The profiles of the settings page; the one in use is marked.")},
    {"profile use local",
     // TRANSLATORS: written in English; 使用此配置 is the settings page's button.
     mark("Writes the profile's values to the settings file, as 使用此配置 does.")},
    {"profile show", mark("The profile in use, key hidden.")},
};
// list and show describe a profile with the same seven members, once as an array and once as a
// single object, so a member added to one belongs in the other. use reports only what it wrote and
// where, without the key.
constexpr JsonDoc kProfileJson[] = {
    {"list", mark("An array, one object per profile (the key hidden)."),
     "name base_url api_key model input_price_per_million output_price_per_million in_use"},
    {"show", mark("One object: the profile (the key hidden)."),
     "name base_url api_key model input_price_per_million output_price_per_million in_use"},
    {"use", mark("One object: the profile now in use."), "name base_url model settings_file"},
};

// --- help, version ---

constexpr ArgDoc kHelpArgs[] = {{"COMMAND", mark("the command to explain"), Complete::Command}};
constexpr ExampleDoc kHelpExamples[] = {
    {"help run", mark("What run does, its options and examples (the same as run --help).")},
};
// cmd_help() prints an array in both cases, with one element when a command is named; the members
// come from command_json(). A name that is not known gives an error and no array.
constexpr JsonDoc kHelpJson[] = {
    {"", mark("An array, one object per command (only the one named, when one is)."), "name usage summary"},
};
// The two members cmd_version() prints. The command has no arguments, options or examples, so this
// is the only list its entry refers to.
constexpr JsonDoc kVersionJson[] = {
    {"", mark("One object."), "program version"},
};

// An entry runs: name, usage, summary, description, arguments, options, examples, JSON entries
// and, for run and config, true to add the model options. Empty braces mean there are none. The
// order is the one cmd_help() prints in JSON and the one equally near suggestions keep. In usage,
// a line that starts at the margin is another form of the command; a continued line is indented by
// the name and one blank, 5 for loop and 8 for compare. Names must differ, since a lookup stops at
// the first match.
constexpr CommandDoc kCommands[] = {
    {"projects",
     "projects",
     mark("List the projects, newest first."),
     mark("Lists the projects, most recently changed first: id, phase, discipline, update time and title (--json adds "
          "direction, mode, progress, iteration count and creation time). A project file that cannot be read (cut "
          "short, say) is named on standard error, and how many were passed over is said last, while the listing goes "
          "on."),
     {},
     {},
     kProjectsExamples,
     kProjectsJson},
    {"show",
     "show ID",
     mark("Show a project with its workflow, loop and iterations."),
     mark("Shows a project: header, workflow with task statuses and phase progress, loop status and every iteration."),
     kShowArgs,
     {},
     kShowExamples,
     kShowJson},
    {"create",
     "create --discipline D --direction R --title T [--locale en|zh]",
     mark("Create a project with every workflow task pending; prints its id."),
     mark("Creates a project with the 19 tasks of its three-phase workflow pending and prints its id."),
     {},
     kCreateOptions,
     kCreateExamples,
     kCreateJson},
    {"task", "task ID TASK STATUS [--strict]", mark("Set the status of a workflow task."),
     mark("Sets the status of a workflow task. Only \"complete\" counts towards progress and advancing; a status "
          "other than \"pending\", \"in_progress\" and \"complete\" is stored as given (the engine allows it) with a "
          "warning on standard error, or refused with --strict."),
     kTaskArgs, kTaskOptions, kTaskExamples, kTaskJson},
    {"advance", "advance ID",
     mark("Move the project to its next phase when every task of the current one is complete."),
     mark("Moves the project to its next phase when every task of the current phase is complete, or says which tasks "
          "are not."),
     kAdvanceArgs, kAdvanceOptions, kAdvanceExamples, kAdvanceJson},
    {"micro-loop", "micro-loop ID TASK [-n N] [--prompt P]",
     mark("Run N micro-iterations of a task, logging each one."),
     mark("Runs N (default 5, at most 1000) micro-iterations of a task, each logged as one line of the task's "
          "micro-loop log and shown as it is written."),
     kMicroLoopArgs, kMicroLoopOptions, kMicroLoopExamples, kMicroLoopJson},
    {"loop",
     "loop start ID [--max N] [--criteria C] [--mode M] [--no-checkpoint] [--min-confidence X]\n"
     "     [--supported-in-a-row K] [--memory-budget BYTES] [--discard-iterations]\n"
     "loop config ID [--max N] [--criteria C] [--mode M] [--checkpoint|--no-checkpoint]\n"
     "     [--min-confidence X|none] [--supported-in-a-row K|none] [--memory-budget BYTES]\n"
     "loop status ID\n"
     "loop converge ID [--iteration N]\n"
     "loop redirect ID [--iteration N] [--reason R]\n"
     "loop mark ID converged|aborted [--iteration N] [--reason R]",
     mark("Start, configure, inspect and decide the Research Loop."),
     mark("start puts the project into loop mode with a new configuration; a project that holds iterations is "
          "refused unless --discard-iterations. config changes the settings of a loop under way, keeping its "
          "iterations: what is given replaces what is stored, none clears a criterion. status shows the loop's mode, "
          "iterations, configuration and last decision, with the evaluation of its criteria. converge says whether the "
          "loop goes on after an iteration, then the criteria's evaluation with its reason. redirect and mark give the "
          "researcher's verdict on an iteration (redirected, converged or aborted), with the reason kept and shown to "
          "the model.\n\n"
          "The evaluable criteria: the least confidence of a supported iteration (--min-confidence) and how many "
          "supported iterations in a row converge the loop (--supported-in-a-row); the iteration limit always counts. "
          "--memory-budget bounds the research memory a run sends (24576 bytes by default)."),
     kLoopArgs, kLoopOptions, kLoopExamples, kLoopJson},
    {"run",
     "run ID [--question Q] [--repeat N | --until-converged [--max-runs N]] [--past-convergence]\n"
     "    [--no-memory] [--quiet|--progress] [--timeout SECONDS] [--profile NAME] [--base-url URL] [--model NAME]\n"
     "run ID --no-model [--question H]",
     mark("Ask the model for research iterations and record them."),
     mark("Asks the model service for one research iteration (N in a row with --repeat, stopping at the first "
          "failure) and records it with the call's receipt; prints the outcome line and the answer. The request "
          "carries the project's research memory (recent iterations, their results, redirects and the convergence "
          "criteria) before the prompt of the reasoning mode; --no-memory sends the prompt alone. A loop that has "
          "converged is not run (stopping a --repeat there) unless --past-convergence; --until-converged runs until "
          "it converges, at most --max-runs times (10). Mode induction is refused: record results with results. An "
          "answer without a structured object records nothing (its receipt keeps it) and the command exits 3. "
          "--no-model records a placeholder iteration without the model, labelled as such.\n\n"
          "The connection comes from --base-url, --model and --profile, then KESTROVA_BASE_URL, KESTROVA_API_KEY, "
          "KESTROVA_MODEL and KESTROVA_PROFILE, then the settings file (kestrova-cli config show tells which). On a "
          "terminal, standard error shows the run under way (k/N) and the seconds of the current wait; --quiet "
          "silences it, --progress shows it also on a pipe. Ctrl+C stops the call at once; nothing is recorded but "
          "its receipt."),
     kRunArgs, kRunOptions, kRunExamples, kRunJson, true},
    {"compare",
     "compare ID (--profile NAME | --model NAME)... [--question Q] [--blind] [--record LABEL]...\n"
     "        [--no-memory] [--timeout SECONDS]",
     mark("Ask several models the same research question at once, side by side."),
     mark("Asks 2 to 6 models at once the question a run of the project would ask (the research memory and the prompt "
          "of the reasoning mode), each --profile through that profile and each --model through the connection run "
          "would use with that model, and prints their answers side by side under the labels A, B, C... Every call "
          "keeps its receipt with the comparison; nothing is recorded unless --record names the answers to record as "
          "iterations, exactly as a run would record them. --blind gives the labels in a random order and names no "
          "model until the comparison is decided with choose. Exits 1 when no model answered."),
     kCompareArgs, kCompareOptions, kCompareExamples, kCompareJson},
    {"choose", "choose ID COMPARISON LABEL...\nchoose ID COMPARISON --none",
     mark("Record a comparison's chosen answers as iterations, or none."),
     mark("Records the answers of the labels given as iterations, in that order, exactly as a run records an answer, "
          "and decides the comparison: a blind one names its models from then on. --none records nothing. An answer "
          "without a structured object, one that did not come or one recorded already is refused."),
     kChooseArgs, kChooseOptions, kChooseExamples, kChooseJson},
    {"rate", "rate ID COMPARISON LABEL RATING", mark("Rate an answer of a comparison from 1 to 5."),
     mark("Rates an answer of a comparison from 1 (poor) to 5 (excellent), kept in projects/ID/comparisons.json; a "
          "new rating replaces the old. The scorecard shows each model's ratings."),
     kRateArgs, kRateOptions, kRateExamples, kRateJson},
    {"scorecard",
     "scorecard [--project ID]...",
     mark("Judge each model by what the lab recorded of its iterations."),
     mark(
         "Judges each model (by name and service host) across every project of the data folder, or the projects "
         "named: its calls and answers, the iterations it made and how many of their hypotheses were recorded "
         "supported, refuted or inconclusive (or still wait for results), the Brier score of those results with its "
         "sample size and 95% interval, the researcher's ratings, tokens, cost and model time per iteration, and the "
         "share of answers without a structured object. Brier: for each iteration recorded supported or refuted, p is "
         "the probability that the hypothesis holds as the results state it (the confidence for supported, 1 minus it "
         "for refuted) and o is 1 for supported, 0 for refuted; the score is mean((p - o)^2), inconclusive and pending "
         "iterations left out, and the interval mean ± 1.96 s/√n of the squared errors. Nothing leaves the machine."),
     {},
     kScorecardOptions,
     kScorecardExamples,
     kScorecardJson},
    {"calls",
     "calls ID",
     mark("List the receipts of the project's model calls, with totals."),
     mark("Lists the receipts of the project's model calls: when, from where, outcome, iteration, model, tokens and "
          "time, with totals (and the cost, when the profile has prices)."),
     kCallsArgs,
     {},
     kCallsExamples,
     kCallsJson},
    {"verify",
     "verify ID",
     mark("Check the hash chain of the project's receipts."),
     mark("Checks the hash chain of the project's receipts; exits 1 naming the first broken line. A torn last line (an "
          "interrupted write) is reported but breaks nothing."),
     kCallsArgs,
     {},
     kVerifyExamples,
     kVerifyJson},
    {"results", "results ID N --status S --confidence C [--summary TEXT] [--pattern TEXT]... [--next TEXT]...",
     mark("Record what an iteration's experiment showed."),
     mark("Records what iteration N showed: status supported, refuted or inconclusive, confidence from 0 to 1, "
          "learned patterns and next questions (one per option or per line)."),
     kResultsArgs, kResultsOptions, kResultsExamples, kResultsJson},
    {"measure", "measure ID N --name X --value V [--unit U]", mark("Record a number an iteration measured."),
     mark("Records the measurement X = V (in unit U) of iteration N beside the project file "
          "(projects/ID/measurements.json), in place of an earlier one of the same name; the console shows it as a "
          "column of the iteration table and charts it."),
     kMeasureArgs, kMeasureOptions, kMeasureExamples, kMeasureJson},
    {"export", "export ID [--markdown]", mark("Print the project file as stored, or a Markdown report."),
     mark("Prints the project file exactly as stored, or a Markdown report with the notes of its model calls."),
     kExportArgs, kExportOptions, kExportExamples, kExportJson},
    {"locale", "locale ID [en|zh|auto]", mark("Show or choose the project's research language."),
     mark("Shows the project's research language: the language its runs (run, compare) write their prompt "
          "and research memory in and ask the model to answer in, and its Markdown report its headings in. "
          "A project that never chose one follows the interface language, Chinese unless another is chosen. "
          "With en or zh the project chooses that language, kept in projects/ID/language.json and in the "
          "project file's locale member; auto forgets the choice. The page at / asks the model as it always "
          "has, whatever the language."),
     kLocaleArgs, kLocaleOptions, kLocaleExamples, kLocaleJson},
    {"disciplines",
     "disciplines",
     mark("List the disciplines by category."),
     mark("Lists the disciplines of the catalogue by category, with their number of research directions."),
     {},
     {},
     kDisciplinesExamples,
     kDisciplinesJson},
    {"directions",
     "directions DISCIPLINE",
     mark("List a discipline's research directions."),
     mark("Lists a discipline's research directions, in English and Chinese."),
     kDirectionsArgs,
     {},
     kDirectionsExamples,
     kDirectionsJson},
    {"search",
     "search TEXT",
     mark("Find research directions whose id or name contains the text."),
     mark("Finds the research directions whose id or name, in any language, contains the text (case ignored)."),
     kSearchArgs,
     {},
     kSearchExamples,
     kSearchJson},
    {"config",
     "config show [--profile NAME] [--base-url URL] [--model NAME] [--timeout SECONDS]\n"
     "config set KEY VALUE",
     mark("Show the connection a run would use, or change the settings file."),
     mark("show prints the connection that run would use, taken in layers: flags first, then "
          "the environment, then the settings file, then the defaults; each value names its source, and the key is "
          "hidden as the settings page hides it. set writes base_url, api_key or model to the settings file (mode "
          "600), keeping the other two; the key is read from standard input (VALUE -), never from the command line, "
          "where other users could see it."),
     kConfigArgs,
     {},
     kConfigExamples,
     kConfigJson,
     true},
    {"profile",
     "profile list\nprofile use NAME\nprofile show [NAME]",
     mark("List, show or use the connection profiles of the settings page."),
     // TRANSLATORS: written in English; 使用此配置 is the settings page's button.
     mark("Works on the profiles of the settings page (profiles.json), with its rules. list shows them, marking the "
          "one the settings file holds; show prints one (default: the one in use), key hidden; use writes its base "
          "URL, key and model to the settings file, as the page's 使用此配置 does."),
     kProfileArgs,
     {},
     kProfileExamples,
     kProfileJson},
    {"help",
     "help [COMMAND]",
     mark("Show the command list, or one command's help."),
     mark("Without a command, the command list; with one, its help, as COMMAND --help prints it."),
     kHelpArgs,
     {},
     kHelpExamples,
     kHelpJson},
    {"version",
     "version",
     mark("Print the program's version."),
     mark("Prints the program's name and version (as --version)."),
     {},
     {},
     {},
     kVersionJson},
};

// These rows describe the variables and do not make the program read them, so a new variable needs
// code besides its row. Taken together the texts give the order flag, variable, profile, settings
// file: with --model a, KESTROVA_MODEL=b and a profile holding c, the model is a; without the flag
// b, and without the variable c. One row may name several variables, as the one for the locale
// does.
constexpr NamedText kEnvironment[] = {
    {"KESTROVA_HOME",
     mark("The data folder, in place of ~/.kestrova-science: projects, settings file and profiles are read and written "
          "there.")},
    {"KESTROVA_BASE_URL",
     mark("The model service's base URL, over the profile and the settings file; --base-url wins.")},
    {"KESTROVA_API_KEY",
     mark("The API key, over the profile and the settings file. Never written anywhere; config show hides it.")},
    {"KESTROVA_MODEL", mark("The model's name, over the profile and the settings file; --model wins.")},
    {"KESTROVA_PROFILE", mark("The profile whose values are used, over the settings file; --profile wins.")},
    {"KESTROVA_TIMEOUT", mark("Seconds of silence after which a model call is given up (60); --timeout wins.")},
    {"KESTROVA_LANG", mark("The language to speak, en or zh, when --lang is not given.")},
    {
        "LANGUAGE, LC_ALL, LC_MESSAGES, LANG",
        mark("The locale, read as gettext reads it, when neither --lang nor KESTROVA_LANG is given: en_GB.UTF-8 speaks "
             "English, zh_CN.UTF-8 Chinese; C, POSIX and other languages leave the choice to the pages' language."),
    },
    {"TZ", mark("The time zone of the times shown (the system's when unset); --utc shows UTC.")},
    {"HOME", mark("Holds the data folder .kestrova-science when KESTROVA_HOME is not set.")},
};

// The paths are written for the default data folder, and KESTROVA_HOME moves all of them. A
// project has a JSON file and, beside it, a folder named by its id for what is kept outside that
// file. language.json occurs twice with different meanings: at the top it holds the language
// chosen on the pages, in a project's folder that project's research language.
constexpr NamedText kFiles[] = {
    {"~/.kestrova-science/desktop-config.json",
     mark("The settings file: base URL, API key and model used by run, readable by its owner alone (mode 600). A "
          "file that others may read is warned about; a damaged one is named as damaged.")},
    {"~/.kestrova-science/profiles.json", mark("The connection profiles of the settings page (profile).")},
    {"~/.kestrova-science/language.json",
     mark("The language last chosen on the pages, spoken when neither --lang, KESTROVA_LANG nor the locale names "
          "one.")},
    {"~/.kestrova-science/projects/<id>.json", mark("A project.")},
    {"~/.kestrova-science/projects/<id>/calls.jsonl",
     mark("The receipts of the project's model calls, one JSON object per line: service, model, profile, the request "
          "body as sent, status, raw answer, token usage, duration and outcome. Never the API key.")},
    {"~/.kestrova-science/projects/<id>/budget.json", mark("The project's budget for model calls, set on its page.")},
    {"~/.kestrova-science/projects/<id>/loop.json",
     mark("The loop settings beside its configuration: the evaluable criteria, the memory budget and the notes on "
          "iterations.")},
    {"~/.kestrova-science/projects/<id>/comparisons.json",
     mark("Its comparisons of several models' answers (compare): who answered under which label, when the researcher "
          "chose, and the ratings (rate).")},
    {"~/.kestrova-science/projects/<id>/measurements.json",
     mark("The numbers its iterations measured (measure), each with its name, unit and iteration.")},
    {"~/.kestrova-science/projects/<id>/language.json",
     mark("Its research language, when it chose one (locale): {\"language\": \"en\"} or \"zh\".")},
};

// The statuses are written as text because the rows share their type with the variables and the
// files. 3 is kept apart from 1 so that a script can tell an answer in prose, whose receipt is
// kept, from a call that failed.
constexpr NamedText kExitStatuses[] = {
    {"0", mark("Success.")},
    {"1",
     mark("The operation failed: an unknown project or discipline, a refused value, a damaged settings file, a failed "
          "model call, a project another program kept changing for longer than --wait. One line on standard error says "
          "why.")},
    {"2", mark("The command line was wrong (an unknown command or option, a missing argument, no command at all, a "
               "language not spoken). One line "
               "on standard error says how, with a suggestion when a name is close to a known one.")},
    {"3",
     mark("run got no structured answer: the model answered in prose, nothing was recorded, the receipt keeps it.")},
};

// One string of three paragraphs, on the shared projects, the output and the options, parted by
// empty lines. It is marked as a whole, so a change to one sentence changes the text that is
// looked up for translation. The 30 seconds also stand in the text of kWait, and the two must
// agree.
constexpr std::string_view kDescription = mark(
    "kestrova-cli works on the same research projects as the workbench window and its browser page, in the data "
    "folder ~/.kestrova-science (or $KESTROVA_HOME). All three may change one project at the same time: every "
    "change reads, changes and saves the project while holding an advisory lock on <id>.json.lock, so no saved "
    "change is lost. A command that finds the lock held says so on standard error and waits, for 30 seconds or "
    "--wait SECONDS, then gives up with status 1, nothing changed.\n\n"
    "Plain output is aligned text for people, the same on a terminal and a pipe, in Chinese or English (--lang), "
    "times in local time (--utc: as stored, in UTC); --json prints one JSON line, in UTF-8, for scripts (see JSON "
    "OUTPUT), the same in every language, and --fields picks its members. Warnings and progress go to standard "
    "error.\n\n"
    "Options are given by their full names (an abbreviation is refused, so that a script never changes meaning "
    "when an option is added), before or after the arguments, as --name VALUE or --name=VALUE; -- ends them.");

// Works for each kind of row that has a name member. T is written out where a plain array is
// passed, as in by_name<CommandDoc>(kCommands, name), because the element type of a span cannot be
// deduced from an array; for command.options, already a span, it is deduced.
template <typename T>
const T* by_name(std::span<const T> items, std::string_view name) {
  // The whole name must match, with the same case, and the first match wins: "proj" does not find
  // projects. Abbreviations are thereby refused here and left to the suggestions.
  auto it = std::find_if(items.begin(), items.end(), [&](const T& o) { return o.name == name; });
  // Points at the row inside the table and not at a copy, so the caller neither owns nor frees it.
  return it == items.end() ? nullptr : &*it;
}

}  // namespace

// A view of the whole table in its written order; callers walk it to list the commands or to
// gather names for a suggestion.
std::span<const CommandDoc> command_docs() { return kCommands; }

// Gives nullptr for an unknown name, which the caller has to test before using the result, as
// cmd_help() does.
const CommandDoc* find_command_doc(std::string_view name) { return by_name<CommandDoc>(kCommands, name); }

// The options that hold for each command; find_option() falls back to them after the command's
// own.
std::span<const OptionDoc> common_options() { return kCommon; }

// Handed out whatever the command is. Whether they apply to one is told by its uses_model, which a
// caller has to check itself, as find_option() does.
std::span<const OptionDoc> model_options() { return kModel; }

// Searches from the narrowest list to the widest: the command's own options, the model options if
// the command uses them, then the common ones. For compare, --profile is found in its own list;
// for run it comes from the model options. --base-url is in no list open to compare, so the result
// there is nullptr.
const OptionDoc* find_option(const CommandDoc& command, std::string_view name) {
  if (const OptionDoc* o = by_name(command.options, name)) return o;
  // Without this test --timeout would be found for projects too, a command whose entry does not
  // use the model options.
  if (command.uses_model)
    if (const auto* o = by_name<OptionDoc>(kModel, name)) return o;
  // The last list searched, so its nullptr is also the answer for a name that is known nowhere.
  return by_name<OptionDoc>(kCommon, name);
}

// Expects a real letter. Options without one hold 0 in short_name, so a search for 0 would return
// the first of those.
const OptionDoc* find_short_option(const CommandDoc& command, char short_name) {
  // The command's options come first, so a letter of its own would win over the common h. Both
  // elements of the braced list must have the same type, which is why kCommon is turned into a
  // span here.
  for (std::span<const OptionDoc> group : {command.options, std::span<const OptionDoc>(kCommon)})
    for (const OptionDoc& o : group)
      if (o.short_name == short_name) return &o;
  // Reached for a letter the command does not have, such as -n for projects.
  return nullptr;
}

// Finds the JSON entry for an action of a command. An exact match is returned at once; otherwise
// the entry with an empty action serves for the whole command. For config, "set" gives the second
// row, while run has a single entry with an empty action, which is returned whatever the action
// is.
const JsonDoc* find_json_doc(const CommandDoc& command, std::string_view action) {
  const JsonDoc* whole = nullptr;
  for (const JsonDoc& j : command.json) {
    // Tested before the fallback, so an entry for the very action wins even when the general one
    // stands above it in the table.
    if (j.action == action) return &j;
    if (j.action.empty()) whole = &j;
  }
  // Still nullptr for loop, config and profile when the action is not in their lists, as they have
  // no general entry; the caller has to allow for that.
  return whole;
}

// Like the three functions after it, hands out constant text still in English; translating it is
// left to whoever shows it.
std::span<const NamedText> environment_docs() { return kEnvironment; }
// The paths come as written in the table, with the default folder and the id in angle brackets, so
// they are for display and not for opening files.
std::span<const NamedText> file_docs() { return kFiles; }
// The rows run from 0 to 3 in order; the name of each is the number as text.
std::span<const NamedText> exit_status_docs() { return kExitStatuses; }
// One text with its paragraph breaks inside, so a caller that wraps lines has to keep the empty
// lines.
std::string_view description_text() { return kDescription; }

}  // namespace kestrova::cli
