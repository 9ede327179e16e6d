/*
 * Turns the record of a model call into one JSON line of a project's calls log, reads such lines
 * back and checks the hash chain that links them. On the way in, append_receipt cuts, repairs and
 * masks the text, finds the log's last whole line by reading from the end, hashes it into prev and
 * appends. On the way out, the log's text is split at newlines and parsed line by line, either
 * into receipts or against the expected hashes. The receipts can then be matched to stored
 * iterations by index and timestamp. Appending reads the log's tail first, so the caller must hold
 * the project's lock throughout.
 */
#include "research/receipts.h"

#include <openssl/evp.h>
#include <simdjson.h>

#include <algorithm>
#include <array>
#include <unordered_map>

#include "common/files.h"
#include "common/host_port.h"
#include "common/json_parse.h"
#include "common/json_write.h"
#include "engine/project.h"
#include "i18n/catalogue.h"
#include "model/http_exchange.h"
#include "platform/env.h"

namespace kestrova::research {

namespace fs = std::filesystem;

namespace {

// Used both for appending and for the atomic rewrite that drops a torn line, so a repaired log
// keeps the same bits.
constexpr fs::perms kLogMode = fs::perms::owner_read | fs::perms::owner_write;
constexpr fs::perms kFolderMode = fs::perms::owner_all;

// An absent text becomes null, which keeps it apart from a text that is present but empty;
// read_optional_text relies on the difference.
json::Value optional_text(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(nullptr); }

json::Value optional_int(const std::optional<std::int64_t>& n) {
  return n ? json::Value(static_cast<long long>(*n)) : json::Value(nullptr);
}

json::Array text_list(const std::vector<std::string>& items) {
  json::Array out;
  out.reserve(items.size());
  for (const std::string& s : items) out.emplace_back(s);
  return out;
}

// The length of the UTF-8 sequence starting at s[i] when it is well formed
// (no overlong form, no surrogate, nothing above U+10FFFF), else 0.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  // Bytes are compared as unsigned: where char is signed, a byte such as 0xC3 would be negative
  // and count as ASCII below.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  // The range allowed for the second byte, narrowed for four lead bytes. E0 80 80 is overlong and
  // fails because lo is A0; ED A0 80 would be the surrogate U+D800 and fails because hi is 9F.
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 are left out because they could only begin overlong forms of characters below
  // U+0080.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is not well formed; this check also keeps the reads
  // below inside s.
  if (i + n > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  return n;
}

// s with every byte that begins no well-formed UTF-8 sequence replaced by
// U+FFFD; whether anything was replaced.
bool make_utf8(std::string& s) {
  // Well-formed text, the usual case, is left as it is without being copied.
  if (json::is_valid_utf8(s)) return false;
  std::string out;
  // A replaced byte grows from one byte to three, so the 16 spare bytes cover eight replacements
  // before the string must grow.
  out.reserve(s.size() + 16);
  for (std::size_t i = 0; i < s.size();) {
    // After a bad byte the scan moves on by one byte, so what follows it is kept. For the bytes 61
    // C3 28, C3 lacks its continuation byte and becomes U+FFFD, while "a" and "(" stay.
    const std::size_t n = utf8_sequence(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s, i, n);
      i += n;
    }
  }
  s = std::move(out);
  return true;
}

// Cuts s to at most `keep` bytes without splitting a character; whether it was cut.
bool cut_to(std::string& s, std::size_t keep) {
  if (s.size() <= keep) return false;
  // s is longer than keep here, so s[end] exists: it is the first byte to be dropped. While it is
  // a continuation byte, the cut would split a character and moves back. With keep 4 and "abc"
  // followed by E2 82 AC, s[4] is 82, so end becomes 3 and "abc" remains.
  std::size_t end = keep;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  s.resize(end);
  return true;
}

void mask(std::string& s, std::string_view key) { s = model::http::mask_key(std::move(s), key); }

// Walks arrays and objects to any depth and masks the string values in place; numbers, booleans
// and null stay as they are.
void mask_value(json::Value& v, std::string_view key) {
  if (v.is_string()) {
    mask(v.as_string(), key);
  } else if (v.is_array()) {
    for (json::Value& e : v.as_array()) mask_value(e, key);
  } else if (v.is_object()) {
    for (json::Member& m : v.as_object()) mask_value(m.value, key);
  }
}

// --- reading ---------------------------------------------------------------

void read_text(simdjson::dom::element e, std::string& out) {
  // simdjson's get returns an error code, so "!" means success. On a wrong type, out keeps what it
  // held. The text is copied because s points into the parser's buffer, which the next parse
  // overwrites.
  std::string_view s;
  if (!e.get_string().get(s)) out.assign(s);
}

void read_optional_text(simdjson::dom::element e, std::optional<std::string>& out) {
  std::string_view s;
  if (!e.get_string().get(s)) out.emplace(s);
}

// Gives no value for a number written with a fraction or exponent, for one beyond the int64 range
// and for anything that is not a number.
std::optional<std::int64_t> integer(simdjson::dom::element e) {
  std::int64_t n = 0;
  if (e.get_int64().get(n)) return std::nullopt;
  return n;
}

// Whole numbers are accepted too, so a price stored as 3 reads as 3.0.
std::optional<double> number(simdjson::dom::element e) {
  if (!e.is_number()) return std::nullopt;
  double d = 0;
  if (e.get_double().get(d)) return std::nullopt;
  return d;
}

// Items that are not strings are passed over and the rest keep their order.
void read_list(simdjson::dom::element e, std::vector<std::string>& out) {
  simdjson::dom::array items;
  if (e.get_array().get(items)) return;
  for (simdjson::dom::element item : items) {
    std::string_view s;
    if (!item.get_string().get(s)) out.emplace_back(s);
  }
}

// Starts from a default Receipt and fills in what it recognises, so members may come in any order
// and unknown names are ignored. The result owns its text and outlives the parsed line.
Receipt receipt_from(simdjson::dom::object obj) {
  Receipt r;
  for (simdjson::dom::key_value_pair field : obj) {
    const std::string_view k = field.key;
    const simdjson::dom::element v = field.value;
    if (k == "prev") {
      read_text(v, r.prev);
    } else if (k == "version") {
      read_text(v, r.version);
    } else if (k == "started_at") {
      read_text(v, r.started_at);
    } else if (k == "ended_at") {
      read_text(v, r.ended_at);
    } else if (k == "duration_ms") {
      r.duration_ms = integer(v).value_or(0);
    } else if (k == "front_end") {
      read_text(v, r.front_end);
    } else if (k == "profile") {
      read_text(v, r.profile);
    } else if (k == "base_url") {
      read_text(v, r.base_url);
    } else if (k == "model") {
      read_text(v, r.model);
    } else if (k == "prices") {
      simdjson::dom::object p;
      if (v.get_object().get(p)) continue;
      simdjson::dom::element in, out;
      // Prices are taken as a pair: if either is missing or not a number, prices stays unset
      // instead of holding a misleading 0.
      if (p["input_per_million"].get(in) || p["output_per_million"].get(out)) continue;
      const std::optional<double> i = number(in), o = number(out);
      if (i && o) r.prices = Prices{*i, *o};
    } else if (k == "request_body") {
      read_text(v, r.request_body);
    } else if (k == "sampling") {
      if (v.is_object()) r.sampling = json::from_element(v).as_object();
    } else if (k == "http_status") {
      // The range is checked before narrowing to int; a status outside 0 to 999 reads as none.
      if (const std::optional<std::int64_t> n = integer(v); n && *n >= 0 && *n <= 999)
        r.http_status = static_cast<int>(*n);
    } else if (k == "response_body") {
      read_text(v, r.response_body);
    } else if (k == "response_truncated") {
      r.response_truncated = v.is_bool() && v.get_bool().value();
    } else if (k == "response_not_utf8") {
      r.response_not_utf8 = v.is_bool() && v.get_bool().value();
    } else if (k == "answer") {
      read_text(v, r.answer);
    } else if (k == "usage") {
      simdjson::dom::object u;
      if (v.get_object().get(u)) continue;
      model::TokenUsage usage;
      for (simdjson::dom::key_value_pair t : u) {
        if (t.key == "prompt_tokens") usage.prompt_tokens = integer(t.value);
        if (t.key == "completion_tokens") usage.completion_tokens = integer(t.value);
        if (t.key == "total_tokens") usage.total_tokens = integer(t.value);
      }
      // Set for an object even when it has no counts, so usage reported without numbers stays
      // distinct from no usage at all (null).
      r.usage = usage;
    } else if (k == "system_fingerprint") {
      read_optional_text(v, r.system_fingerprint);
    } else if (k == "answered_model") {
      read_optional_text(v, r.answered_model);
    } else if (k == "outcome") {
      read_text(v, r.outcome);
    } else if (k == "iteration") {
      r.iteration = integer(v);
    } else if (k == "iteration_timestamp") {
      read_text(v, r.iteration_timestamp);
    } else if (k == "failure_kind") {
      read_text(v, r.failure_kind);
    } else if (k == "failure") {
      read_text(v, r.failure);
    } else if (k == "reasoning_mode") {
      read_text(v, r.reasoning_mode);
    } else if (k == "fields_stored") {
      read_list(v, r.fields_stored);
    } else if (k == "fields_not_stored") {
      read_list(v, r.fields_not_stored);
    } else if (k == "comparison") {
      simdjson::dom::object c;
      if (v.get_object().get(c)) continue;
      ComparisonTag tag;
      for (simdjson::dom::key_value_pair t : c) {
        if (t.key == "id") read_text(t.value, tag.id);
        if (t.key == "label") read_text(t.value, tag.label);
        if (t.key == "chosen") tag.chosen = t.value.is_bool() && t.value.get_bool().value();
      }
      r.comparison = std::move(tag);
    }
  }
  return r;
}

// Calls visit(number, line) for every whole line of text; returns whether
// bytes follow the last newline.
template <class Visit>
bool for_each_line(std::string_view text, Visit&& visit) {
  std::size_t number = 0;
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) break;
    // A visit that returns false ends the walk, and the result is then false whatever follows;
    // callers that stop early learn nothing about the tail.
    if (!visit(++number, text.substr(at, end - at))) return false;
    at = end + 1;
  }
  // at is just past the last newline. For "a\nb\nc" the visits are (1, "a") and (2, "b"), at is 4
  // of 5 bytes and the result is true; for "a\n" at equals the size and it is false.
  return at < text.size();
}

// One parser per thread, reused so that its buffers are not allocated anew for each line. An
// element it returns is valid until the next parse on the same thread, so a line must be dealt
// with completely before the next is parsed.
simdjson::dom::parser& line_parser() {
  thread_local simdjson::dom::parser parser;
  return parser;
}

// --- writing ---------------------------------------------------------------

// The last whole line of the log of `size` bytes, and where the whole lines
// end (0 when there are none): bytes past that end are a torn line.
struct Tail {
  // Unset when the log has no whole line, which differs from a whole line that is empty.
  std::optional<std::string> last_line;
  std::uint64_t whole_end = 0;
};

// Reads the last 64 KiB and widens the window fourfold until it holds the whole last line or
// reaches the start of the file, so an append need not read a long log. For "ab\ncd\nxy" (8 bytes)
// last_nl is 5 and before is 2: the last line is "cd", whole_end is 6 and two bytes are torn.
Tail read_tail(const fs::path& log, std::uint64_t size) {
  std::uint64_t window = std::uint64_t{64} * 1024;
  for (;;) {
    const std::uint64_t from = size > window ? size - window : 0;
    const std::string data = platform::env().read_file_range(log, from, static_cast<std::size_t>(size - from));
    const std::size_t last_nl = data.rfind('\n');
    if (last_nl != std::string::npos) {
      // With last_nl at 0, last_nl - 1 would wrap round to npos and rfind would find the same
      // newline again.
      const std::size_t before = last_nl == 0 ? std::string::npos : data.rfind('\n', last_nl - 1);
      // With no earlier newline and from above 0, the line may begin before the window; hashing
      // the part at hand would give a wrong prev, so a larger window is read.
      if (before != std::string::npos || from == 0) {
        const std::size_t start = before == std::string::npos ? 0 : before + 1;
        return Tail{data.substr(start, last_nl - start), from + last_nl + 1};
      }
    } else if (from == 0) {
      return Tail{};
    }
    if (from == 0) return Tail{};
    window *= 4;
  }
}

}  // namespace

std::string_view front_end_name(FrontEnd front_end) {
  switch (front_end) {
    case FrontEnd::Page:
      return "page";
    case FrontEnd::Console:
      return "console";
    case FrontEnd::Cli:
      return "cli";
  }
  // Reached only for a value that is none of the enumerators.
  return "";
}

json::Object Receipt::to_dict() const {
  json::Object o;
  // 28 members that are always written, and comparison.
  o.reserve(29);
  o.append_unique("prev", prev);
  o.append_unique("version", version);
  o.append_unique("started_at", started_at);
  o.append_unique("ended_at", ended_at);
  o.append_unique("duration_ms", static_cast<long long>(duration_ms));
  o.append_unique("front_end", front_end);
  o.append_unique("profile", profile);
  o.append_unique("base_url", base_url);
  o.append_unique("model", model);
  o.append_unique("prices", prices ? json::Value(json::Object{{"input_per_million", prices->input_per_million},
                                                              {"output_per_million", prices->output_per_million}})
                                   : json::Value(nullptr));
  o.append_unique("request_body", request_body);
  o.append_unique("sampling", sampling);
  o.append_unique("http_status", http_status ? json::Value(*http_status) : json::Value(nullptr));
  o.append_unique("response_body", response_body);
  o.append_unique("response_truncated", response_truncated);
  o.append_unique("response_not_utf8", response_not_utf8);
  o.append_unique("answer", answer);
  o.append_unique("usage", usage
                               ? json::Value(json::Object{{"prompt_tokens", optional_int(usage->prompt_tokens)},
                                                          {"completion_tokens", optional_int(usage->completion_tokens)},
                                                          {"total_tokens", optional_int(usage->total_tokens)}})
                               : json::Value(nullptr));
  o.append_unique("system_fingerprint", optional_text(system_fingerprint));
  o.append_unique("answered_model", optional_text(answered_model));
  o.append_unique("outcome", outcome);
  o.append_unique("iteration", optional_int(iteration));
  o.append_unique("iteration_timestamp", iteration_timestamp);
  o.append_unique("failure_kind", failure_kind);
  o.append_unique("failure", failure);
  o.append_unique("reasoning_mode", reasoning_mode);
  o.append_unique("fields_stored", text_list(fields_stored));
  o.append_unique("fields_not_stored", text_list(fields_not_stored));
  if (comparison)
    o.append_unique("comparison",
                    json::Object{{"id", comparison->id}, {"label", comparison->label}, {"chosen", comparison->chosen}});
  return o;
}

// The single-line form matters: a newline inside a text is escaped in JSON, so a raw newline can
// serve as the end of a line in the log.
std::string Receipt::line() const { return json::dump(json::Value(to_dict()), json::Style::SingleLine); }

CallsLog parse_calls(std::string_view text) {
  CallsLog log;
  simdjson::dom::parser& parser = line_parser();
  log.torn_tail = for_each_line(text, [&](std::size_t number, std::string_view line) {
    // Overwritten on each visit, so it ends as the number of whole lines, readable or not.
    log.lines = number;
    simdjson::dom::element root;
    simdjson::dom::object obj;
    // The last argument lets simdjson copy the line into a buffer of its own: it needs padding
    // after the input, which a view into the middle of text does not promise.
    if (parser.parse(line.data(), line.size(), true).get(root) || root.get_object().get(obj)) {
      // An unreadable line does not end the reading. Of three lines with a bad second one, lines
      // is 3, unreadable holds 2 and two receipts come back.
      log.unreadable.push_back(number);
      return true;
    }
    log.receipts.push_back(receipt_from(obj));
    return true;
  });
  return log;
}

std::string stored_calls_text(std::string_view project_id) {
  // Checked before a path is built from the id.
  if (!engine::is_usable_project_id(project_id)) return {};
  const fs::path log = engine::calls_log_path(project_id);
  std::error_code check;
  if (!platform::env().exists(log, true, check)) {
    // exists also answers false when it could not find out. Treating that as an absent log would
    // make verify_calls report an intact chain for a log nobody read.
    if (check) throw fs::filesystem_error(i18n::tr("cannot check for the calls log"), log, check);
    return {};
  }
  return files::read_file(log);
}

CallsLog read_calls(std::string_view project_id) { return parse_calls(stored_calls_text(project_id)); }

ChainCheck verify_chain(std::string_view text) {
  ChainCheck check;
  simdjson::dom::parser& parser = line_parser();
  // The prev that the next line must carry; it moves on once a line has passed.
  std::string expected(kFirstPrev);
  const bool torn = for_each_line(text, [&](std::size_t number, std::string_view line) {
    check.lines = number;
    // Records the break and returns false, which makes for_each_line stop, so lines also ends at
    // the broken line.
    const auto broken = [&](std::string reason) {
      check.first_broken = number;
      check.reason = std::move(reason);
      return false;
    };
    simdjson::dom::element root;
    simdjson::dom::object obj;
    if (parser.parse(line.data(), line.size(), true).get(root) || root.get_object().get(obj))
      return broken(i18n::tr("the line is not a JSON object"));
    std::string_view prev;
    if (obj["prev"].get_string().get(prev)) return broken(i18n::tr("the line has no \"prev\""));
    if (prev != expected)
      return broken(
          number == 1 ? i18n::fill(i18n::tr("the first line's prev is not {0}"), {kFirstPrev})
                      : i18n::fill(i18n::tr("its prev is not the SHA-256 of line {0}"), {std::to_string(number - 1)}));
    // Hashes the bytes as stored, not the parsed object written out again: even a change of
    // spacing counts.
    expected = sha256_hex(line);
    return true;
  });
  // A torn tail is reported only when the walk got through all the whole lines.
  check.torn_tail = torn && check.intact();
  return check;
}

ChainCheck verify_calls(std::string_view project_id) { return verify_chain(stored_calls_text(project_id)); }

std::string sha256_hex(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(std::size_t{2} * length);
  for (unsigned int i = 0; i < length; ++i) {
    // High four bits first: the byte 0xA7 gives "a7". The 32 bytes of a SHA-256 give 64
    // characters, the length of kFirstPrev.
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

// Works on its own copy of the receipt and returns it as changed, prev included. All changes to
// the text come before the line is written, because the next append hashes that line as it stands.
Receipt append_receipt(std::string_view project_id, Receipt receipt, std::string_view api_key) {
  // A folder made again for a trashed project would stand in the way of its
  // restore.
  if (!engine::ProjectState::exists(project_id)) (void)engine::ProjectState::load(project_id);
  const fs::path log = engine::calls_log_path(project_id);
  platform::env().create_directory(log.parent_path(), kFolderMode);

  // The call stands left of || so that it runs even when the caller has already set the flag. The
  // limit counts raw bytes: replacing bad bytes afterwards can make the stored body longer than
  // kKeptResponseBytes.
  receipt.response_truncated = cut_to(receipt.response_body, kKeptResponseBytes) || receipt.response_truncated;
  // Must come before the loop below, which repairs response_body too but drops the answer whether
  // anything was replaced.
  receipt.response_not_utf8 = make_utf8(receipt.response_body) || receipt.response_not_utf8;
  for (std::string* text : {&receipt.version, &receipt.started_at, &receipt.ended_at, &receipt.front_end,
                            &receipt.profile, &receipt.base_url, &receipt.model, &receipt.request_body,
                            &receipt.response_body, &receipt.answer, &receipt.outcome, &receipt.iteration_timestamp,
                            &receipt.failure_kind, &receipt.failure, &receipt.reasoning_mode}) {
    make_utf8(*text);
    mask(*text, api_key);
  }
  for (std::optional<std::string>* text : {&receipt.system_fingerprint, &receipt.answered_model}) {
    // An unset value stays unset, and so null in the line.
    if (!*text) continue;
    make_utf8(**text);
    mask(**text, api_key);
  }
  // mask_value works on a json::Value, so the object is moved into one and back; masking leaves it
  // an object, as as_object needs.
  json::Value sampling(std::move(receipt.sampling));
  mask_value(sampling, api_key);
  receipt.sampling = std::move(sampling.as_object());

  // Overwrites whatever the caller put there. It stands when the log is missing, empty or holds
  // nothing but a torn line.
  receipt.prev = std::string(kFirstPrev);
  if (const std::optional<std::uintmax_t> size = platform::env().file_size(log); size && *size > 0) {
    const Tail tail = read_tail(log, *size);
    if (tail.whole_end < *size) {
      // A torn last line: an append that a crash cut short. It is no receipt;
      // the chain goes on from the last whole line.
      std::string whole = files::read_file(log);
      // Keeps the whole lines and drops the rest: with whole_end 6 of 8 bytes, the last two go.
      // With no whole line the log becomes empty.
      whole.resize(static_cast<std::size_t>(tail.whole_end));
      files::write_file_atomic(log, whole, kLogMode);
    }
    if (tail.last_line) receipt.prev = sha256_hex(*tail.last_line);
  }
  // The newline is added here because line() leaves it out, and the hash of the line leaves it out
  // too.
  files::append_file(log, receipt.line() + "\n", kLogMode);
  return receipt;
}

// Groups the receipts by index first, so that not every iteration has to search the whole log. The
// pointers lead into log.receipts: the log must outlive the result and its receipts must not be
// moved.
std::vector<const Receipt*> receipts_of_iterations(const CallsLog& log,
                                                   const std::vector<engine::IterationOutline>& iterations) {
  std::unordered_map<std::int64_t, std::vector<const Receipt*>> by_index;
  for (const Receipt& r : log.receipts)
    if (r.iteration) by_index[*r.iteration].push_back(&r);
  std::vector<const Receipt*> out(iterations.size(), nullptr);
  for (std::size_t i = 0; i < iterations.size(); ++i) {
    const engine::IterationOutline& it = iterations[i];
    // An iteration without an index can't be matched; its place keeps nullptr, so positions still
    // agree with iterations.
    if (!it.index) continue;
    const auto found = by_index.find(*it.index);
    if (found == by_index.end()) continue;
    const std::vector<const Receipt*>& candidates = found->second;
    // As receipt_of: the newest receipt of the index whose timestamp is the iteration's.
    const auto newest = std::find_if(candidates.rbegin(), candidates.rend(), [&](const Receipt* r) {
      return r->iteration_timestamp.empty() || r->iteration_timestamp == it.timestamp;
    });
    if (newest != candidates.rend()) out[i] = *newest;
  }
  return out;
}

bool receipt_of(const Receipt& receipt, const json::Value& iteration) {
  if (!receipt.iteration || !iteration.is_object()) return false;
  const json::Value* index = iteration.as_object().find("index");
  if (!index || !index->is_int() || index->as_int() != *receipt.iteration) return false;
  // A receipt that names no timestamp belongs by index alone.
  if (receipt.iteration_timestamp.empty()) return true;
  const json::Value* timestamp = iteration.as_object().find("timestamp");
  // Once the receipt names a timestamp, an iteration whose own is missing or not a string does not
  // match.
  return timestamp && timestamp->is_string() && timestamp->as_string() == receipt.iteration_timestamp;
}

// Follows the same steps as the overload for outlines, but leaves the decision to receipt_of. A
// value that is not an array gives an empty result.
std::vector<const Receipt*> receipts_of_iterations(const CallsLog& log, const json::Value& iterations) {
  if (!iterations.is_array()) return {};
  std::unordered_map<std::int64_t, std::vector<const Receipt*>> by_index;
  for (const Receipt& r : log.receipts)
    if (r.iteration) by_index[*r.iteration].push_back(&r);
  const json::Array& its = iterations.as_array();
  std::vector<const Receipt*> out(its.size(), nullptr);
  for (std::size_t i = 0; i < its.size(); ++i) {
    const json::Value* index = its[i].is_object() ? its[i].as_object().find("index") : nullptr;
    // receipt_of would refuse such an iteration anyway; here the index is needed as the key for
    // the lookup.
    if (!index || !index->is_int()) continue;
    const auto found = by_index.find(index->as_int());
    if (found == by_index.end()) continue;
    const std::vector<const Receipt*>& candidates = found->second;
    const auto newest =
        std::find_if(candidates.rbegin(), candidates.rend(), [&](const Receipt* r) { return receipt_of(*r, its[i]); });
    if (newest != candidates.rend()) out[i] = *newest;
  }
  return out;
}

std::string service_host(std::string_view base_url) {
  const std::size_t sep = base_url.find("://");
  if (sep == std::string_view::npos) return std::string(base_url);
  std::string_view authority = base_url.substr(sep + 3);
  // Without a path, query or fragment find_first_of gives npos, and substr keeps the whole rest.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // Drops user information up to the last "@". This has to follow the cut above, since a path may
  // hold an "@" of its own. Of u@h:81/v1 first u@h:81 remains, then h:81.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  const std::optional<net::HostPort> split = net::split_host_port(authority);
  if (!split || split->host.empty()) return std::string(base_url);
  return split->host;
}

}  // namespace kestrova::research
