// Receipts: one line of JSON for every model call of a research run, kept in
// ~/.kestrova-science/projects/<project_id>/calls.jsonl (engine::calls_log_path)
// beside the project file, which they never change.
//
// A receipt says which service and model were asked, with what request body,
// when and for how long, what came back (status, raw body, extracted answer,
// token usage), and what the run made of it: the iteration it recorded, a
// placeholder, a failure or a cancel. The API key is never in a receipt: it
// travels only in the Authorization header, which is not recorded, and any
// text that holds it anyway shows "***" in its place (model::http::mask_key).
//
// The file is a hash chain. Each line's "prev" is the lowercase hex SHA-256 of
// the previous line's exact bytes (without its newline); the first line's is
// kFirstPrev, 64 zeros. A line is appended whole, in one append, by a writer
// that holds the project's lock (engine::ProjectLock), so concurrent runs in
// several processes keep the chain. The file is created with bits 600 and its
// folder, when created here, with bits 700.
//
// A crash in the middle of an append leaves a torn last line: bytes after the
// last newline. Readers ignore it and say so (torn_tail); the next append cuts
// it off before writing, so the chain goes on from the last whole line.
// Editing a line shows as a break at the line after it; the chain cannot tell
// an edit of the very last line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "engine/project_outline.h"
#include "model/chat.h"

namespace kestrova::research {

// Where a research run was started.
enum class FrontEnd { Page, Console, Cli };

// "page", "console", "cli".
std::string_view front_end_name(FrontEnd front_end);

// The prev of the first line.
inline constexpr std::string_view kFirstPrev = "0000000000000000000000000000000000000000000000000000000000000000";

// Raw response bodies are kept whole up to this many bytes and cut there
// beyond it (at a character boundary), marked response_truncated.
inline constexpr std::size_t kKeptResponseBytes = std::size_t{1} << 20;

// Prices of a profile, in the user's currency per million tokens.
struct Prices {
  double input_per_million = 0;
  double output_per_million = 0;
  friend bool operator==(const Prices&, const Prices&) = default;
};

// The outcomes a receipt names.
inline constexpr std::string_view kModelFilled = "model_filled";
inline constexpr std::string_view kPlaceholder = "placeholder";
// The model answered in prose, with no structured object, on a run of the
// console or the command line: nothing was recorded.
inline constexpr std::string_view kUnstructured = "unstructured";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kCancelled = "cancelled";
// The model answered as one of a comparison (research/compare.h): nothing was
// recorded then; a later line records the answer when the researcher
// chooses it.
inline constexpr std::string_view kCompared = "compared";

// The comparison a call belonged to: its id and the label of the answer in
// it ("A" to "F"). chosen marks the line that records a chosen answer as an
// iteration: it repeats the call of the comparison's own line for that label,
// with the recording, and is no call of its own.
struct ComparisonTag {
  std::string id;
  std::string label;
  bool chosen = false;
  friend bool operator==(const ComparisonTag&, const ComparisonTag&) = default;
};

// One receipt. Its line holds these members, in this order:
//
//   prev                 hex SHA-256 of the previous line (kFirstPrev first)
//   version              the program's version (common/version.h)
//   started_at           UTC, milliseconds: "2025-03-01T09:30:00.125Z"
//   ended_at             the same form
//   duration_ms          integer, measured on a steady clock
//   front_end            "page", "console" or "cli"
//   profile              the profile whose values the settings held, or ""
//   base_url, model      as the settings gave them
//   prices               {"input_per_million", "output_per_million"} of the
//                        profile at the time, or null
//   request_body         the request body exactly as sent ("" when the call
//                        was refused before anything was sent)
//   sampling             the sampling parameters the body held: its members
//                        other than "model" and "messages" ({} today)
//   http_status          the answer's status, or null when none came
//   response_body        the raw body of a 2xx answer ("" for a refused
//                        status: its body is never read)
//   response_truncated   true when the body was longer than kKeptResponseBytes
//   response_not_utf8    true when the body was not UTF-8 (bad bytes shown as
//                        U+FFFD)
//   answer               the extracted answer text ("" when none)
//   usage                {"prompt_tokens", "completion_tokens",
//                        "total_tokens"}, each an integer or null; null when
//                        the service reported no usage
//   system_fingerprint   text or null
//   answered_model       the "model" the service said answered, or null
//   outcome              kModelFilled, kPlaceholder, kUnstructured, kFailed,
//                        kCancelled or kCompared
//   iteration            the recorded iteration's index, or null
//   iteration_timestamp  that iteration's timestamp, or ""
//   failure_kind         "" or: status, refused, unknown_host, timeout,
//                        dropped, tls, certificate, bad_address, other (the
//                        HTTP exchange), not_utf8, not_json, shape (the
//                        answer), request (refused before sending),
//                        recording (the answer could not be recorded)
//   failure              the failure's message, or ""
//   reasoning_mode       the project's reasoning mode when recorded, or ""
//   fields_stored        answer fields the iteration stored (of hypothesis,
//                        rationale, experiment_design, prediction, metrics)
//   fields_not_stored    of the page's runs: the rest of the four it asks
//                        for; of the console's and the command line's, the
//                        fields asked for or given that were not stored
//   comparison           only on the lines of a comparison's calls:
//                        {"id", "label", "chosen"} (ComparisonTag); lines
//                        without it are byte for byte what they always were
struct Receipt {
  std::string prev;
  std::string version;
  std::string started_at;
  std::string ended_at;
  std::int64_t duration_ms = 0;
  std::string front_end;
  std::string profile;
  std::string base_url;
  std::string model;
  std::optional<Prices> prices;
  std::string request_body;
  json::Object sampling;
  std::optional<int> http_status;
  std::string response_body;
  bool response_truncated = false;
  bool response_not_utf8 = false;
  std::string answer;
  std::optional<model::TokenUsage> usage;
  std::optional<std::string> system_fingerprint;
  std::optional<std::string> answered_model;
  std::string outcome;
  std::optional<std::int64_t> iteration;
  std::string iteration_timestamp;
  std::string failure_kind;
  std::string failure;
  std::string reasoning_mode;
  std::vector<std::string> fields_stored;
  std::vector<std::string> fields_not_stored;
  std::optional<ComparisonTag> comparison;

  bool failed() const { return outcome == kFailed; }
  // The line records a comparison's chosen answer, whose call an earlier line holds.
  bool repeats_call() const { return comparison && comparison->chosen; }

  // The members above, in that order (comparison only when set).
  json::Object to_dict() const;
  // The line as written: to_dict() in the single-line form, no newline.
  std::string line() const;

  friend bool operator==(const Receipt&, const Receipt&) = default;
};

// What a calls log holds.
struct CallsLog {
  std::vector<Receipt> receipts;        // the whole lines that hold a receipt, oldest first
  std::size_t lines = 0;                // whole lines (ended by a newline)
  std::vector<std::size_t> unreadable;  // numbers (from 1) of whole lines that hold no receipt
  bool torn_tail = false;               // bytes after the last newline, ignored
};

// The receipts of a calls log's text. Never throws for what the text holds:
// a line that is not a JSON object is listed as unreadable, a missing or
// wrongly typed member reads as its default. Linear in the text's size.
CallsLog parse_calls(std::string_view text);

// parse_calls of the project's calls log; an empty log when it has none (or
// the id cannot name one). File-system failures propagate, naming the file.
CallsLog read_calls(std::string_view project_id);

// The project's calls log as stored, "" when it has none (or the id cannot
// name one). File-system failures propagate, naming the file.
std::string stored_calls_text(std::string_view project_id);

// The outcome of checking a calls log's chain.
struct ChainCheck {
  std::size_t lines = 0;                    // whole lines checked
  std::optional<std::size_t> first_broken;  // the first line (from 1) whose prev does not hold
  std::string reason;                       // why, for first_broken
  bool torn_tail = false;                   // a torn last line, ignored: not a break

  bool intact() const { return !first_broken; }
};

// Checks every whole line: it is a JSON object whose "prev" is the hash of
// the line before (kFirstPrev for the first). Stops at the first break.
ChainCheck verify_chain(std::string_view text);

// verify_chain of the project's calls log (no log: intact, no lines).
ChainCheck verify_calls(std::string_view project_id);

// The lowercase hex SHA-256 of text.
std::string sha256_hex(std::string_view text);

// Appends the receipt to the project's calls log with prev set to the hash of
// the log's last whole line, cutting a torn last line off first; returns the
// receipt as written. The caller holds the project's lock. Text members are
// made valid UTF-8 and masked with api_key; the response body is cut to
// kKeptResponseBytes. File-system failures propagate, naming the log; a
// failed append leaves at most a torn line. A project whose file is gone (moved
// to the trash while its call waited, perhaps by another program) gets no
// receipt and no folder: what ProjectState::load throws for it propagates.
Receipt append_receipt(std::string_view project_id, Receipt receipt, std::string_view api_key);

// Whether a receipt belongs to the iteration: same index and, when the
// receipt names one, the same timestamp (a loop started anew numbers its
// iterations from 1 again).
bool receipt_of(const Receipt& receipt, const json::Value& iteration);

// For each stored iteration (by position in iterations, when an array), the
// newest receipt that belongs to it, or nullptr.
std::vector<const Receipt*> receipts_of_iterations(const CallsLog& log, const json::Value& iterations);
// The same for the outlines of the iterations (engine/project_outline.h).
std::vector<const Receipt*> receipts_of_iterations(const CallsLog& log,
                                                   const std::vector<engine::IterationOutline>& iterations);

// The host of a base URL ("api.example.com" of "https://api.example.com/v1"),
// or the URL itself when it has none.
std::string service_host(std::string_view base_url);

}  // namespace kestrova::research
