// The window-state file's text: its exact written form and its accepted
// form when read.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/text_error.h"
#include "bridge/window_state_record.h"

namespace talvion::bridge {

// Two-space pretty JSON, records with their ten members in field order,
// "{}" for an empty table, no line break after the last brace.
std::string write_window_state_text(const WindowStateTable& table);

// Exactly one JSON object whose members are records (objects, or arrays of
// ten values in field order). Any deviation is an error for the whole text.
std::expected<WindowStateTable, base::TextError> read_window_state_text(std::string_view text);

}  // namespace talvion::bridge
