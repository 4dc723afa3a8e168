// The compiled-in artwork and pages, generated at build time by
// tools/embed_assets from dist/ and icons/icon.ico, referred to in place.
#pragma once

#include <cstdint>
#include <span>

#include "context/perfect_hash_map.h"

namespace talvion::context {

using PageBytes = std::span<const std::uint8_t>;

// Page path ("/index.html") to its Brotli-compressed bytes.
extern const PerfectHashMap<PageBytes> COMPILED_PAGE_MAP;

// The first image of icons/icon.ico as straight RGBA, rows top to bottom.
extern const std::span<const std::uint8_t> COMPILED_WINDOW_ICON_RGBA;
extern const std::uint32_t COMPILED_WINDOW_ICON_WIDTH;
extern const std::uint32_t COMPILED_WINDOW_ICON_HEIGHT;

}  // namespace talvion::context
