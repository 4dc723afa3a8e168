/*
 * Gathers the build's TALVION_* macro values into one constant-initialised ContextSettings,
 * returned by reference so every caller shares the same static object.
 */
#include "context/context_settings.h"

namespace talvion::context {

const ContextSettings& compiled_settings() {
  static constexpr ContextSettings SETTINGS{
      .identifier = TALVION_IDENTIFIER,
      .web_host = TALVION_WEB_HOST,
      .tunnel_host = TALVION_TUNNEL_HOST,
      .download_host = TALVION_DOWNLOAD_HOST,
      .package_name = TALVION_PACKAGE_NAME,
      .updater_pubkey = TALVION_UPDATER_PUBKEY,
      .version = TALVION_VERSION,
  };
  return SETTINGS;
}

}  // namespace talvion::context
