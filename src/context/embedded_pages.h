// The application's own pages as compiled in: a perfect-hash map from page
// path to Brotli-compressed bytes and the content-security-policy hashes,
// served through the platform's four-operation interface.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "context/compiled_assets.h"
#include "context/perfect_hash_map.h"
#include "platform/app_context.h"

namespace talvion::context {

using CspHash = std::string_view;

// Three read-only views of compiled-in tables.
struct EmbeddedPagesRecord {
  PerfectHashMap<PageBytes> pages;
  std::span<const CspHash> global_csp_hashes;
  PerfectHashMap<std::span<const CspHash>> page_csp_hashes;
};

// The record over the tables generated from dist/ (one page, "/index.html";
// no hashes).
EmbeddedPagesRecord compiled_embedded_pages();

// Moves the record into a heap object behind the platform's interface.
std::unique_ptr<platform::EmbeddedPages> make_embedded_pages(EmbeddedPagesRecord record);

// Decodes a whole Brotli stream through 4,096-byte buffers; none when the
// stream is malformed, ends early or is followed by more bytes.
std::optional<std::vector<std::uint8_t>> decode_brotli(std::span<const std::uint8_t> stored);

}  // namespace talvion::context
