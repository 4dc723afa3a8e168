/*
 * Tests how find_embedded_content maps a request path to an embedded page. It normalizes the path
 * into a key, then asks for the key, the key plus ".html", the key plus "/index.html" and finally
 * "/index.html", and gives nothing when all four miss. FakePages serves each key's own text as
 * bytes and records every path asked, so the tests check both the page chosen and the order of
 * lookups. The cases show repeated slashes, "." segments and a trailing slash being dropped,
 * escapes decoded once, and matching that is case-sensitive.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/embedded_content.h"

namespace talvion::platform {
namespace {

// Pages whose bytes are their own key, and which record what was asked.
class FakePages : public EmbeddedPages {
 public:
  explicit FakePages(std::vector<std::string> keys) : keys_(std::move(keys)) {}
  void embedded_pages_setup() override {}
  std::optional<std::vector<std::uint8_t>> get_embedded_page(std::string_view path) const override {
    // Misses are recorded too, so the order test sees every lookup.
    asked.emplace_back(path);
    for (const std::string& key : keys_) {
      if (key == path) return std::vector<std::uint8_t>(key.begin(), key.end());
    }
    return std::nullopt;
  }
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> list_embedded_pages()
      const override {
    return {};
  }
  std::vector<std::string_view> embedded_page_csp_hashes(std::string_view) const override {
    return {};
  }
  mutable std::vector<std::string> asked;

 private:
  std::vector<std::string> keys_;
};

TEST(EmbeddedContent, LooksUpTheKeyThenHtmlThenIndexThenTheRootIndex) {
  // The key "/a%20b" holds the percent sign literally, to show that a request decodes only one
  // level of escapes.
  const FakePages pages({"/index.html", "/about.html", "/docs/index.html", "/a b.txt", "/a%20b"});
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/about", "/about.html"},
      {"/about/", "/about.html"},
      {"/about.html", "/about.html"},
      {"//about", "/about.html"},
      {"/./about", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/a%20b.txt", "/a b.txt"},
      // Escapes are decoded once: "%2520" is the text "%20".
      {"/a%2520b", "/a%20b"},
      {"/%zz", "/index.html"},
      {"/ABOUT", "/index.html"},
      {"/missing/page", "/index.html"},
  };
  // The bytes matching the key show the content came from that key's own lookup, not from a
  // fallback.
  for (const auto& [request, key] : cases) {
    auto found = find_embedded_content(pages, request);
    ASSERT_TRUE(found) << request;
    EXPECT_EQ(found->key, key) << request;
    EXPECT_EQ(std::string(found->bytes.begin(), found->bytes.end()), key);
  }
}

TEST(EmbeddedContent, AsksInOrderAndGivesNoneWithoutARootIndex) {
  const FakePages pages({"/other.html"});
  // For "/docs/" the trailing slash is dropped, then the four candidates are asked in turn, and
  // the missing root index ends the search with nothing.
  EXPECT_FALSE(find_embedded_content(pages, "/docs/"));
  EXPECT_EQ(pages.asked,
            (std::vector<std::string>{"/docs", "/docs.html", "/docs/index.html", "/index.html"}));
  EXPECT_EQ(embedded_content_key("/a//b/./c/"), "/a/b/c");
  // Dots that only appear after decoding escapes are not removed as segments, so they stay "..".
  EXPECT_EQ(embedded_content_key("/%2e%2E/x"), "/../x");
}

}  // namespace
}  // namespace talvion::platform
