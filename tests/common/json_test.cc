#include <gtest/gtest.h>

#include "common/json.h"
#include "common/json_parse.h"
#include "common/json_write.h"

namespace kestrova::json {
namespace {

TEST(RealText, ShortestRoundTripWithFractionOrExponent) {
  struct Case { double value; const char* text; };
  const Case cases[] = {
      {0.0, "0.0"},           {-0.0, "-0.0"},          {0.75, "0.75"},        {1.0, "1.0"},
      {0.1, "0.1"},           {1e-05, "1e-05"},        {0.0001, "0.0001"},    {1e16, "1e+16"},
      {1e15, "1000000000000000.0"}, {123456789.125, "123456789.125"}, {1.5e300, "1.5e+300"},
      {-2.5e-7, "-2.5e-07"},  {5e-324, "5e-324"},      {0.30000000000000004, "0.30000000000000004"},
      {12345678901234567.0, "1.2345678901234568e+16"},
  };
  for (const Case& c : cases) EXPECT_EQ(real_text(c.value), c.text) << c.text;
}

TEST(Dump, ThreeFormsOfOneDocument) {
  Object o{{"a", 1}, {"b", Array{Value(0.0), Value("你"), Value(nullptr)}}, {"c", Object{}}, {"d", Array{}}};
  EXPECT_EQ(dump(o, Style::Indented),
            "{\n  \"a\": 1,\n  \"b\": [\n    0.0,\n    \"你\",\n    null\n  ],\n  \"c\": {},\n  \"d\": []\n}");
  EXPECT_EQ(dump(o, Style::SingleLine), "{\"a\": 1, \"b\": [0.0, \"你\", null], \"c\": {}, \"d\": []}");
  EXPECT_EQ(dump(o, Style::Ascii), "{\"a\": 1, \"b\": [0.0, \"\\u4f60\", null], \"c\": {}, \"d\": []}");
}

TEST(Dump, StringEscapes) {
  std::string s = "q\" b\\ / \n\r\t\b\f \x01\x1f \x7f é 😀";
  EXPECT_EQ(quote(s, Style::SingleLine), "\"q\\\" b\\\\ / \\n\\r\\t\\b\\f \\u0001\\u001f \x7f é 😀\"");
  EXPECT_EQ(quote(s, Style::Ascii),
            "\"q\\\" b\\\\ / \\n\\r\\t\\b\\f \\u0001\\u001f \\u007f \\u00e9 \\ud83d\\ude00\"");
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
  EXPECT_TRUE(Value(Array{Value()}).truthy());
  EXPECT_THROW(Value(1).as_string(), TypeError);
  EXPECT_DOUBLE_EQ(Value(2).as_real(), 2.0);
}

}  // namespace
}  // namespace kestrova::json
