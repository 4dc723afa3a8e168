/*
 * Gives the compiled-in page capability script as a view of its embedded text.
 */
#include "bridge/bridge_init_script.h"

#include "embedded/bridge_init_js.h"

namespace talvion::bridge {

std::string_view bridge_init_script() { return embedded::bridge_init_js; }

}  // namespace talvion::bridge
