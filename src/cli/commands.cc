#include "cli/commands.h"

#include <array>

namespace kestrova::cli {

namespace {

constexpr std::array kCommands{
    Command{"projects", "projects [--json]", "List the projects, newest first.", cmd_projects},
    Command{"show", "show ID [--json]",
            "Show a project: header, workflow with statuses and phase progress, loop status and iterations.", cmd_show},
    Command{"create", "create --discipline D --direction R --title T",
            "Create a project with every workflow task pending; prints its id.", cmd_create},
    Command{"task", "task ID TASK STATUS", "Set the status of a workflow task (\"complete\" counts as done).",
            cmd_task},
    Command{"advance", "advance ID",
            "Move the project to its next phase when every task of the current one is complete.", cmd_advance},
    Command{"micro-loop", "micro-loop ID TASK [-n N] [--prompt P]",
            "Run N (default 5) micro-iterations of a task, logging each one.", cmd_micro_loop},
    Command{"loop",
            "loop start ID [--max N] [--criteria C] [--mode M] [--no-checkpoint] [--min-confidence X]\n"
            "                 [--supported-in-a-row K] [--memory-budget BYTES] [--discard-iterations]\n"
            "       kestrova-cli loop config ID [--max N] [--criteria C] [--mode M] [--checkpoint|--no-checkpoint]\n"
            "                 [--min-confidence X|none] [--supported-in-a-row K|none] [--memory-budget BYTES]\n"
            "       kestrova-cli loop status ID [--json]\n"
            "       kestrova-cli loop converge ID [--iteration N] [--json]\n"
            "       kestrova-cli loop redirect ID [--iteration N] [--reason R]\n"
            "       kestrova-cli loop mark ID converged|aborted [--iteration N] [--reason R]",
            "Start the Research Loop (refused while the project holds iterations, unless --discard-iterations), "
            "change its settings keeping the iterations (config), show its status with the evaluation of its "
            "convergence criteria, decide whether it goes on (converge: the latest iteration's decision, then the "
            "criteria's evaluation with its reason), or give the researcher's verdict on an iteration (default: the "
            "last): redirected, converged or aborted, with the reason kept and shown to the model. Modes: full, "
            "abduction, deduction, induction. The evaluable criteria: the least confidence of a supported "
            "iteration (--min-confidence) and how many supported iterations in a row converge the loop "
            "(--supported-in-a-row); the iteration limit always counts. --memory-budget bounds the research "
            "memory a run sends (24576 bytes by default).",
            cmd_loop},
    Command{"run",
            "run ID [--question Q] [--repeat N | --until-converged [--max-runs N]] [--past-convergence]\n"
            "                 [--no-memory] [--json]\n"
            "       kestrova-cli run ID --no-model [--question H] [--json]",
            "Ask the model service of the settings for one research iteration (N in a row with --repeat, "
            "stopping at the first failure) and record it with the call's receipt; prints the outcome line and the "
            "answer, or with --json one line per run (index, outcome, model, tokens, duration_ms, stored_fields). "
            "The request carries the project's research memory (recent iterations, their results, redirects and "
            "the convergence criteria) before the prompt of the reasoning mode; --no-memory sends the prompt "
            "alone. A loop that has converged is not run (stopping a --repeat there) unless --past-convergence; "
            "--until-converged runs until it converges, at most --max-runs times (10). Mode induction is refused: "
            "record results with 'results'. An answer without a structured object records nothing (its receipt "
            "keeps it) and the command exits 3. --no-model records a placeholder iteration without the model, "
            "labelled as such.",
            cmd_run},
    Command{"calls", "calls ID [--json]",
            "List the receipts of the project's model calls: when, from where, outcome, iteration, model, tokens "
            "and time, with totals; --json gives every receipt whole.",
            cmd_calls},
    Command{"verify", "verify ID [--json]",
            "Check the hash chain of the project's receipts; exits 1 naming the first broken line. A torn last "
            "line (an interrupted write) is reported but breaks nothing.",
            cmd_verify},
    Command{"results", "results ID N --status S --confidence C [--summary TEXT] [--pattern TEXT]... [--next TEXT]...",
            "Record what iteration N showed: status supported, refuted or inconclusive, confidence from 0 to 1, "
            "learned patterns and next questions (one per option or per line).",
            cmd_results},
    Command{"export", "export ID [--markdown]", "Print the project file as stored, or a Markdown report.", cmd_export},
    Command{"disciplines", "disciplines [--json]", "List the disciplines by category.", cmd_disciplines},
    Command{"directions", "directions DISCIPLINE [--json]", "List a discipline's research directions.", cmd_directions},
    Command{"search", "search TEXT [--json]", "Find research directions whose id or name contains the text.",
            cmd_search},
};

}  // namespace

std::span<const Command> commands() { return kCommands; }

const Command* find_command(std::string_view name) {
  for (const Command& c : kCommands)
    if (c.name == name) return &c;
  return nullptr;
}

}  // namespace kestrova::cli
