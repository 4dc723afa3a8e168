// Reading a command's argument record: absent and null members stay unset
// unless required, a member of another kind fails with its name, and the
// first failure is the one kept.
#include "platform/arg_reader.h"

#include <gtest/gtest.h>

#include <limits>
#include <tuple>

namespace talvion::platform {
namespace {

// Kind picks which ArgReader accessor the read helper calls, so that one table of cases can cover
// every kind of member.
enum class Kind { Text, Boolean, Number, Count, Record };

// One read of the given kind, its value dropped.
bool read(ArgReader& reader, Kind kind, std::string_view name, Presence presence) {
  // Each kind needs its own out-parameter, but the helper returns only the accessor's bool, so the
  // cases check the reader's error text rather than any value.
  std::optional<std::string> text;
  std::optional<bool> boolean;
  std::optional<double> number;
  std::optional<std::uint64_t> count;
  const JsonValue* record = nullptr;
  switch (kind) {
    case Kind::Text:
      return reader.text(name, text, presence);
    case Kind::Boolean:
      return reader.boolean(name, boolean, presence);
    case Kind::Number:
      return reader.number(name, number, presence);
    case Kind::Count:
      return reader.count(name, count, presence);
    case Kind::Record:
      return reader.record(name, record, presence);
  }
  // This line is reached only if kind holds no listed enumerator, and it gives every path a
  // return.
  return false;
}

TEST(ArgReader, ReadsEachKindAndNamesTheMemberOfAnotherKind) {
  // The record holds one member of each kind plus edge values: a null member, a negative number, a
  // fraction, a word, and the largest uint64, which count must take whole.
  const JsonValue record = {
      {"text", "t"},         {"yes", true},
      {"size", 2.5},         {"many", 7},
      {"inner", {{"a", 1}}}, {"none", nullptr},
      {"negative", -1},      {"fraction", 1.5},
      {"word", "w"},         {"huge", std::numeric_limits<std::uint64_t>::max()}};
  ArgReader reader(record);
  std::optional<std::string> text;
  std::optional<bool> yes;
  std::optional<double> size;
  std::optional<std::uint64_t> many, huge;
  const JsonValue* inner = nullptr;
  // The && chain stops at the first false read, which would leave the later outputs unset, so all
  // six reads must succeed.
  EXPECT_TRUE(reader.text("text", text) && reader.boolean("yes", yes) &&
              reader.number("size", size) && reader.count("many", many) &&
              reader.count("huge", huge) && reader.record("inner", inner));
  EXPECT_EQ(text, "t");
  EXPECT_EQ(yes, true);
  EXPECT_EQ(size, 2.5);
  EXPECT_EQ(many, 7u);
  EXPECT_EQ(huge, std::numeric_limits<std::uint64_t>::max());
  // ASSERT ends the test before *inner could dereference a null pointer.
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(*inner, (JsonValue{{"a", 1}}));
  EXPECT_EQ(reader.error(), "");

  // Absent and null members are unset and no failure; required they fail.
  std::optional<std::string> unset;
  // With the default presence, the null member "none" and the absent "missing" both read as
  // success and leave unset empty.
  EXPECT_TRUE(reader.text("none", unset) && reader.text("missing", unset));
  EXPECT_FALSE(unset);
  // member() reports a null-valued member as nullptr, the same as a member that is not there.
  EXPECT_EQ(reader.member("none"), nullptr);

  // Number rejects -1 with the "not below 0" text, and Count rejects 1.5 and -1 alike as not
  // whole. The required null and absent members fail with their own kind's message.
  const std::vector<std::tuple<Kind, std::string_view, Presence, std::string>> cases = {
      {Kind::Text, "many", Presence::Optional, "many: expected a text"},
      {Kind::Boolean, "word", Presence::Optional, "word: expected true or false"},
      {Kind::Number, "negative", Presence::Optional, "negative: expected a number not below 0"},
      {Kind::Count, "fraction", Presence::Optional, "fraction: expected a whole number"},
      {Kind::Count, "negative", Presence::Optional, "negative: expected a whole number"},
      {Kind::Record, "text", Presence::Optional, "text: expected a record"},
      {Kind::Boolean, "none", Presence::Required, "none: expected true or false"},
      {Kind::Count, "id", Presence::Required, "id: expected a whole number"},
      {Kind::Record, "id", Presence::Required, "id: expected a record"},
  };
  for (const auto& [kind, name, presence, error] : cases) {
    // Each case gets a fresh reader because a reader keeps its first failure, as the next test
    // shows. A shared reader would report the first case's error for every case.
    ArgReader fresh(record);
    EXPECT_FALSE(read(fresh, kind, name, presence)) << name;
    EXPECT_EQ(fresh.error(), error) << name;
  }
}

TEST(ArgReader, KeepsTheFirstFailureWithItsPrefix) {
  const JsonValue options = {{"width", "wide"}, {"focus", 1}};
  // The second argument prefixes each member name in the error text, for example "options.width".
  ArgReader reader(options, "options.");
  std::optional<double> width;
  std::optional<bool> focus;
  EXPECT_FALSE(reader.number("width", width));
  EXPECT_FALSE(reader.boolean("focus", focus));
  // fail() records a failure and returns false. Since width already failed, the kept error stays
  // the width one.
  EXPECT_FALSE(reader.fail("label", "a label"));
  EXPECT_EQ(reader.error(), "options.width: expected a number not below 0");
  // Failed reads leave their outputs unset.
  EXPECT_FALSE(width || focus);

  // Not a record: every member is absent.
  const JsonValue list = JsonValue::array({1, 2});
  // Over an array, "0" is not an index: every member counts as absent, so the optional read
  // succeeds and the required one fails.
  ArgReader of_list(list);
  std::optional<std::string> text;
  EXPECT_TRUE(of_list.text("0", text));
  EXPECT_FALSE(of_list.text("0", text, Presence::Required));
  EXPECT_EQ(of_list.error(), "0: expected a text");
}

}  // namespace
}  // namespace talvion::platform
