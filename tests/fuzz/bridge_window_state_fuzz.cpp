// The window-state file reader on arbitrary bytes: it must never crash, and
// what it accepts must survive a write and a second read unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bridge/window_state_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto table = talvion::bridge::read_window_state_text(text);
  if (!table) return 0;
  auto again =
      talvion::bridge::read_window_state_text(talvion::bridge::write_window_state_text(*table));
  if (!again || *again != *table) std::abort();
  return 0;
}
