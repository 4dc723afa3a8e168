// Canonical forms of single URL components, as URL patterns compare them
// (the "canonicalize a ..." algorithms of the URL Pattern Standard,
// https://urlpattern.spec.whatwg.org/#canonicalize-a-protocol and the ones
// after it). Private to src/url.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace talvion::url {

using Canonical = std::expected<std::string, std::string>;

Canonical canonicalize_protocol(std::string_view value);
Canonical canonicalize_username(std::string_view value);
Canonical canonicalize_password(std::string_view value);
Canonical canonicalize_hostname(std::string_view value,
                                std::optional<std::string_view> protocol = std::nullopt);
Canonical canonicalize_ipv6_hostname(std::string_view value);
Canonical canonicalize_port(std::string_view value,
                            std::optional<std::string_view> protocol = std::nullopt);
Canonical canonicalize_pathname(std::string_view value);
Canonical canonicalize_opaque_pathname(std::string_view value);
Canonical canonicalize_search(std::string_view value);
Canonical canonicalize_hash(std::string_view value);

}  // namespace talvion::url
