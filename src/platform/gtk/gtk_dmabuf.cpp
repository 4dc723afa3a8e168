/*
 * Sets WebKit's DMA-BUF renderer switch to "1" only when the variable is unset and the device
 * folder shows no render node.
 */
#include "platform/gtk/gtk_dmabuf.h"

#include <cstdlib>
#include <string>
#include <system_error>

namespace talvion::platform::gtk {

bool has_render_node(const std::filesystem::path& folder) {
  std::error_code error;
  // A missing or unreadable folder ends the scan as if it held no node, so the switch is then set
  // when the variable is unset.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

bool disable_dmabuf_renderer_without_render_node(const std::filesystem::path& folder) {
  const std::string name(DMABUF_RENDERER_SWITCH);
  if (std::getenv(name.c_str()) != nullptr || has_render_node(folder)) return false;
  return ::setenv(name.c_str(), "1", 0) == 0;
}

}  // namespace talvion::platform::gtk
