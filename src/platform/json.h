// The JSON values that travel between pages, facilities and settings.
#pragma once

#include <nlohmann/json.hpp>

namespace talvion::platform {

// JSON values whose objects keep their members ordered by key bytes.
using JsonValue = nlohmann::json;

}  // namespace talvion::platform
