/*
 * Tests the strict JSON readers: `read_json_strict` gives a key-sorted `nlohmann::json`, and
 * `read_ordered_json_strict` keeps members in text order. Both refuse repeated member names, text
 * after the value, nesting past the depth limit, more values than an optional value limit, and any
 * syntax error. Each refusal is a `JsonReadError` whose kind, repeated key, 1-based line and
 * column and message are checked, along with the `display_text` built from them. With
 * `RepeatedMember::LaterWins`, a repeated member replaces the earlier one instead of being
 * refused.
 */
#include "base/strict_json.h"

#include <gtest/gtest.h>

#include <string>

namespace talvion::base {
namespace {

using Kind = JsonReadError::Kind;

TEST(StrictJson, ReadsValuesWithExactIntegersAndBothObjectOrders) {
  const std::string text =
      R"({"b": 1, "a": [true, null, -5, 18446744073709551615, 1.5, 2.0, "x\u00e9"]})";
  auto sorted = read_json_strict(text);
  ASSERT_TRUE(sorted.has_value()) << sorted.error().display_text();
  const auto& a = (*sorted)["a"];
  EXPECT_TRUE(a[2].is_number_integer());
  EXPECT_EQ(a[2].get<std::int64_t>(), -5);
  EXPECT_TRUE(a[3].is_number_unsigned());
  EXPECT_EQ(a[3].get<std::uint64_t>(), 18446744073709551615u);
  EXPECT_TRUE(a[4].is_number_float());
  EXPECT_TRUE(a[5].is_number_float());  // 2.0 stays a float
  EXPECT_EQ(a[6].get<std::string>(), "x\xc3\xa9");
  EXPECT_EQ(sorted->begin().key(), "a");

  auto ordered = read_ordered_json_strict(text);
  ASSERT_TRUE(ordered.has_value());
  EXPECT_EQ(ordered->begin().key(), "b");
  // Apart from its refusals, the ordered reader gives the same document as the library's own
  // ordered parse.
  EXPECT_EQ(ordered->dump(), nlohmann::ordered_json::parse(text).dump());
}

// Repeats are checked within one object only, so the same name in nested objects or sibling array
// elements is accepted, as is blank space around the value.
TEST(StrictJson, SameNameInDifferentObjectsIsFine) {
  EXPECT_TRUE(read_json_strict(R"({"a": {"a": 1}, "b": [{"a": 2}, {"a": 3}]})").has_value());
  EXPECT_TRUE(read_json_strict("  [1, 2]\n\t ").has_value());
}

TEST(StrictJson, RefusesDuplicatesTrailingTextDepthAndBadSyntax) {
  struct Case {
    std::string text;
    Kind kind;
    std::string key;
    std::size_t line;
    std::size_t column;
  };
  // The default limit accepts 128 nested arrays (checked at the end of the test) and refuses 129,
  // at column 129, the innermost bracket.
  std::string deep(129, '[');
  deep += std::string(129, ']');
  // A repeat is placed at the closing quote of its second name: in {"a":1,"a":2} that is column
  // 10. Trailing text is placed at its first non-blank character, e.g. column 4 in "{} {}". A
  // syntax error is placed at the offending byte or at the end of the text. Comments count as
  // syntax errors.
  const Case cases[] = {
      {R"({"a":1,"a":2})", Kind::DuplicateKey, "a", 1, 10},
      {"{\n  \"x\": {\"k\": 1,\n \"k\": 2}}", Kind::DuplicateKey, "k", 3, 4},
      {R"({"version":"1","name":"2","version":"3"})", Kind::DuplicateKey, "version", 1, 35},
      {"{} {}", Kind::TrailingCharacters, "", 1, 4},
      {"1 2", Kind::TrailingCharacters, "", 1, 3},
      {"{}x", Kind::TrailingCharacters, "", 1, 3},
      {"", Kind::Syntax, "", 1, 1},
      {"{", Kind::Syntax, "", 1, 2},  // the end of the text
      {R"({"a":})", Kind::Syntax, "", 1, 6},
      {"[1,]", Kind::Syntax, "", 1, 4},
      {"// c\n{}", Kind::Syntax, "", 1, 1},
      {"\"\xff\"", Kind::Syntax, "", 1, 2},
      {deep, Kind::DepthLimit, "", 1, 129},
  };
  for (const auto& c : cases) {
    auto read = read_json_strict(c.text);
    ASSERT_FALSE(read.has_value()) << c.text;
    const JsonReadError& e = read.error();
    EXPECT_EQ(e.kind, c.kind) << c.text << ": " << e.display_text();
    EXPECT_EQ(e.key, c.key) << c.text;
    EXPECT_EQ(e.line, c.line) << c.text << ": " << e.display_text();
    EXPECT_EQ(e.column, c.column) << c.text << ": " << e.display_text();
    EXPECT_FALSE(e.message.empty());
    // The ordered reader refuses the same texts the same way, and so does
    // the reader that keeps the later member, but for the members.
    auto ordered = read_ordered_json_strict(c.text);
    ASSERT_FALSE(ordered.has_value()) << c.text;
    EXPECT_EQ(ordered.error().kind, c.kind) << c.text;
    // The reader that keeps the later member accepts exactly the repeat cases and refuses every
    // other case with the same kind.
    auto later = read_json_strict(c.text, JSON_DEPTH_LIMIT, RepeatedMember::LaterWins);
    EXPECT_EQ(later.has_value(), c.kind == Kind::DuplicateKey) << c.text;
    if (!later) {
      EXPECT_EQ(later.error().kind, c.kind) << c.text;
    }
  }
  EXPECT_TRUE(read_json_strict(std::string(128, '[') + std::string(128, ']')).has_value());
}

// The later member replaces the earlier value whole, whatever its kind. The object under "a"
// becomes 3, the array under "k" becomes an object, and inside an array element "x" becomes null.
TEST(StrictJson, TheLaterMemberWinsWhenAskedAtAnyDepth) {
  auto read = read_json_strict(
      R"({"a": {"deep": [1]}, "b": {"k": [1], "k": {"z": 2}}, "a": 3, "c": [{"x": 1, "x": null}]})",
      JSON_DEPTH_LIMIT, RepeatedMember::LaterWins);
  ASSERT_TRUE(read.has_value()) << read.error().display_text();
  EXPECT_EQ(*read, nlohmann::json::parse(R"({"a": 3, "b": {"k": {"z": 2}}, "c": [{"x": null}]})"));
}

// Every scalar, array and object counts once; reading stops at the one past
// the limit, wherever it stands.
TEST(StrictJson, ReadingStopsPastTheValueLimit) {
  // The six values are the outer object, the array, 1, "x", null and the empty object under "b".
  const std::string text = R"({"a": [1, "x", null], "b": {}})";  // 6 values
  EXPECT_TRUE(read_json_strict(text, JSON_DEPTH_LIMIT, RepeatedMember::Refused, 6));
  auto over = read_json_strict(text, JSON_DEPTH_LIMIT, RepeatedMember::Refused, 5);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, Kind::ValueLimit);
  // With a limit of 5, the sixth value, the `{` under "b", is at column 28.
  EXPECT_EQ(over.error().display_text(), "more than 5 values at line 1 column 28");
}

TEST(StrictJson, ErrorTextsCarryThePlace) {
  auto read = read_json_strict("{\"a\":1,\"a\":2}");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().display_text(), "duplicate member `a` at line 1 column 10");
  auto bad = read_json_strict("[1,]");
  ASSERT_FALSE(bad.has_value());
  // The message keeps the parser's "syntax error" wording but not the library's exception prefix.
  EXPECT_EQ(bad.error().message.find("[json.exception"), std::string::npos) << bad.error().message;
  EXPECT_NE(bad.error().message.find("syntax error"), std::string::npos) << bad.error().message;
}

}  // namespace
}  // namespace talvion::base
