#include "context/shell_context.h"

#include <memory>
#include <string>
#include <utility>

#include "base/fatal_stop.h"
#include "context/access_rules.h"
#include "context/compiled_assets.h"
#include "context/permission_manifests.h"
#include "context/shell_config.h"
#include "platform/access_authority.h"
#include "platform/page_api_scripts.h"

namespace talvion::context {

namespace {

template <class T>
T unwrap(std::expected<T, std::string> result,
         std::source_location where = std::source_location::current()) {
  if (!result) base::stop_with_message(CONTEXT_FAILURE_MESSAGE, result.error(), where);
  return std::move(*result);
}

}  // namespace

ShellContext build_shell_context(EmbeddedPagesRecord pages) {
  return build_shell_context(pages, compiled_settings());
}

ShellContext build_shell_context(EmbeddedPagesRecord pages, const ContextSettings& settings) {
  // 1. The owned identity texts.
  std::string product_name(PRODUCT_NAME);
  std::string version(settings.version);
  std::string identifier(settings.identifier);

  // 2. The configuration, which takes the identity texts over.
  platform::ShellConfig config =
      build_shell_config(settings, product_name, version, std::move(identifier));

  // 3. The embedded pages behind their interface.
  std::unique_ptr<platform::EmbeddedPages> embedded = make_embedded_pages(pages);

  // 4. The package description, the version parsed from a fresh copy.
  platform::PackageDescription package =
      unwrap(build_package_description(settings, std::string(settings.version)));

  // 5, 6. The permission catalogue, then the access rules resolved against it.
  platform::PermissionCatalog catalog = build_permission_catalog();
  platform::AccessRules rules = unwrap(
      resolve_access_rules(shell_capabilities({settings.web_host, settings.tunnel_host}), catalog));

  // 7. The platform's access authority over both.
  auto authority =
      std::make_unique<platform::AccessAuthority>(std::move(catalog), std::move(rules));

  // 8. The record, in member order. The icon pixels and the script texts
  // are views of compiled-in data.
  ShellContext context{
      std::move(config),
      std::move(package),
      std::nullopt,
      platform::IconImage{COMPILED_WINDOW_ICON_RGBA, COMPILED_WINDOW_ICON_WIDTH,
                          COMPILED_WINDOW_ICON_HEIGHT, nullptr},
      std::move(authority),
      std::move(embedded),
      platform::page_api_scripts(),
  };
  return context;
}

}  // namespace talvion::context
