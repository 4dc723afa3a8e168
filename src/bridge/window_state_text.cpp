/*
 * Converts between the window-state table and its file text. Writing walks the table in label
 * order and emits each record's ten members in FIELDS order with fixed two-space indentation.
 * Reading feeds nlohmann's SAX parser into TableReader, a state machine over Level that accepts
 * only one top-level object of records. It checks each record's members for presence, duplication,
 * type and range, and stores each record as it closes. The first error message is kept, and it
 * becomes the result of the whole read.
 */
#include "bridge/window_state_text.h"

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

namespace talvion::bridge {
namespace {

// The record's members, in field order: the order of the written form and of
// the array form. A member's type says what the file holds for it: a 32-bit
// unsigned or signed integer, or true/false.
using FieldMember = std::variant<std::uint32_t SavedWindowState::*,
                                 std::int32_t SavedWindowState::*, bool SavedWindowState::*>;
struct Field {
  std::string_view name;
  FieldMember member;
};
// A field's position here is both its slot in the array form and its bit in TableReader's seen_,
// so reordering changes the written file and which array value fills which member.
constexpr std::array<Field, 10> FIELDS = {{
    {"width", &SavedWindowState::width},
    {"height", &SavedWindowState::height},
    {"x", &SavedWindowState::x},
    {"y", &SavedWindowState::y},
    {"prev_x", &SavedWindowState::prev_x},
    {"prev_y", &SavedWindowState::prev_y},
    {"maximized", &SavedWindowState::maximized},
    {"visible", &SavedWindowState::visible},
    {"decorated", &SavedWindowState::decorated},
    {"fullscreen", &SavedWindowState::fullscreen},
}};
constexpr std::size_t FIELD_COUNT = FIELDS.size();

// Returns nullopt for an unknown name, which the reader skips rather than refuses.
std::optional<std::size_t> field_index(std::string_view name) {
  for (std::size_t i = 0; i < FIELD_COUNT; ++i) {
    if (FIELDS[i].name == name) return i;
  }
  return std::nullopt;
}

// Non-ASCII is written unescaped, and with the replace handler invalid UTF-8 becomes U+FFFD
// instead of throwing.
std::string json_string(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Integers are written in decimal, so x = -8 gives "-8".
std::string field_text(const SavedWindowState& record, const Field& field) {
  return std::visit(
      [&](auto member) -> std::string {
        const auto value = record.*member;
        if constexpr (std::is_same_v<decltype(value), const bool>) {
          return value ? "true" : "false";
        } else {
          return std::to_string(value);
        }
      },
      field.member);
}

// Builds the table straight from the parser's events, so that a duplicate
// member inside a record is seen (a DOM would silently keep one) and a
// duplicate label keeps the later record.
class TableReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Filled as each record closes; only meaningful after a successful parse.
  WindowStateTable table;
  // Holds the first failure only; fail drops any later message.
  std::string error;

  bool null() override { return scalar(Scalar::Other); }
  bool boolean(bool value) override {
    truth_ = value;
    return scalar(Scalar::Truth);
  }
  bool number_integer(number_integer_t value) override {
    integer_ = value;
    return scalar(Scalar::Integer);
  }
  // A value above the int64 range is treated as a non-integer. Smaller values take the same range
  // check as signed ones, so 4294967296 for width ends as out of range.
  bool number_unsigned(number_unsigned_t value) override {
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return scalar(Scalar::Other);
    }
    integer_ = static_cast<std::int64_t>(value);
    return scalar(Scalar::Integer);
  }
  // Every member refuses a number with a fraction or an exponent, even 800.0.
  bool number_float(number_float_t, const string_t&) override { return scalar(Scalar::Fraction); }
  bool string(string_t&) override { return scalar(Scalar::Other); }
  bool binary(binary_t&) override { return scalar(Scalar::Other); }

  bool start_object(std::size_t) override { return start(Level::RecordObject); }
  bool start_array(std::size_t) override { return start(Level::RecordArray); }

  bool key(string_t& name) override {
    // Keys inside a skipped value are ignored.
    if (skip_depth_ > 0) return true;
    if (level_ == Level::Top) {
      // Kept for error messages and as the key finish_record stores under.
      label_ = name;
      return true;
    }
    // A member of a record object.
    current_ = field_index(name);
    if (current_ && seen_.test(*current_)) {
      return fail("duplicate member \"" + name + "\" in the record of \"" + label_ + "\"");
    }
    // An unknown member name is tolerated, and its value, scalar or container, is then ignored.
    skip_next_ = !current_;
    return true;
  }

  bool end_object() override {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    if (level_ == Level::Top) {
      level_ = Level::Done;
      return true;
    }
    // Object records need all ten members, so one that lacks "fullscreen" fails rather than taking
    // the default.
    if (!seen_.all()) return fail("missing member in the record of \"" + label_ + "\"");
    return finish_record();
  }

  bool end_array() override {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    // Only a short array reaches this; an eleventh value has already failed in scalar.
    if (array_count_ != FIELD_COUNT) {
      return fail("the record of \"" + label_ + "\" has fewer than ten values");
    }
    return finish_record();
  }

  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    return fail("syntax error at byte " + std::to_string(position) + ": " + ex.what());
  }

 private:
  enum class Level { Start, Top, RecordObject, RecordArray, Done };
  enum class Scalar { Integer, Fraction, Truth, Other };

  // Returning false makes the parser stop at once.
  bool fail(std::string message) {
    if (error.empty()) error = std::move(message);
    return false;
  }

  // Objects and arrays both arrive here; record_kind says which one opened.
  bool start(Level record_kind) {
    if (skip_depth_ > 0) {
      ++skip_depth_;
      return true;
    }
    switch (level_) {
      case Level::Start:
        if (record_kind != Level::RecordObject) return fail("the file is not a JSON object");
        level_ = Level::Top;
        return true;
      case Level::Top:
        level_ = record_kind;
        // Resets per-record state so nothing from the previous label carries over.
        record_ = SavedWindowState{};
        seen_.reset();
        array_count_ = 0;
        skip_next_ = false;
        return true;
      case Level::RecordObject:
        // A container given as the value of an unknown member is skipped whole, and skip_depth_
        // counts its open levels.
        if (skip_next_) {
          skip_next_ = false;
          skip_depth_ = 1;
          return true;
        }
        return fail("member \"" + std::string(FIELDS[*current_].name) + "\" of \"" + label_ +
                    "\" is not a number or truth value");
      case Level::RecordArray:
      case Level::Done:
        break;
    }
    // Reached for a container inside an array record.
    return fail("a record of \"" + label_ + "\" holds a nested value");
  }

  bool scalar(Scalar kind) {
    if (skip_depth_ > 0) return true;
    switch (level_) {
      case Level::Start:
        return fail("the file is not a JSON object");
      case Level::Top:
        return fail("the value of \"" + label_ + "\" is not a record");
      case Level::RecordObject:
        if (skip_next_) {
          skip_next_ = false;
          return true;
        }
        // Marked before the type check; a failed store ends the parse anyway.
        seen_.set(*current_);
        return store(*current_, kind);
      case Level::RecordArray:
        if (array_count_ == FIELD_COUNT) {
          return fail("the record of \"" + label_ + "\" has more than ten values");
        }
        // The n-th value of an array goes to FIELDS[n].
        return store(array_count_++, kind);
      case Level::Done:
        break;
    }
    return fail("unexpected value");
  }

  bool store(std::size_t index, Scalar kind) {
    const std::string where =
        "member \"" + std::string(FIELDS[index].name) + "\" of \"" + label_ + "\"";
    return std::visit(
        [&](auto member) {
          using Value = std::remove_reference_t<decltype(record_.*member)>;
          if constexpr (std::is_same_v<Value, bool>) {
            if (kind != Scalar::Truth) return fail(where + " is not true or false");
            record_.*member = truth_;
          } else {
            if (kind != Scalar::Integer) return fail(where + " is not an integer");
            // Width -1 or x 2147483648 fails here, since neither fits its 32-bit member.
            if (!std::in_range<Value>(integer_)) return fail(where + " is out of range");
            record_.*member = static_cast<Value>(integer_);
          }
          return true;
        },
        FIELDS[index].member);
  }

  bool finish_record() {
    // When a label appears twice, the later record replaces the earlier one.
    table.insert_or_assign(label_, record_);
    level_ = Level::Top;
    return true;
  }

  Level level_ = Level::Start;
  std::string label_;
  SavedWindowState record_;
  // One bit per FIELDS position, used only for object records.
  std::bitset<FIELD_COUNT> seen_;
  // The FIELDS index of the member whose value comes next.
  std::optional<std::size_t> current_;
  std::size_t array_count_ = 0;
  bool skip_next_ = false;
  // Counts the containers still open inside a skipped value; zero means nothing is being skipped.
  std::size_t skip_depth_ = 0;
  std::int64_t integer_ = 0;
  bool truth_ = false;
};

}  // namespace

std::string write_window_state_text(const WindowStateTable& table) {
  // An empty table is written on one line.
  if (table.empty()) return "{}";
  std::string text = "{";
  bool first_label = true;
  for (const auto& [label, record] : table) {
    // Every label after the first is preceded by a comma.
    text += first_label ? "\n  " : ",\n  ";
    first_label = false;
    text += json_string(label);
    text += ": {";
    for (std::size_t i = 0; i < FIELD_COUNT; ++i) {
      text += i == 0 ? "\n    \"" : ",\n    \"";
      text += FIELDS[i].name;
      text += "\": ";
      text += field_text(record, FIELDS[i]);
    }
    text += "\n  }";
  }
  text += "\n}";
  return text;
}

std::expected<WindowStateTable, base::TextError> read_window_state_text(std::string_view text) {
  // The parser would skip a byte-order mark; the accepted form allows only
  // white space around the value.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected(base::TextError{"the file starts with a byte-order mark"});
  }
  TableReader reader;
  bool ok = false;
  try {
    // Strict mode turns anything after the object other than white space into a syntax error;
    // comments are refused.
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &reader,
                                   nlohmann::json::input_format_t::json, true, false);
  } catch (const std::exception& ex) {
    reader.error = ex.what();
    ok = false;
  }
  if (!ok) {
    // Fallback for a parse that failed without any handler recording a message.
    return std::unexpected(
        base::TextError{reader.error.empty() ? "the file is not valid" : reader.error});
  }
  return std::move(reader.table);
}

}  // namespace talvion::bridge
