/*
 * Fixes the behaviour of the JSON reader, writer and value type, mostly by comparing exact text
 * and by passing values through dump and parse. Several tests sit right at a limit and one step
 * beyond it: nesting depth, the ends of the 64-bit integer ranges, and the points where real
 * numbers change to exponent form. The reader and writer share kMaxDepth, so whatever one produces
 * the other accepts.
 */
#include <gtest/gtest.h>

#include "common/json.h"
#include "common/json_parse.h"
#include "common/json_write.h"

namespace kestrova::json {
namespace {

TEST(RealText, ShortestRoundTripWithFractionOrExponent) {
  struct Case {
    double value;
    const char* text;
  };
  // Plain digits run from 0.0001 up to below 1e16; outside that an exponent of at least two digits
  // is used, so 1e15 is written out and 1e16 becomes 1e+16. Whole values keep ".0", which lets
  // them be read back as reals and not integers.
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.75, "0.75"},
      {1.0, "1.0"},
      {0.1, "0.1"},
      {1e-05, "1e-05"},
      {0.0001, "0.0001"},
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {123456789.125, "123456789.125"},
      {1.5e300, "1.5e+300"},
      {-2.5e-7, "-2.5e-07"},
      {5e-324, "5e-324"},
      {0.30000000000000004, "0.30000000000000004"},
      {12345678901234567.0, "1.2345678901234568e+16"},
  };
  for (const Case& c : cases) EXPECT_EQ(real_text(c.value), c.text) << c.text;
}

TEST(Dump, ThreeFormsOfOneDocument) {
  // Empty containers stay on one line even in the indented form, and only the Ascii form escapes
  // the Chinese character.
  Object o{{"a", 1}, {"b", Array{Value(0.0), Value("你"), Value(nullptr)}}, {"c", Object{}}, {"d", Array{}}};
  EXPECT_EQ(dump(o, Style::Indented),
            "{\n  \"a\": 1,\n  \"b\": [\n    0.0,\n    \"你\",\n    null\n  ],\n  \"c\": {},\n  \"d\": []\n}");
  EXPECT_EQ(dump(o, Style::SingleLine), "{\"a\": 1, \"b\": [0.0, \"你\", null], \"c\": {}, \"d\": []}");
  EXPECT_EQ(dump(o, Style::Ascii), "{\"a\": 1, \"b\": [0.0, \"\\u4f60\", null], \"c\": {}, \"d\": []}");
}

TEST(Dump, StringEscapes) {
  // The slash stays bare in both forms. The byte 0x7f is escaped only in Ascii, where the emoji,
  // lying beyond 16 bits, becomes a surrogate pair.
  std::string s = "q\" b\\ / \n\r\t\b\f \x01\x1f \x7f é 😀";
  EXPECT_EQ(quote(s, Style::SingleLine), "\"q\\\" b\\\\ / \\n\\r\\t\\b\\f \\u0001\\u001f \x7f é 😀\"");
  EXPECT_EQ(quote(s, Style::Ascii), "\"q\\\" b\\\\ / \\n\\r\\t\\b\\f \\u0001\\u001f \\u007f \\u00e9 \\ud83d\\ude00\"");
}

TEST(Dump, EscapesAtEveryPositionOfALongString) {
  // Plain runs are skipped eight bytes at a time; a special character must be
  // found wherever it falls within or across those words.
  struct Case {
    std::string raw, single_line, ascii;
  };
  const Case cases[] = {
      {"\"", "\\\"", "\\\""},
      {"\\", "\\\\", "\\\\"},
      {"\n", "\\n", "\\n"},
      {"\x01", "\\u0001", "\\u0001"},
      {"\x1f", "\\u001f", "\\u001f"},
      {"\x7f", "\x7f", "\\u007f"},
      {"é", "é", "\\u00e9"},
      {"你", "你", "\\u4f60"},
      {"😀", "😀", "\\ud83d\\ude00"},
      {" ", " ", " "},
      {"~", "~", "~"},
  };
  // The pad has 41 characters, so the special one is tried at 42 positions. Each offset within an
  // eight-byte word comes up several times, with plain text before and after it.
  const std::string pad = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNO";
  for (const Case& c : cases) {
    for (std::size_t at = 0; at <= pad.size(); ++at) {
      const std::string head = pad.substr(0, at), tail = pad.substr(at);
      const std::string raw = head + c.raw + tail;
      EXPECT_EQ(quote(raw, Style::SingleLine), "\"" + head + c.single_line + tail + "\"") << c.raw << " at " << at;
      EXPECT_EQ(quote(raw, Style::Ascii), "\"" + head + c.ascii + tail + "\"") << c.raw << " at " << at;
    }
  }
}

// n arrays inside each other around a 0.
std::string nested_arrays(int n) { return std::string(n, '[') + "0" + std::string(n, ']'); }

// Builds from the inside out: nested_value(2) is [[0]], the value that the text of
// nested_arrays(2) stands for.
Value nested_value(int n) {
  Value v(0);
  for (int i = 0; i < n; ++i) v = Value(Array{std::move(v)});
  return v;
}

TEST(Depth, WhatTheWriterWritesTheReaderReads) {
  // The deepest value is written in every form and read back.
  for (Style style : {Style::Indented, Style::SingleLine, Style::Ascii}) {
    const std::string text = dump(nested_value(kMaxDepth), style);
    EXPECT_EQ(parse(text), nested_value(kMaxDepth));
  }
  EXPECT_EQ(parse(nested_arrays(kMaxDepth)), nested_value(kMaxDepth));
  Value objects = Object{};
  // The innermost empty object is already one level, so counting from 1 adds the remaining
  // kMaxDepth - 1 and ends exactly at the limit.
  for (int i = 1; i < kMaxDepth; ++i) objects = Object{{"k", std::move(objects)}};
  EXPECT_EQ(parse(dump(objects, Style::SingleLine)), objects);

  // One level more is refused on both sides.
  EXPECT_THROW(parse(nested_arrays(kMaxDepth + 1)), ParseError);
  for (Style style : {Style::Indented, Style::SingleLine, Style::Ascii})
    EXPECT_THROW(dump(nested_value(kMaxDepth + 1), style), DepthError);
  EXPECT_THROW(dump(Array{Value(objects)}, Style::SingleLine), DepthError);
  // Empty containers count as a level too.
  Value empty_inside = Array{};
  // Here the loop runs kMaxDepth times around an array that already counts as one level, giving
  // kMaxDepth + 1 in total.
  for (int i = 1; i <= kMaxDepth; ++i) empty_inside = Array{std::move(empty_inside)};
  EXPECT_THROW(dump(empty_inside, Style::SingleLine), DepthError);
  // Writing inside an enclosing document counts its levels.
  std::string out;
  // The last argument is the number of levels already open around the value, so a value of full
  // depth is one too many.
  EXPECT_THROW(dump_to(out, nested_value(kMaxDepth), Style::Indented, 1), DepthError);
  out.clear();
  dump_to(out, nested_value(kMaxDepth - 1), Style::Indented, 1);
  // The added brackets supply the enclosing level that the call above was told about.
  EXPECT_EQ(parse("[" + out + "]"), nested_value(kMaxDepth));
}

TEST(Integers, WholeSigned64AndUnsigned64RangeSurvives) {
  struct Case {
    const char* text;
    Value::Type type;
  };
  // The type changes between 9223372036854775807, the largest signed value, and the number after
  // it, which fits only the unsigned type.
  const Case cases[] = {
      {"-9223372036854775808", Value::Type::Int},
      {"9223372036854775807", Value::Type::Int},
      {"9223372036854775808", Value::Type::UInt},
      {"18446744073709551615", Value::Type::UInt},
  };
  for (const Case& c : cases) {
    const Value v = parse(std::string("{\"max_iterations\": ") + c.text + "}").as_object().at("max_iterations");
    EXPECT_EQ(v.type(), c.type) << c.text;
    EXPECT_EQ(dump(v, Style::Indented), c.text);
    EXPECT_EQ(dump(Array{v}, Style::Ascii), std::string("[") + c.text + "]");
  }
  // One form per integer, whichever way it was made.
  EXPECT_EQ(Value(9223372036854775807ULL), parse("9223372036854775807"));
  // An unsigned argument that fits the signed range is stored as Int; otherwise equal numbers
  // could differ by how they were made.
  EXPECT_TRUE(Value(9223372036854775807ULL).is_int());
  EXPECT_EQ(Value(18446744073709551615ULL), parse("18446744073709551615"));
  EXPECT_EQ(Value(18446744073709551615ULL).as_uint(), 18446744073709551615ULL);
  EXPECT_EQ(Value(7).as_uint(), 7u);
  EXPECT_THROW(Value(-7).as_uint(), TypeError);
  EXPECT_THROW(parse("9223372036854775808").as_int(), TypeError);
  EXPECT_DOUBLE_EQ(parse("9223372036854775808").as_real(), 9223372036854775808.0);
  EXPECT_TRUE(parse("9223372036854775808").is_number());
}

TEST(ParserMemory, ALargeDocumentLeavesNoLargeBuffersBehind) {
  std::string big = "[";
  while (big.size() < (8u << 20)) big += "\"0123456789abcdef0123456789abcdef\", ";
  big += "0]";
  // Each string element takes 36 characters: 32 digits, two quotes, a comma and a space. With n of
  // them the text has 36n + 3 characters, so (36n + 1) / 36 gives n, and the final 0 adds one.
  EXPECT_EQ(parse(big).as_array().size(), (big.size() - 2) / 36 + 1);
  EXPECT_LE(testing::retained_parser_capacity(), 1u << 20);
  // Small documents still parse on the thread's parser afterwards.
  EXPECT_EQ(parse("[1, 2]"), Value(Array{1, 2}));
  // Without its closing bracket the text fails only at the very end, after the buffers have grown,
  // so the failing path has to release them too.
  EXPECT_THROW(parse(big.substr(0, big.size() - 1)), ParseError);
  EXPECT_LE(testing::retained_parser_capacity(), 1u << 20);
}

TEST(Parse, KeepsOrderAndDuplicateKeyKeepsFirstPlaceWithLaterValue) {
  Value v = parse(R"({"z": 1, "a": 2, "z": 3})");
  const Object& o = v.as_object();
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(o.begin()->key, "z");
  EXPECT_EQ(o.at("z").as_int(), 3);
  // Same rule for objects large enough to be indexed while reading.
  std::string big = "{";
  for (int i = 0; i < 40; ++i) big += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
  big += "\"k0\": \"last\"}";
  // Keys k0 to k39 make 40 members; the repeated k0 replaces the first value without adding a
  // member.
  Value b = parse(big);
  EXPECT_EQ(b.as_object().size(), 40u);
  EXPECT_EQ(b.as_object().begin()->value.as_string(), "last");
}

TEST(Parse, TypesRoundTripThroughDump) {
  const char* text = R"({"i": -3, "r": 2.5, "e": 1e-05, "t": true, "f": false, "n": null, "s": "x\u00e9\ud83d\ude00"})";
  EXPECT_EQ(dump(parse(text), Style::SingleLine),
            "{\"i\": -3, \"r\": 2.5, \"e\": 1e-05, \"t\": true, \"f\": false, \"n\": null, \"s\": \"xé😀\"}");
}

TEST(Parse, FailuresAreOfTwoKinds) {
  EXPECT_THROW(parse("{\"a\": \"\xff\"}"), Utf8Error);
  EXPECT_THROW(parse("\xed\xa0\x80"), Utf8Error);  // an encoded surrogate
  // Among the refused texts are a leading byte order mark, a trailing comma and content after the
  // document.
  for (const char* bad : {"", "{", "{\"a\":}", "[1,]", "\xEF\xBB\xBF{}", "{} x", "'a'"})
    EXPECT_THROW(parse(bad), ParseError) << bad;
}

TEST(ObjectOps, SetKeepsPlaceNewKeyGoesLast) {
  Object o{{"a", 1}, {"b", 2}};
  o.set("a", 10);
  o.set("c", 3);
  EXPECT_EQ(dump(o, Style::SingleLine), "{\"a\": 10, \"b\": 2, \"c\": 3}");
  EXPECT_TRUE(o.erase("a"));
  EXPECT_EQ(dump(o, Style::SingleLine), "{\"b\": 2, \"c\": 3}");
}

TEST(ValueOps, TruthAndTypes) {
  for (const Value& v : {Value(), Value(false), Value(0), Value(0.0), Value(""), Value(Array{}), Value(Object{})})
    EXPECT_FALSE(v.truthy());
  // Only emptiness makes an array false; one holding a single null is true.
  EXPECT_TRUE(Value(Array{Value()}).truthy());
  EXPECT_THROW(Value(1).as_string(), TypeError);
  EXPECT_DOUBLE_EQ(Value(2).as_real(), 2.0);
}

}  // namespace
}  // namespace kestrova::json
