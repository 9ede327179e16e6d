/*
 * Checks how parse_llm_json takes a JSON object out of a model's free-form answer. It looks for a
 * fenced object first and otherwise uses the whole text, then cuts a span from the first opening
 * brace to its balancing one and parses that; where this fails, the result is an empty object. A
 * table pins down single cases, large inputs test the depth limit, and a slow reference written in
 * this file is compared with the real function on random texts.
 */
#include "model/answer.h"

#include <gtest/gtest.h>

#include <random>

#include "common/json_parse.h"
#include "common/json_write.h"

namespace kestrova::model {
namespace {

struct Case {
  const char* name;
  std::string text;
  std::string expected;  // the expected object as JSON text
};

// Turns expected JSON text into an object for comparison.
json::Object object(const std::string& json_text) { return json::parse(json_text).as_object(); }

TEST(ParseLlmJson, Cases) {
  const std::string form =
      R"({"hypothesis": "研究假设", "experiment_design": "实验设计", "prediction": "可验证的预期结果", "metrics": ["指标1", "指标2"]})";
  // Braces are counted inside strings as well: {"a": "x}y", "b": 1} is cut after the x, the piece
  // does not parse, and the result is empty. The shortest fenced group wins in the same way: in
  // the case with a fence inside a string, the group ends at the brace before the inner backticks,
  // and no longer group is tried.
  const Case cases[] = {
      {"fenced json block", "Here it is:\n```json\n{\"hypothesis\": \"h\", \"metrics\": [\"a\"]}\n```\nThanks.",
       R"({"hypothesis": "h", "metrics": ["a"]})"},
      {"fence without language", "```\n{\"a\": 1}\n```", R"({"a": 1})"},
      {"fence with no white space", "{\"pre\": 0} ```json{\"a\": 1}```", R"({"a": 1})"},
      {"prose around an object", "答案如下 {\"a\": 1, \"b\": [1, 2]} 以上。", R"({"a": 1, "b": [1, 2]})"},
      {"only the first of two objects", "{\"a\": 1} and {\"b\": 2}", R"({"a": 1})"},
      {"the prompt's own form", form, form},
      {"fence preferred to an earlier bare object", "{\"pre\": 0} then ```json {\"a\": 1} ```", R"({"a": 1})"},
      {"JSON in capitals is no fence", "{\"pre\": 0} then ```JSON {\"a\": 1} ```", R"({"pre": 0})"},
      {"capital fence alone still yields its object", "```JSON\n{\"a\": 1}\n```", R"({"a": 1})"},
      {"four backticks open and close a fence", "{\"pre\": 0} ````json\n{\"a\": 1}\n````", R"({"a": 1})"},
      {"two backticks are no fence", "{\"pre\": 0} ``{\"a\": 1}``", R"({"pre": 0})"},
      {"fenced array gives its first object", "```json\n[{\"a\": 1}, {\"b\": 2}]\n```", R"({"a": 1})"},
      {"nested object in a fence", "```json\n{\"a\": {\"b\": 1}}\n```", R"({"a": {"b": 1}})"},
      {"shortest group: closing fence inside a string", "```json {\"a\": \"} ```\", \"b\": 1} ```", "{}"},
      {"leftmost opening spans to the first closer", "```json {\"a\": 1} and ```json {\"b\": 2} ```", R"({"a": 1})"},
      {"first fence without object, later fence", "```text\nx\n``` then ```json\n{\"b\": 2}\n```", R"({"b": 2})"},
      {"Unicode white space around the fenced object", "{\"pre\": 0} ```json\u3000\u00a0{\"a\": 1}\u2028\u0085```",
       R"({"a": 1})"},
      {"zero-width space is not white space", "{\"pre\": 0} ```json\u200b{\"a\": 1}```", R"({"pre": 0})"},
      {"brace in a string ends the span early", "{\"a\": \"x}y\", \"b\": 1}", "{}"},
      {"open brace in a string, nothing after", "{\"a\": \"x{y\"}", "{}"},
      {"open brace in a string, later brace fails", "{\"a\": \"x{y\"} tail }", "{}"},
      {"open brace in a string, longer span parses", "{\"a\": \"{\", \"b\": \"}\"}", R"({"a": "{", "b": "}"})"},
      {"empty object", "{}", "{}"},
      {"no brace", "no structured answer here", "{}"},
      {"empty text", "", "{}"},
      {"unbalanced", "{\"a\": 1", "{}"},
      {"invalid UTF-8 inside the span", "{\"a\": \"\xff\"}", "{}"},
      {"invalid UTF-8 outside the span", "\xff {\"a\": 1} \xfe", R"({"a": 1})"},
      {"object holding none of the four members", "{\"note\": \"n\"}", R"({"note": "n"})"},
      {"deep nesting", std::string(100000, '{') + std::string(100000, '}'), "{}"},
  };
  for (const auto& c : cases) {
    // The objects are compared as written text, so the order of members counts as well.
    EXPECT_EQ(json::dump(json::Value(parse_llm_json(c.text)), json::Style::SingleLine), c.expected) << c.name;
  }
}

// Spans over a megabyte are checked for depth before they are parsed; the
// check must count only nesting, never braces or brackets inside strings.
TEST(ParseLlmJson, LargeSpansNestedAsDeepAsTheReaderTakesStillParse) {
  const std::string pad(std::size_t{1} << 20, ' ');
  // The 5000 closing braces balance the 5000 opening ones, so the span still reaches the object's
  // own last brace. The string holds 5000 + 1 + 5000 + 5000 = 15001 characters, the escaped quote
  // being one.
  const std::string braces_in_text = "{\"a\": \"" + std::string(5000, '{') + "\\\"" + std::string(5000, '[') +
                                     std::string(5000, '}') + "\"" + pad + "}";
  const json::Object text_member = parse_llm_json(braces_in_text);
  ASSERT_TRUE(text_member.find("a") != nullptr);
  EXPECT_EQ(text_member.find("a")->as_string().size(), 15001u);

  // The object itself is one level, so levels - 1 arrays are put inside it. The padding makes the
  // span large enough for the separate depth check.
  auto nested = [&](int levels) {
    return "{\"a\": " + std::string(levels - 1, '[') + std::string(levels - 1, ']') + pad + "}";
  };
  // The limit is inclusive: kMaxDepth levels still parse, one more gives an empty object.
  EXPECT_TRUE(parse_llm_json(nested(json::kMaxDepth)).find("a") != nullptr);
  EXPECT_TRUE(parse_llm_json(nested(json::kMaxDepth + 1)).empty());
}

TEST(ParseLlmJson, KeepsMemberOrder) {
  json::Object got = parse_llm_json("```json\n{\"z\": 1, \"a\": 2, \"m\": 3}\n```");
  EXPECT_EQ(got, object(R"({"z": 1, "a": 2, "m": 3})"));
  EXPECT_EQ(got.begin()->key, "z");
}

// The extraction written plainly, quadratic and all: every start position in
// turn, "json" tried before its absence, the shortest group first.
std::string_view reference_body(std::string_view t) {
  // Gives the length in bytes of the white space at i, where 0 means there is none. The length
  // matters because the characters beyond ASCII take two or three bytes in UTF-8, and skip has to
  // step over them whole.
  auto space_at = [&](std::size_t i) -> std::size_t {
    static const char* const kSpaces[] = {" ",      "\t",     "\n",     "\r",     "\v",     "\f",
                                          "\u0085", "\u00a0", "\u1680", "\u2000", "\u200a", "\u2028",
                                          "\u2029", "\u202f", "\u205f", "\u3000"};
    for (const char* sp : kSpaces)
      if (t.substr(i).starts_with(sp)) return std::char_traits<char>::length(sp);
    return 0;
  };
  auto skip = [&](std::size_t i) {
    while (i < t.size() && space_at(i)) i += space_at(i);
    return i;
  };
  // Moving on one byte at a time is what lets four backticks open a fence: the first position
  // fails, the second finds three backticks followed by "json".
  for (std::size_t p = 0; p < t.size(); ++p) {
    if (!t.substr(p).starts_with("```")) continue;
    for (bool with_json : {true, false}) {
      std::size_t g = p + 3;
      if (with_json) {
        if (!t.substr(g).starts_with("json")) continue;
        g += 4;
      }
      g = skip(g);
      // Only an opening brace right after the white space makes a fenced object, so a fence
      // holding other text is passed over and the search goes on.
      if (g >= t.size() || t[g] != '{') continue;
      // The first closing brace that is followed by a fence, white space allowed between, ends the
      // body, even when it lies inside a string.
      for (std::size_t e = g + 1; e < t.size(); ++e)
        if (t[e] == '}' && t.substr(skip(e + 1)).starts_with("```")) return t.substr(g, e + 1 - g);
    }
  }
  // Without a fenced object the whole text is searched.
  return t;
}

// Second step of the reference: counts braces from the first opening one and parses the span where
// the count first returns to zero.
json::Object reference(std::string_view text) {
  std::string_view body = reference_body(text);
  std::size_t open = body.find('{');
  if (open == std::string_view::npos) return {};
  int depth = 0;
  for (std::size_t i = open; i < body.size(); ++i) {
    depth += body[i] == '{';
    // The count drops only on a closing brace, because the right side is skipped for other
    // characters. It starts on an opening brace, so it cannot go below zero.
    if (body[i] == '}' && --depth == 0) {
      try {
        json::Value v = json::parse(body.substr(open, i + 1 - open));
        return v.is_object() ? v.as_object() : json::Object{};
      } catch (const std::exception&) {
        // A span that does not parse ends the search; no later object in the text is tried.
        return {};
      }
    }
  }
  // The braces never balanced, as in {"a": 1 without its end.
  return {};
}

TEST(ParseLlmJson, AgreesWithPlainReferenceOnRandomAnswers) {
  // Short and long (several 64-byte blocks) answers built from the pieces that matter.
  const std::string pieces[] = {"```",    "```json",  "json",     "`",  "{",  "}", "{",
                                "}",      "\"a\": 1", "\"b\": {", ", ", "\"", " ", "\n",
                                "\u3000", "\u00a0",   "\u200b",   "x",  "[",  "]", std::string(40, 'y')};
  // The fixed seed makes a run repeatable, so a failing text comes up again.
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  // Starting at 0 lets the empty answer take part.
  std::uniform_int_distribution<int> count(0, 60);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int n = count(rng); n > 0; --n) text += pieces[pick(rng)];
    ASSERT_EQ(parse_llm_json(text), reference(text)) << text;
  }
}

TEST(ParseLlmJson, SpansAcrossManyBlocks) {
  // The growing padding shifts the closing quote and braces through every offset of a 64-byte
  // block, and past three whole blocks.
  for (std::size_t pad = 0; pad < 200; ++pad) {
    const std::string fill(pad, 'x');
    EXPECT_EQ(parse_llm_json("{\"a\": {\"b\": \"" + fill + "\"}, \"c\": 1} tail }"),
              object("{\"a\": {\"b\": \"" + fill + "\"}, \"c\": 1}"))
        << pad;
    // The fenced body is the whole object, as only its last brace is followed by the fence. The
    // brace count then reaches zero at the first brace inside the string, and that piece does not
    // parse, so the result is empty for every padding.
    EXPECT_EQ(parse_llm_json("```json\n{\"a\": \"" + fill + "}}}\"}\n```"), json::Object{}) << pad;
  }
}

}  // namespace
}  // namespace kestrova::model
