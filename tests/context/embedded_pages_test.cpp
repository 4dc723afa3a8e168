/*
 * Checks the page table built from the compiled-in page map. Lookup by exact path decodes the
 * single stored page into a new buffer on each call. The listing shows the stored bytes, which are
 * still compressed and stay in place. Truncated, malformed, padded or empty brotli streams, and a
 * table with no displacements, give no page. The last test goes through the platform content
 * lookup, which answers each request it tries with that one page. Each test builds its own table
 * with make_embedded_pages.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "context/embedded_pages.h"
#include "platform/embedded_content.h"

namespace talvion::context {
namespace {

// Turns the bytes into characters so that a decoded page can be compared with the file on disk and
// checked for a prefix.
std::string text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::string dist_page() {
  // TALVION_SOURCE_DIR must be defined by the build. Binary mode keeps the line endings byte for
  // byte, so the comparison with the decoded page is exact.
  std::ifstream in(std::string(TALVION_SOURCE_DIR) + "/dist/index.html", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(EmbeddedPages, ServesThePlaceholderPageByItsExactPath) {
  auto pages = make_embedded_pages(compiled_embedded_pages());
  pages->embedded_pages_setup();
  auto first = pages->get_embedded_page("/index.html");
  auto second = pages->get_embedded_page("/index.html");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->size(), 409u);
  EXPECT_EQ(text(*first), dist_page());
  EXPECT_TRUE(text(*first).starts_with("<!doctype html>\n<html lang=\"pt-BR\">\n"));
  EXPECT_EQ(*first, *second);
  // Equal contents at different addresses: each lookup gives its own decoded buffer, not a shared
  // one.
  EXPECT_NE(first->data(), second->data());
  // Matching is exact. A missing leading slash, a change of case, a trailing slash, a shorter
  // name, the empty path and the root all miss.
  for (std::string_view miss :
       {"/index.htm", "index.html", "/INDEX.HTML", "/index.html/", "", "/"}) {
    EXPECT_FALSE(pages->get_embedded_page(miss)) << miss;
  }
}

TEST(EmbeddedPages, ListsStoredBytesAndNoHashes) {
  auto pages = make_embedded_pages(compiled_embedded_pages());
  auto list = pages->list_embedded_pages();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].first, "/index.html");
  // The listed span points at the compiled-in compressed bytes, so its size differs from the 409
  // bytes that decoding gives.
  EXPECT_EQ(list[0].second.data(), COMPILED_PAGE_MAP.entries[0].value.data());  // in place
  EXPECT_NE(list[0].second.size(), 409u);
  auto decoded = decode_brotli(list[0].second);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->size(), 409u);
  EXPECT_TRUE(pages->embedded_page_csp_hashes("/index.html").empty());
  EXPECT_TRUE(pages->embedded_page_csp_hashes("/other").empty());
}

TEST(EmbeddedPages, ABrokenStoredStreamGivesNone) {
  const PageBytes stored = COMPILED_PAGE_MAP.entries[0].value;
  std::vector<std::uint8_t> trailing(stored.begin(), stored.end());
  // A complete stream followed by one extra zero byte must still be refused.
  trailing.push_back(0);
  const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> cases = {
      {"truncated", std::vector<std::uint8_t>(stored.begin(), stored.end() - 10)},
      {"malformed", {0xff, 0xff, 0xff, 0xff}},
      {"trailing bytes", trailing},
      {"empty", {}},
  };
  for (const auto& [name, bytes] : cases) {
    EXPECT_FALSE(decode_brotli(bytes)) << name;
  }
  // Through the interface, with a one-entry table over a truncated copy.
  const auto& truncated = cases[0].second;
  const HashEntry<PageBytes> entries[] = {{"/index.html", PageBytes(truncated)}};
  const Displacement displacements[] = {{0, 0}};
  auto pages = make_embedded_pages({{0, displacements, entries}, {}, {}});
  // One displacement lets the key reach the truncated entry, so this miss comes from decoding and
  // not from the lookup.
  EXPECT_FALSE(pages->get_embedded_page("/index.html"));
  // A table without displacements finds nothing.
  auto empty = make_embedded_pages({{0, {}, entries}, {}, {}});
  EXPECT_FALSE(empty->get_embedded_page("/index.html"));
}

TEST(EmbeddedPages, EveryOwnContentRequestIsAnsweredWithThePlaceholder) {
  auto pages = make_embedded_pages(compiled_embedded_pages());
  for (std::string_view request : {"/", "", "/index.html", "/index", "/dashboard/settings",
                                   "/%69ndex.html", "/assets/app.js"}) {
    // Even a percent-encoded name, unknown routes and asset paths resolve to the key "/index.html"
    // with its 409 decoded bytes.
    auto found = platform::find_embedded_content(*pages, request);
    ASSERT_TRUE(found) << request;
    EXPECT_EQ(found->key, "/index.html");
    EXPECT_EQ(found->bytes.size(), 409u);
  }
}

}  // namespace
}  // namespace talvion::context
