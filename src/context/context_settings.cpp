#include "context/context_settings.h"

namespace talvion::context {

const ContextSettings& compiled_settings() {
  static constexpr ContextSettings SETTINGS{
      TALVION_IDENTIFIER,
      TALVION_WEB_HOST,
      TALVION_TUNNEL_HOST,
      TALVION_DOWNLOAD_HOST,
      TALVION_PACKAGE_NAME,
      TALVION_UPDATER_PUBKEY,
      TALVION_VERSION,
  };
  return SETTINGS;
}

}  // namespace talvion::context
