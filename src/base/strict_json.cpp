/*
 * Reads JSON through nlohmann's SAX interface with a builder that assembles the value itself, so
 * it can stop at a repeated member name, or at a nesting depth or value count past the caller's
 * limits. read_strict wraps the text in TrackingIterator, whose dereference stores the address of
 * each byte read into a pointer shared with the builder. The builder turns that pointer into the
 * line and column of its own errors, while syntax errors use the position the parser reports. A
 * failure is handed back as the JsonReadError taken from the builder.
 */
#include "base/strict_json.h"

#include <iterator>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

namespace talvion::base {
namespace {

// A pointer into the text that records the last byte the reader took, so
// that an error raised from a reader callback knows where reading stands.
class TrackingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator() = default;
  TrackingIterator(const char* at, const char** last_read) : at_(at), last_read_(last_read) {}

  // Every byte the parser reads passes through here, so when a builder callback runs, *last_read_
  // holds the last byte read.
  reference operator*() const {
    *last_read_ = at_;
    return *at_;
  }
  TrackingIterator& operator++() {
    ++at_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator before = *this;
    ++at_;
    return before;
  }
  // Only the position is compared; both ends of a read share one last_read_.
  friend bool operator==(const TrackingIterator& a, const TrackingIterator& b) {
    return a.at_ == b.at_;
  }

 private:
  const char* at_ = nullptr;
  const char** last_read_ = nullptr;
};

// Line and column (1-based) of the byte at `index`, clamped to the text.
void locate(std::string_view text, std::size_t index, JsonReadError& error) {
  if (index > text.size()) index = text.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  error.line = line;
  error.column = index - line_start + 1;
}

// The reader's own text without its "[json.exception...] parse error at
// line L, column C: " prefix.
std::string reader_detail(const std::string& what) {
  const auto column = what.find("column ");
  // The detail starts after the first ": " that follows "column ", or after the first ": " at all
  // when "column " is absent; with no ": " the text is kept whole.
  const auto colon = what.find(": ", column == std::string::npos ? 0 : column);
  if (colon == std::string::npos) return what;
  return what.substr(colon + 2);
}

// Builds the value like the reader's own DOM builder, and refuses nesting
// past the limit and (unless the later member is to win) a member name that
// its object already holds.
template <typename Json>
class StrictBuilder {
 public:
  using number_integer_t = typename Json::number_integer_t;
  using number_unsigned_t = typename Json::number_unsigned_t;
  using number_float_t = typename Json::number_float_t;
  using string_t = typename Json::string_t;
  using binary_t = typename Json::binary_t;

  StrictBuilder(Json& root, std::string_view text, const char* const* last_read,
                std::size_t depth_limit, RepeatedMember repeated, std::size_t value_limit)
      : root_(root),
        text_(text),
        last_read_(last_read),
        depth_limit_(depth_limit),
        value_limit_(value_limit),
        repeated_(repeated) {}

  bool null() { return add(Json(nullptr)); }
  bool boolean(bool v) { return add(Json(v)); }
  bool number_integer(number_integer_t v) { return add(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return add(Json(v)); }
  // The number's source text is not kept, only the parsed value.
  bool number_float(number_float_t v, const string_t&) { return add(Json(v)); }
  bool string(string_t& v) { return add(Json(std::move(v))); }
  bool binary(binary_t& v) { return add(Json::binary(std::move(v))); }

  // The size hint the parser passes is not used.
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& name) {
    // A member name comes only inside an object, so levels_ has an open level here.
    Level& level = levels_.back();
    // A later member lands on the same slot of its object (see place).
    if (repeated_ == RepeatedMember::Refused && !level.names.insert(name).second) {
      error_.kind = JsonReadError::Kind::DuplicateKey;
      error_.key = name;
      error_.message = "duplicate member `" + name + "`";
      // The location is the last byte the parser had read when it delivered the name.
      locate(text_, static_cast<std::size_t>(*last_read_ - text_.data()), error_);
      failed_ = true;
      return false;
    }
    level.pending_key = std::move(name);
    return true;
  }

  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) {
    // Once the root value is complete, any error is reported as trailing characters.
    if (root_done_) {
      error_.kind = JsonReadError::Kind::TrailingCharacters;
      error_.message = "trailing characters";
    } else {
      error_.kind = JsonReadError::Kind::Syntax;
      error_.message = reader_detail(ex.what());
    }
    // position counts the bytes read, so position - 1 is the last byte read; a position of 0 stays
    // at 0.
    locate(text_, position == 0 ? 0 : position - 1, error_);
    failed_ = true;
    return false;
  }

  bool failed() const { return failed_; }
  JsonReadError take_error() { return std::move(error_); }

 private:
  // One open array or object: value points into the tree under root_, names holds the member names
  // seen so far, and pending_key is the name whose value comes next.
  struct Level {
    Json* value;
    std::unordered_set<string_t> names;  // objects only
    string_t pending_key;
  };

  // Places a value where the reader stands; returns where it now lives.
  Json* place(Json&& value) {
    // The first value of the document becomes root_ itself.
    if (levels_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *levels_.back().value;
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      // Only the innermost open container ever receives values, so the pointers outer levels hold
      // into their parents stay valid while it grows.
      return &parent.back();
    }
    // operator[] creates the member or returns the existing one, so when repeated names are
    // allowed the later value replaces the earlier one.
    Json& slot = parent[levels_.back().pending_key];
    slot = std::move(value);
    return &slot;
  }

  // Counts one more value; false past the limit.
  bool count() {
    // Containers count as values too: "[1,2]" makes three, so a limit of 2 stops at the second
    // element.
    if (++values_ <= value_limit_) return true;
    error_.kind = JsonReadError::Kind::ValueLimit;
    error_.message = "more than " + std::to_string(value_limit_) + " values";
    locate(text_, static_cast<std::size_t>(*last_read_ - text_.data()), error_);
    failed_ = true;
    return false;
  }

  bool add(Json&& value) {
    if (!count()) return false;
    place(std::move(value));
    if (levels_.empty()) root_done_ = true;
    return true;
  }

  bool open(Json&& container) {
    if (!count()) return false;
    // The check comes before the container is placed: a limit of 1 accepts "[1]" but stops at the
    // inner "[" of "[[1]]", and a limit of 0 refuses even a root container.
    if (levels_.size() >= depth_limit_) {
      error_.kind = JsonReadError::Kind::DepthLimit;
      error_.message = "nesting deeper than " + std::to_string(depth_limit_) + " levels";
      locate(text_, static_cast<std::size_t>(*last_read_ - text_.data()), error_);
      failed_ = true;
      return false;
    }
    Json* at = place(std::move(container));
    levels_.push_back(Level{at, {}, {}});
    return true;
  }

  bool close() {
    levels_.pop_back();
    if (levels_.empty()) root_done_ = true;
    return true;
  }

  Json& root_;
  std::string_view text_;
  const char* const* last_read_;
  std::size_t depth_limit_;
  std::size_t value_limit_;
  std::size_t values_ = 0;
  RepeatedMember repeated_;
  std::vector<Level> levels_;
  bool root_done_ = false;
  bool failed_ = false;
  JsonReadError error_;
};

template <typename Json>
std::expected<Json, JsonReadError> read_strict(std::string_view text, std::size_t depth_limit,
                                               RepeatedMember repeated, std::size_t value_limit) {
  Json root;
  const char* last_read = text.data();
  StrictBuilder<Json> builder(root, text, &last_read, depth_limit, repeated, value_limit);
  const TrackingIterator first(text.data(), &last_read);
  const TrackingIterator last(text.data() + text.size(), &last_read);
  // strict=true makes text after the root value an error instead of ending the read there; with
  // ignore_comments false, comments are syntax errors.
  const bool ok = Json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json,
                                  /*strict=*/true, /*ignore_comments=*/false);
  if (!ok || builder.failed()) {
    JsonReadError error = builder.take_error();
    // A failure the builder did not record still gets a message.
    if (error.message.empty()) error.message = "the text could not be read as JSON";
    return std::unexpected(std::move(error));
  }
  return root;
}

}  // namespace

std::string JsonReadError::display_text() const {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::expected<nlohmann::json, JsonReadError> read_json_strict(std::string_view text,
                                                              std::size_t depth_limit,
                                                              RepeatedMember repeated,
                                                              std::size_t value_limit) {
  return read_strict<nlohmann::json>(text, depth_limit, repeated, value_limit);
}

std::expected<nlohmann::ordered_json, JsonReadError> read_ordered_json_strict(
    std::string_view text, std::size_t depth_limit) {
  // Ordered reads always refuse repeated member names and pass JSON_NO_VALUE_LIMIT as the value
  // limit.
  return read_strict<nlohmann::ordered_json>(text, depth_limit, RepeatedMember::Refused,
                                             JSON_NO_VALUE_LIMIT);
}

}  // namespace talvion::base
