// ArgReader: how a command handler reads the members of its argument record.
// Each read leaves an absent or null member unset and fails on a member of
// another kind, keeping the first failure's text ("<name>: expected <what>")
// for the call's rejection through invalid_arguments_text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/json.h"

namespace talvion::platform {

// Whether a read fails when its member is absent or null.
enum class Presence { Optional, Required };

class ArgReader {
 public:
  // `prefix` goes before each member's name in a failure ("options.").
  explicit ArgReader(const JsonValue& record, std::string prefix = {});

  // The member, or null when it is absent or null (or the value read is not
  // a record).
  const JsonValue* member(std::string_view name) const;

  // Each read returns false when the member is of another kind, or when it
  // is required and absent; `out` is then left as it was.
  bool text(std::string_view name, std::optional<std::string>& out,
            Presence presence = Presence::Optional);
  bool boolean(std::string_view name, std::optional<bool>& out,
               Presence presence = Presence::Optional);
  // A finite number not below 0.
  bool number(std::string_view name, std::optional<double>& out,
              Presence presence = Presence::Optional);
  // A whole number not below 0.
  bool count(std::string_view name, std::optional<std::uint64_t>& out,
             Presence presence = Presence::Optional);
  // A record, read on with an ArgReader of its own.
  bool record(std::string_view name, const JsonValue*& out, Presence presence = Presence::Optional);

  // Keeps "<prefix><name>: expected <expected>" unless a failure is kept
  // already; returns false.
  bool fail(std::string_view name, std::string_view expected);

  // The first failure's text; empty while every read has succeeded.
  const std::string& error() const { return error_; }

 private:
  // The member converted by `take`, which gives nothing for a member of
  // another kind.
  template <typename T, typename Take>
  bool read(std::string_view name, std::optional<T>& out, Presence presence,
            std::string_view expected, Take take) {
    const JsonValue* v = member(name);
    if (v == nullptr) return presence == Presence::Optional || fail(name, expected);
    std::optional<T> value = take(*v);
    if (!value) return fail(name, expected);
    out = std::move(value);
    return true;
  }

  const JsonValue& record_;
  std::string prefix_;
  std::string error_;
};

}  // namespace talvion::platform
