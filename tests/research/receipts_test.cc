// Receipts of research runs against a model service on 127.0.0.1, in a
// temporary HOME: what each line holds, the chain, torn and damaged lines,
// and the API key kept out of everything.
#include "research/receipts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <thread>

#include "common/json_parse.h"
#include "common/json_write.h"
#include "common/version.h"
#include "engine/engine.h"
#include "engine/project_shelf.h"
#include "model/profiles.h"
#include "model/settings.h"
#include "research/call_totals.h"
#include "research/research.h"
#include "support/fake_model.h"
#include "support/faulty_env.h"
#include "support/temp_home.h"

namespace kestrova::research {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs research questions against a local fake model service and checks the log, calls.jsonl, in
// which each run leaves one receipt. ReceiptsTest points the saved settings at the service, so a
// test sets a reply, runs a question and reads the receipt back with read_calls. ChainTest builds
// on it to check the log as a whole: each line's prev is the SHA-256 of the line before, and the
// tests edit, swap, tear and concurrently append lines to see what verification reports. Further
// tests match receipts to iterations and turn their token usage into totals and budget warnings.
constexpr const char* kKey = "sk-receipt-5ecret-K3y-0123";

// Both arguments are spliced in as raw text. content_json must already be a JSON value, such as
// json::quote returns, and extra must end with its own comma because it stands between two
// members. The usage is fixed at 100 + 20 = 120 tokens, which the totals and budget tests count
// on.
std::string chat_body(const std::string& content_json, const std::string& extra = "") {
  return R"({"id": "c1", "model": "m-2025-01", "system_fingerprint": "fp_9",)" + extra +
         R"( "choices": [{"message": {"role": "assistant", "content": )" + content_json +
         R"(}}], "usage": {"prompt_tokens": 100, "completion_tokens": 20, "total_tokens": 120}})";
}

// The model's answer is a JSON object carried inside a string, so the object is quoted once here;
// parsing this constant gives back the answer's text.
const std::string kStructured =
    json::quote(R"({"hypothesis": "H", "experiment_design": "D", "prediction": "P", "metrics": ["m"]})");

class ReceiptsTest : public testing::TempHomeTest {
 protected:
  // The settings hold nothing but address, key and model, which is why receipts show an empty
  // sampling object.
  void SetUp() override {
    model::resolve_settings_path();
    model::save_settings(json::Object{{"base_url", model_.base_url()}, {"api_key", kKey}, {"model", "m"}});
  }

  // Without a mode no loop is started here; the first stored answer still becomes iteration 1, in
  // reasoning mode "full".
  std::string saved_project(const std::string& mode = "") {
    engine::ProjectState p = engine::WorkflowEngine{}.create("physics", "condensed_matter", "t");
    if (!mode.empty()) engine::LoopEngine{}.start_loop(p, engine::LoopEngine{}.create_config(10, "", mode));
    p.save();
    return p.project_id;
  }

  fs::path log_of(const std::string& id) { return home_.projects_dir() / id / "calls.jsonl"; }
  std::string log_text(const std::string& id) { return testing::read_text(log_of(id)); }

  // Runs as the command line does, so these receipts say "cli"; tests of the other front ends call
  // run_research or prepare_research themselves.
  ResearchRun run(const std::string& id, const std::string& question = "why?") {
    return run_research(id, question, 5, FrontEnd::Cli);
  }

  // Constructed with the fixture, before SetUp runs, so its base_url is known when the settings
  // are saved.
  testing::FakeModel model_;
};

TEST_F(ReceiptsTest, AnAnsweredCallIsRecordedWhole) {
  const std::string id = saved_project();
  model_.reply(200, chat_body(kStructured));
  const ResearchRun done = run(id);
  ASSERT_EQ(done.outcome.kind, ResearchOutcome::Kind::ModelFilled);
  ASSERT_TRUE(done.receipt);

  const CallsLog log = read_calls(id);
  ASSERT_EQ(log.receipts.size(), 1u);
  EXPECT_FALSE(log.torn_tail);
  const Receipt& r = log.receipts[0];
  EXPECT_EQ(r, *done.receipt) << "what was written is what reads back";
  // The first line has no line before it, so its prev is the fixed starting value.
  EXPECT_EQ(r.prev, kFirstPrev);
  EXPECT_EQ(r.version, KESTROVA_VERSION);
  EXPECT_EQ(r.front_end, "cli");
  EXPECT_EQ(r.base_url, model_.base_url());
  EXPECT_EQ(r.model, "m");
  EXPECT_EQ(r.request_body, model_.bodies().at(0)) << "the body exactly as sent";
  EXPECT_EQ(r.sampling, json::Object{});
  EXPECT_EQ(r.http_status, 200);
  EXPECT_EQ(r.response_body, chat_body(kStructured));
  // The answer is the decoded text of the message, while response_body keeps the reply around it
  // as it came.
  EXPECT_EQ(r.answer, json::parse(kStructured).as_string());
  EXPECT_EQ(r.usage, (model::TokenUsage{100, 20, 120}));
  EXPECT_EQ(r.system_fingerprint, "fp_9");
  EXPECT_EQ(r.answered_model, "m-2025-01");
  EXPECT_EQ(r.outcome, kModelFilled);
  EXPECT_EQ(r.iteration, 1);
  // The receipt carries the iteration's timestamp beside its number, because numbers start from 1
  // again with a new loop.
  const json::Object it = engine::ProjectState::load(id).iterations.as_array().at(0).as_object();
  EXPECT_EQ(r.iteration_timestamp, it.at("timestamp").as_string());
  EXPECT_EQ(r.failure_kind, "");
  EXPECT_EQ(r.reasoning_mode, "full");
  EXPECT_EQ(r.fields_stored, (std::vector<std::string>{"hypothesis", "experiment_design", "prediction", "metrics"}));
  EXPECT_TRUE(r.fields_not_stored.empty());
  EXPECT_THAT(r.started_at,
              ::testing::MatchesRegex(R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z)"));
  // The timestamps have a fixed width and run from year to millisecond, so comparing them as text
  // compares them as times.
  EXPECT_LE(r.started_at, r.ended_at);
  EXPECT_GE(r.duration_ms, 0);

  // The line's members, in their order.
  const json::Object line = json::parse(log_text(id).substr(0, log_text(id).find('\n'))).as_object();
  // Kept in a vector rather than a set, so that a member that moved fails as surely as one missing
  // or added.
  std::vector<std::string> keys;
  for (const json::Member& m : line) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"prev",
                                            "version",
                                            "started_at",
                                            "ended_at",
                                            "duration_ms",
                                            "front_end",
                                            "profile",
                                            "base_url",
                                            "model",
                                            "prices",
                                            "request_body",
                                            "sampling",
                                            "http_status",
                                            "response_body",
                                            "response_truncated",
                                            "response_not_utf8",
                                            "answer",
                                            "usage",
                                            "system_fingerprint",
                                            "answered_model",
                                            "outcome",
                                            "iteration",
                                            "iteration_timestamp",
                                            "failure_kind",
                                            "failure",
                                            "reasoning_mode",
                                            "fields_stored",
                                            "fields_not_stored"}));

  struct stat st {};
  ASSERT_EQ(::stat(log_of(id).c_str(), &st), 0);
  // The mask drops the file type bits; what is left must be read and write for the owner alone,
  // and 0700 for the folder.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(log_of(id).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Every way a call can end leaves one receipt that says how.
TEST_F(ReceiptsTest, EveryOutcomeLeavesAReceipt) {
  // One way for a call to end and what its receipt must say. An empty failure_kind means the call
  // did not fail, and then the failure text must be empty too. body_kept is false only for the
  // refused status: a 200 whose body is of no use still keeps that body.
  struct Case {
    const char* what;
    int status;
    std::string body;
    std::string_view outcome;
    std::string_view failure_kind;
    std::optional<int> http_status;
    bool body_kept;
    std::vector<std::string> stored;
  };
  const std::vector<std::string> none;
  const Case cases[] = {
      {"prose, no object", 200, chat_body(json::quote("prose only")), kUnstructured, "", 200, true, none},
      {"refused status", 503, R"({"error": "down"})", kFailed, "status", 503, false, none},
      {"not JSON", 200, "<html>", kFailed, "not_json", 200, true, none},
      {"wrong shape", 200, R"({"choices": [], "usage": {"prompt_tokens": 9}})", kFailed, "shape", 200, true, none},
      {"metrics that cannot be stored", 200, chat_body(json::quote(R"({"hypothesis": "h", "metrics": 5})")), kFailed,
       "recording", 200, true, none},
  };
  for (const Case& c : cases) {
    // A new project for each case, so that its log holds exactly the one receipt.
    const std::string id = saved_project();
    model_.reply(c.status, c.body);
    try {
      (void)run(id);
    } catch (const engine::LoopDataError&) {
      // Only the recording case may throw: the answer arrived, but metrics of 5 cannot be stored
      // as an iteration. The receipt is in the log even so, and is checked below like the others.
      EXPECT_EQ(c.failure_kind, "recording") << c.what;
    }
    const CallsLog log = read_calls(id);
    ASSERT_EQ(log.receipts.size(), 1u) << c.what;
    const Receipt& r = log.receipts[0];
    EXPECT_EQ(r.outcome, c.outcome) << c.what;
    EXPECT_EQ(r.failure_kind, c.failure_kind) << c.what;
    EXPECT_EQ(r.http_status, c.http_status) << c.what;
    EXPECT_EQ(r.response_body.empty(), !c.body_kept) << c.what;
    EXPECT_EQ(r.fields_stored, c.stored) << c.what;
    EXPECT_EQ(r.failure.empty(), c.failure_kind.empty()) << c.what;
    EXPECT_FALSE(r.request_body.empty()) << c.what;
    // None of these endings makes an iteration, not even the prose answer, which is no failure.
    EXPECT_FALSE(r.iteration.has_value()) << c.what;
  }
}

TEST_F(ReceiptsTest, CallsThatNeverGotAnAnswer) {
  const std::string id = saved_project();
  // The connection itself is refused, so the receipt has a failure kind but no HTTP status.
  model::save_settings(json::Object{{"base_url", "http://127.0.0.1:1/v1"}, {"api_key", kKey}, {"model", "m"}});
  EXPECT_EQ(run(id).outcome.kind, ResearchOutcome::Kind::ModelFailed);

  // A cancelled call: the stop comes before the answer.
  model::save_settings(json::Object{{"base_url", model_.base_url()}, {"api_key", kKey}, {"model", "m"}});
  model_.hold();
  std::stop_source stop;
  // Stops only after the request has reached the service, so the stop meets a call that is waiting
  // and not one still to be sent. It needs a thread of its own because run_research blocks until
  // the call ends.
  std::thread canceller([&] {
    model_.wait_for_requests(1);
    stop.request_stop();
  });
  const ResearchRun cancelled = run_research(id, "q", 5, FrontEnd::Console, stop.get_token());
  canceller.join();
  // Released only after the run has returned, so no answer can arrive ahead of the stop.
  model_.release();
  EXPECT_EQ(cancelled.outcome.kind, ResearchOutcome::Kind::ModelFailed);

  // The page's way: a run that never came back, cancelled from the page.
  const std::optional<ResearchRequest> request = prepare_research(id, "q", FrontEnd::Page);
  ASSERT_TRUE(request);
  // The empty reply means that nothing came back, not even the body that was sent, so this
  // receipt's request_body is empty; the flag makes the outcome a cancellation.
  record_unanswered(*request, ModelReply{}, true);

  const CallsLog log = read_calls(id);
  ASSERT_EQ(log.receipts.size(), 3u);
  EXPECT_EQ(log.receipts[0].outcome, kFailed);
  EXPECT_EQ(log.receipts[0].failure_kind, "refused");
  EXPECT_EQ(log.receipts[0].http_status, std::nullopt);
  EXPECT_EQ(log.receipts[1].outcome, kCancelled);
  EXPECT_EQ(log.receipts[1].front_end, "console");
  EXPECT_EQ(log.receipts[2].outcome, kCancelled);
  EXPECT_EQ(log.receipts[2].front_end, "page");
  EXPECT_EQ(log.receipts[2].request_body, "");
  EXPECT_TRUE(verify_calls(id).intact());
  EXPECT_TRUE(engine::ProjectState::load(id).iterations.as_array().empty()) << "no iteration for any of them";
}

TEST_F(ReceiptsTest, AProjectTrashedWhileItsCallWaitsGetsNoFolderBack) {
  // Another program moves the project to the trash while this one waits on
  // the model: the answer finds no project, and nothing is made in its place
  // that would stand in the way of restoring it.
  const std::string id = saved_project("loop");
  model_.answer(kStructured);
  model_.hold();
  std::string entry;
  // The order matters: the request must have arrived, then the project goes to the trash, and only
  // then is the answer let go, so it always comes back to a missing project.
  std::thread trasher([&] {
    model_.wait_for_requests(1);
    entry = engine::move_to_trash(id);
    model_.release();
  });
  try {
    (void)run(id);
    // FAIL() would return from the test here and destroy a thread that is still joinable, which
    // ends the whole program.
    ADD_FAILURE() << "a run whose project went to the trash was recorded";
  } catch (const engine::ProjectNotFoundError&) {
  }
  // The other thread writes entry, so it may be read only after this join.
  trasher.join();
  EXPECT_FALSE(fs::exists(home_.projects_dir() / id));
  EXPECT_FALSE(fs::exists(home_.projects_dir() / (id + ".json")));
  // Appending directly must refuse as well, and must not create the folder on its way to refusing.
  EXPECT_THROW(append_receipt(id, Receipt{}, kKey), engine::ProjectNotFoundError);
  EXPECT_FALSE(fs::exists(home_.projects_dir() / id));

  EXPECT_EQ(engine::restore_from_trash(entry), id);
  EXPECT_TRUE(engine::ProjectState::load(id).iterations.as_array().empty());
}

TEST_F(ReceiptsTest, TheReasoningModeDecidesWhatIsStored) {
  const std::string id = saved_project("abduction");
  model_.reply(200, chat_body(kStructured));
  (void)run(id);
  const Receipt r = read_calls(id).receipts.at(0);
  EXPECT_EQ(r.reasoning_mode, "abduction");
  // The answer holds all four fields, but this mode stores only the hypothesis; the other three
  // are listed as left out, so the receipt accounts for each field.
  EXPECT_EQ(r.fields_stored, std::vector<std::string>{"hypothesis"});
  EXPECT_EQ(r.fields_not_stored, (std::vector<std::string>{"experiment_design", "prediction", "metrics"}));
}

TEST_F(ReceiptsTest, TheProfileInUseAndItsPricesAreNamed) {
  model::create_profile({"cheap", model_.base_url(), kKey, "m", 0.5, 1.5});
  model::use_profile("cheap");
  const std::string id = saved_project();
  model_.reply(200, chat_body(kStructured));
  (void)run(id);
  // Switching the profile between the runs shows that a receipt names the profile and prices in
  // use at its own call; this profile has no prices.
  model::create_profile({"other", model_.base_url(), kKey, "m2", std::nullopt, std::nullopt});
  model::use_profile("other");
  (void)run(id);
  const CallsLog log = read_calls(id);
  ASSERT_EQ(log.receipts.size(), 2u);
  EXPECT_EQ(log.receipts[0].profile, "cheap");
  EXPECT_EQ(log.receipts[0].prices, (Prices{0.5, 1.5}));
  EXPECT_EQ(log.receipts[1].profile, "other");
  EXPECT_EQ(log.receipts[1].prices, std::nullopt);

  const CallTotals totals = call_totals(log.receipts, model::load_profiles().items);
  EXPECT_EQ(totals.calls, 2u);
  EXPECT_EQ(totals.tokens_in, 200);
  EXPECT_EQ(totals.tokens_out, 40);
  ASSERT_TRUE(totals.cost);
  // Prices are per million tokens, and only the first call has them: 100 * 0.5 + 20 * 1.5 = 80,
  // divided by 1e6 is 0.00008. The second call still adds its tokens to the totals, but is counted
  // as one without a price.
  EXPECT_DOUBLE_EQ(*totals.cost, (100 * 0.5 + 20 * 1.5) / 1e6);
  EXPECT_EQ(totals.calls_without_price, 1u);
}

// The key travels in the Authorization header alone: no receipt, no export,
// no outcome holds it, even when the service echoes it back.
TEST_F(ReceiptsTest, TheKeyIsInNoReceipt) {
  const std::string id = saved_project();
  // The key is planted in the answer, in an extra member of the reply and, with the question, in
  // the request body; the 401 below brings it back in an error body.
  model_.reply(200, chat_body(json::quote(std::string("echo ") + kKey), R"( "echo": ")" + std::string(kKey) + "\","));
  (void)run(id, std::string("my key is ") + kKey);
  model_.reply(401, std::string(R"({"error": "bad key )") + kKey + "\"}");
  (void)run(id);
  // Shows that the key really was in use; otherwise its absence from the log would prove nothing.
  EXPECT_EQ(model_.authorizations().at(0), std::string("Bearer ") + kKey) << "the key was sent";
  const std::string text = log_text(id);
  EXPECT_EQ(read_calls(id).receipts.size(), 2u);
  EXPECT_THAT(text, Not(HasSubstr(kKey)));
  EXPECT_THAT(text, HasSubstr("***"));
  EXPECT_TRUE(verify_calls(id).intact());
}

TEST_F(ReceiptsTest, LargeAndBrokenBodiesAreKeptAsTextThatReads) {
  const std::string id = saved_project();
  const std::string big = std::string(kKeptResponseBytes - 1, 'a') + "é" + std::string(100, 'b');
  model_.reply(200, chat_body(json::quote("x"), R"( "pad": ")" + big + "\","));
  (void)run(id);
  model_.reply(200, "\xff\xfe{");
  (void)run(id);
  const CallsLog log = read_calls(id);
  ASSERT_EQ(log.receipts.size(), 2u);
  EXPECT_TRUE(log.receipts[0].response_truncated);
  EXPECT_LE(log.receipts[0].response_body.size(), kKeptResponseBytes);
  EXPECT_TRUE(json::is_valid_utf8(log.receipts[0].response_body)) << "cut at a character's edge";
  EXPECT_FALSE(log.receipts[1].response_truncated);
  EXPECT_TRUE(log.receipts[1].response_not_utf8);
  // Neither 0xFF nor 0xFE can occur in UTF-8, so each is replaced by U+FFFD, the three bytes EF BF
  // BD, and the brace stays. The flag above records that the text is not what was received.
  EXPECT_EQ(log.receipts[1].response_body, "\xEF\xBF\xBD\xEF\xBF\xBD{");
  EXPECT_TRUE(verify_calls(id).intact());
}

class ChainTest : public ReceiptsTest {
 protected:
  // A project with three receipts of failed calls.
  std::string three_receipts() {
    const std::string id = saved_project();
    // One reply serves all three runs, and a failed call is logged like any other.
    model_.reply(500, "{}");
    for (int i = 0; i < 3; ++i) (void)run(id);
    return id;
  }
  // Drops the newlines, since prev is the hash of a line without its newline. The text must be
  // empty or end in a newline, as a whole log does.
  static std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  }
  // The reverse of lines_of: each line gets its newline back, so the last one never counts as
  // torn, and an empty string becomes an empty line.
  static std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
  }
};

TEST_F(ChainTest, EachLineHoldsTheHashOfTheOneBefore) {
  const std::string id = three_receipts();
  const std::vector<std::string> lines = lines_of(log_text(id));
  ASSERT_EQ(lines.size(), 3u);
  const CallsLog log = read_calls(id);
  EXPECT_EQ(log.receipts[1].prev, sha256_hex(lines[0]));
  EXPECT_EQ(log.receipts[2].prev, sha256_hex(lines[1]));
  // A published test value for SHA-256. The checks above use sha256_hex on the expected side, so
  // this one ties it to the standard.
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const ChainCheck check = verify_calls(id);
  EXPECT_TRUE(check.intact());
  EXPECT_EQ(check.lines, 3u);
}

TEST_F(ChainTest, TheFirstBrokenLineIsNamed) {
  const std::string id = three_receipts();
  const std::vector<std::string> lines = lines_of(log_text(id));
  std::string edited = lines[1];
  // The edited line is still valid JSON and its own prev is still right; only its hash has
  // changed, which shows at the line after it.
  edited.replace(edited.find("\"cli\""), 5, "\"CLI\"");
  std::string first = lines[0];
  // Still 64 hex digits, so the line reads well and fails only because it does not hold the
  // starting value.
  first.replace(first.find(kFirstPrev), 64, std::string(64, 'f'));
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::size_t broken;
  };
  // Lines are counted from 1, and the number is that of the first line whose prev does not fit.
  // With the second line taken out, the old third line stands second and holds the hash of a line
  // that is gone, so 2 is named. With the first two swapped, the line now first does not hold the
  // starting value, so 1 is named.
  const Case cases[] = {
      {"a line edited: the next one no longer follows", {lines[0], edited, lines[2]}, 3},
      {"a line taken out", {lines[0], lines[2]}, 2},
      {"lines swapped", {lines[1], lines[0], lines[2]}, 1},
      {"the first line's prev", {first, lines[1], lines[2]}, 1},
      {"a line that is no JSON", {lines[0], "garbage", lines[1], lines[2]}, 2},
      {"an empty line", {lines[0], "", lines[1]}, 2},
  };
  for (const Case& c : cases) {
    // Checks the text directly, so the project's log on disk stays unchanged from case to case.
    const ChainCheck check = verify_chain(joined(c.lines));
    EXPECT_EQ(check.first_broken, c.broken) << c.what;
    EXPECT_FALSE(check.reason.empty()) << c.what;
  }
  const CallsLog log = parse_calls(joined({lines[0], "garbage", lines[1]}));
  EXPECT_EQ(log.receipts.size(), 2u) << "reading passes over what it cannot read";
  EXPECT_EQ(log.unreadable, std::vector<std::size_t>{2});
}

// A crash in the middle of an append leaves a torn last line: readers pass
// over it and say so, the chain holds, and the next append cuts it off.
TEST_F(ChainTest, ATornLastLineIsReportedAndCutOffByTheNextAppend) {
  const std::string id = three_receipts();
  const std::string whole = log_text(id);
  const std::vector<std::string> lines = lines_of(whole);
  // Adds the first 40 characters of a line with no newline after them; the missing newline is what
  // makes the tail torn.
  testing::write_text(log_of(id), whole + lines[2].substr(0, 40));

  const CallsLog log = read_calls(id);
  EXPECT_TRUE(log.torn_tail);
  EXPECT_EQ(log.receipts.size(), 3u);
  const ChainCheck check = verify_calls(id);
  EXPECT_TRUE(check.intact());
  EXPECT_TRUE(check.torn_tail);
  // Only whole lines are counted, so the torn piece does not make a fourth.
  EXPECT_EQ(check.lines, 3u);

  (void)run(id);
  const CallsLog after = read_calls(id);
  EXPECT_FALSE(after.torn_tail);
  ASSERT_EQ(after.receipts.size(), 4u);
  // The new receipt follows the last whole line, not the torn piece, which is why cutting the
  // piece off leaves the chain sound.
  EXPECT_EQ(after.receipts[3].prev, sha256_hex(lines[2]));
  EXPECT_TRUE(verify_calls(id).intact());

  // A log that is nothing but a torn line.
  const std::string other = saved_project();
  // The folder is made by hand because no run has yet logged anything for this project.
  fs::create_directories(log_of(other).parent_path());
  testing::write_text(log_of(other), "{\"prev\": \"00");
  EXPECT_TRUE(read_calls(other).torn_tail);
  (void)run(other);
  // Once the torn piece is cut off no line is left, so the chain begins again from the starting
  // value.
  EXPECT_EQ(read_calls(other).receipts.at(0).prev, kFirstPrev);
  EXPECT_TRUE(verify_calls(other).intact());
}

TEST_F(ChainTest, LongLinesAreFoundWhole) {
  const std::string id = saved_project();
  // Each append has to hash the entire line before it; a hash of only the end of a long line would
  // give a prev that verify_calls rejects.
  model_.reply(200, chat_body(json::quote(std::string(300000, 'z'))));
  for (int i = 0; i < 3; ++i) (void)run(id);
  EXPECT_TRUE(verify_calls(id).intact());
}

// Runs in many threads at once keep one chain.
TEST_F(ChainTest, ConcurrentWritersKeepTheChain) {
  const std::string id = saved_project();
  model_.reply(200, chat_body(kStructured));
  std::vector<std::thread> threads;
  // Four threads with three runs each make the 12 receipts expected below. An append must find the
  // last line and write its own as one step: two writers that read the same last line would both
  // hold its hash, and the chain would break.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 3; ++i) (void)run(id);
    });
  for (std::thread& t : threads) t.join();
  const CallsLog log = read_calls(id);
  ASSERT_EQ(log.receipts.size(), 12u);
  EXPECT_TRUE(verify_calls(id).intact());
  std::set<std::int64_t> indices;
  for (const Receipt& r : log.receipts) indices.insert(r.iteration.value_or(0));
  // Twelve different numbers mean that no two runs were given the same iteration.
  EXPECT_EQ(indices.size(), 12u) << "each receipt names its own iteration";
}

TEST_F(ChainTest, NoLogReadsAsEmpty) {
  const std::string id = saved_project();
  EXPECT_TRUE(read_calls(id).receipts.empty());
  // A missing log counts as intact with no lines, so a project that never made a call is not
  // reported as damaged.
  EXPECT_TRUE(verify_calls(id).intact());
  EXPECT_EQ(verify_calls(id).lines, 0u);
  // An id that is no project name reads as empty too, without an exception.
  EXPECT_TRUE(read_calls("../x").receipts.empty());
}

// A receipt that cannot be written says why; the iteration it belongs to is
// saved before it.
TEST_F(ChainTest, AFailedAppendPropagates) {
  const std::string id = saved_project();
  model_.reply(200, chat_body(kStructured));
  testing::FaultyEnv env;
  // Only appends to calls.jsonl fail, as on a full disk; the project's own save goes through, so
  // the two can be told apart below.
  env.fail(testing::FaultyEnv::Op::AppendFile, ENOSPC, [](const fs::path& p) { return p.filename() == "calls.jsonl"; });
  EXPECT_THROW((void)run(id), fs::filesystem_error);
  EXPECT_EQ(engine::ProjectState::load(id).iterations.as_array().size(), 1u);
}

TEST_F(ReceiptsTest, ReceiptsBelongToTheirIterations) {
  const std::string id = saved_project();
  model_.reply(200, chat_body(kStructured));
  (void)run(id);
  (void)run(id);
  // A loop started anew numbers from 1 again: the old receipts are not its.
  engine::ProjectState p = engine::ProjectState::load(id);
  engine::LoopEngine{}.start_loop(p, engine::LoopEngine{}.create_config(10));
  engine::LoopEngine{}.run_iteration(p, "by hand");
  const CallsLog log = read_calls(id);
  // The result has one place for each iteration, in their order, and a null pointer where no
  // receipt belongs. The log does hold a receipt for an iteration 1, but of the dropped loop, so
  // the iteration made by hand gets none.
  std::vector<const Receipt*> of = receipts_of_iterations(log, engine::ProjectState::load(id).iterations);
  ASSERT_EQ(of.size(), 1u);
  EXPECT_EQ(of[0], nullptr);

  (void)run(id);
  const CallsLog later = read_calls(id);
  of = receipts_of_iterations(later, engine::ProjectState::load(id).iterations);
  ASSERT_EQ(of.size(), 2u);
  EXPECT_EQ(of[0], nullptr);
  ASSERT_NE(of[1], nullptr);
  // The pointers lead into the log that was passed in, so later must outlive them.
  EXPECT_EQ(of[1], &later.receipts.back());
}

TEST_F(ReceiptsTest, TheBudgetIsKeptBesideTheProject) {
  const std::string id = saved_project();
  EXPECT_TRUE(load_budget(id).empty());
  save_budget(id, Budget{1000, 2.5});
  EXPECT_EQ(load_budget(id), (Budget{1000, 2.5}));
  struct stat st {};
  ASSERT_EQ(::stat((home_.projects_dir() / id / "budget.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Saving a budget with no limits takes away the ones saved before.
  save_budget(id, Budget{});
  EXPECT_TRUE(load_budget(id).empty());
  EXPECT_THROW(save_budget(id, Budget{-1, std::nullopt}), std::invalid_argument);
  EXPECT_THROW(save_budget(id, Budget{std::nullopt, -0.5}), std::invalid_argument);
  // As with receipts, nothing is kept for a project that does not exist.
  EXPECT_THROW(save_budget("proj-000000000000", Budget{1, std::nullopt}), engine::ProjectNotFoundError);
  testing::write_text(home_.projects_dir() / id / "budget.json", "not json");
  EXPECT_TRUE(load_budget(id).empty()) << "a file that is no budget means none";
}

TEST(BudgetWarning, WarnsWhenTheNextRunLikelyPassesALimit) {
  CallTotals used;
  used.calls = used.calls_with_usage = 4;
  used.tokens_total = 800;  // 200 a run
  used.cost = 0.08;         // 0.02 a run
  struct Case {
    Budget budget;
    bool warns;
  };
  // The next run is taken to cost the average so far: 800 + 800 / 4 = 1000 tokens, and 0.08 + 0.08
  // / 4 = 0.10 in cost. A warning needs the estimate to be above the limit, so 1000 stays quiet
  // and 999 warns, just as 0.2 stays quiet and 0.09 warns.
  const Case cases[] = {
      {Budget{}, false},
      {Budget{1100, std::nullopt}, false},
      {Budget{1000, std::nullopt}, false},  // 800 + 200 reaches it, does not pass it
      {Budget{999, std::nullopt}, true},
      {Budget{800, std::nullopt}, true},  // reached already
      {Budget{std::nullopt, 0.2}, false},
      {Budget{std::nullopt, 0.09}, true},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> warning = budget_warning(c.budget, used);
    // In the message -1 stands for a limit that is not set; save_budget refuses negative limits,
    // so the two cannot be confused.
    EXPECT_EQ(warning.has_value(), c.warns)
        << c.budget.max_tokens.value_or(-1) << " " << c.budget.max_cost.value_or(-1);
    if (warning) {
      EXPECT_THAT(*warning, HasSubstr("预算"));
    }
  }
  CallTotals none;
  EXPECT_FALSE(budget_warning(Budget{std::nullopt, 1.0}, none)) << "nothing priced: no cost to compare";
}

TEST_F(ReceiptsTest, BudgetWarningReadsTheReceipts) {
  const std::string id = saved_project();
  EXPECT_EQ(budget_warning(id), std::nullopt);
  save_budget(id, Budget{200, std::nullopt});
  // A limit alone gives no warning: with no receipts there is no average to project from.
  EXPECT_EQ(budget_warning(id), std::nullopt);
  model_.reply(200, chat_body(kStructured));  // 120 tokens a run
  (void)run(id);
  // The one run used 120 tokens, which is under 200, but another like it would make 240, so the
  // warning comes before the limit is passed. Its text names the 120 already used.
  const std::optional<std::string> warning = budget_warning(id);
  ASSERT_TRUE(warning);
  EXPECT_THAT(*warning, HasSubstr("120"));
}

TEST(ServiceHost, IsTheHostOfTheBaseUrl) {
  EXPECT_EQ(service_host("https://api.example.com/v1"), "api.example.com");
  EXPECT_EQ(service_host("http://127.0.0.1:8080/v1"), "127.0.0.1");
  // The brackets around an IPv6 address belong to the URL's syntax and are dropped along with the
  // port.
  EXPECT_EQ(service_host("http://[::1]:80"), "::1");
  // Text without a scheme comes back unchanged instead of being refused.
  EXPECT_EQ(service_host("no scheme"), "no scheme");
}

}  // namespace
}  // namespace kestrova::research
