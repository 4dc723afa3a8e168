// WebKit's DMA-BUF renderer switch. At start-up WebKit probes DMA-BUF
// rendering through EGL and sets up GL, in the UI process and in each web
// process; on a machine without a DRM render node that only ends in the
// software fallback, after about 100 ms in each. The shell then turns the
// renderer off before WebKit starts, so that machines with a GPU keep their
// fast path and machines without one skip the probe. Internal to
// src/platform/gtk.
#pragma once

#include <filesystem>
#include <string_view>

namespace talvion::platform::gtk {

inline constexpr std::string_view DMABUF_RENDERER_SWITCH = "WEBKIT_DISABLE_DMABUF_RENDERER";
inline constexpr std::string_view DRM_DEVICE_FOLDER = "/dev/dri";

// Whether `folder` holds a DRM render node ("renderD128" and the like).
bool has_render_node(const std::filesystem::path& folder);

// Sets DMABUF_RENDERER_SWITCH to "1" when the user has not set it (to
// anything) and `folder` holds no render node. Returns whether it set it.
// Call it before any other thread starts, as it changes the environment.
bool disable_dmabuf_renderer_without_render_node(
    const std::filesystem::path& folder = std::filesystem::path(DRM_DEVICE_FOLDER));

}  // namespace talvion::platform::gtk
