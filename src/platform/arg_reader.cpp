/*
 * Reads typed members out of a JSON argument record. Each public read hands read a converter
 * lambda that gives nothing for a member of the wrong kind. read turns that result, or a missing
 * required member, into fail, which keeps only the first failure's text with the reader's prefix.
 * Callers chain reads with &&, so the kept error names the member that stopped the chain.
 */
#include "platform/arg_reader.h"

#include <cmath>
#include <utility>

namespace talvion::platform {

namespace {

// The phrases that follow "<name>: expected " in failure texts.
constexpr std::string_view TEXT = "a text";
constexpr std::string_view BOOLEAN = "true or false";
constexpr std::string_view NUMBER = "a number not below 0";
constexpr std::string_view COUNT = "a whole number";
constexpr std::string_view RECORD = "a record";

}  // namespace

ArgReader::ArgReader(const JsonValue& record, std::string prefix)
    : record_(record), prefix_(std::move(prefix)) {}

const JsonValue* ArgReader::member(std::string_view name) const {
  auto it = record_.find(name);
  // find gives end() when record_ is not an object, so a non-record reads as every member absent,
  // and an explicit null counts as absent too.
  if (it == record_.end() || it->is_null()) return nullptr;
  return &*it;
}

bool ArgReader::fail(std::string_view name, std::string_view expected) {
  // Only the first failure is kept. With prefix "options.", a bad "label" and then a bad "width"
  // still leave "options.label: expected a text".
  if (error_.empty()) {
    error_ = prefix_;
    error_ += name;
    error_ += ": expected ";
    error_ += expected;
  }
  return false;
}

bool ArgReader::text(std::string_view name, std::optional<std::string>& out, Presence presence) {
  return read(name, out, presence, TEXT, [](const JsonValue& v) -> std::optional<std::string> {
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
  });
}

bool ArgReader::boolean(std::string_view name, std::optional<bool>& out, Presence presence) {
  return read(name, out, presence, BOOLEAN, [](const JsonValue& v) -> std::optional<bool> {
    if (!v.is_boolean()) return std::nullopt;
    return v.get<bool>();
  });
}

bool ArgReader::number(std::string_view name, std::optional<double>& out, Presence presence) {
  return read(name, out, presence, NUMBER, [](const JsonValue& v) -> std::optional<double> {
    // Integers pass as well, converted to double; infinities and negatives are refused.
    if (!v.is_number() || !std::isfinite(v.get<double>()) || v.get<double>() < 0) {
      return std::nullopt;
    }
    return v.get<double>();
  });
}

bool ArgReader::count(std::string_view name, std::optional<std::uint64_t>& out, Presence presence) {
  return read(name, out, presence, COUNT, [](const JsonValue& v) -> std::optional<std::uint64_t> {
    // An unsigned JSON number passes, and so does a signed one that is not below 0. A float such
    // as 2.0 is refused, because it is neither integer kind.
    bool whole = v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
    if (!whole) return std::nullopt;
    return v.get<std::uint64_t>();
  });
}

bool ArgReader::record(std::string_view name, const JsonValue*& out, Presence presence) {
  std::optional<const JsonValue*> found;
  // found stays unset for an absent optional member, so out keeps its earlier value. The pointer
  // given out points into record_ and is valid only while that record lives.
  bool read_ok = read(name, found, presence, RECORD,
                      [](const JsonValue& v) -> std::optional<const JsonValue*> {
                        if (!v.is_object()) return std::nullopt;
                        return &v;
                      });
  if (found) out = *found;
  return read_ok;
}

}  // namespace talvion::platform
