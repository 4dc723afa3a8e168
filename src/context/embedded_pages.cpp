/*
 * Serves the compiled-in pages through the platform's page interface. make_embedded_pages wraps a
 * record of perfect-hash tables in a heap object. Its lookup decodes a path's stored Brotli bytes
 * anew on every call, and its listing hands out the stored bytes still compressed. Its hash query
 * puts the global CSP hashes before the page's own. decode_brotli runs a streaming decoder over
 * the stored span in slices.
 */
#include "context/embedded_pages.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

namespace talvion::context {

namespace {

// Size of each input slice and of the stack output buffer that is drained after every decoder
// call.
constexpr std::size_t BUFFER_SIZE = 4096;

// Lets unique_ptr destroy the decoder state on every return path, including the early failure
// returns.
struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

class CompiledEmbeddedPages final : public platform::EmbeddedPages {
 public:
  explicit CompiledEmbeddedPages(EmbeddedPagesRecord record) : record_(record) {}

  void embedded_pages_setup() override {}

  std::optional<std::vector<std::uint8_t>> get_embedded_page(std::string_view path) const override {
    const auto* entry = record_.pages.find(path);
    if (!entry) return std::nullopt;
    // Nothing is cached, so each request pays for a full decode; a stream that fails to decode
    // gives the same empty result as an unknown path.
    return decode_brotli(entry->value);
  }

  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> list_embedded_pages()
      const override {
    std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> pages;
    pages.reserve(record_.pages.entries.size());
    // The spans view the compressed stored bytes, not decoded page content.
    for (const auto& entry : record_.pages.entries) pages.emplace_back(entry.key, entry.value);
    return pages;
  }

  std::vector<std::string_view> embedded_page_csp_hashes(std::string_view path) const override {
    // Global hashes come first, then the page's own; a path with no entry gets only the global
    // ones, and duplicates are kept.
    std::vector<std::string_view> hashes(record_.global_csp_hashes.begin(),
                                         record_.global_csp_hashes.end());
    if (const auto* entry = record_.page_csp_hashes.find(path)) {
      hashes.insert(hashes.end(), entry->value.begin(), entry->value.end());
    }
    return hashes;
  }

 private:
  EmbeddedPagesRecord record_;
};

}  // namespace

EmbeddedPagesRecord compiled_embedded_pages() { return {COMPILED_PAGE_MAP, {}, {}}; }

std::unique_ptr<platform::EmbeddedPages> make_embedded_pages(EmbeddedPagesRecord record) {
  return std::make_unique<CompiledEmbeddedPages>(record);
}

std::optional<std::vector<std::uint8_t>> decode_brotli(std::span<const std::uint8_t> stored) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;
  std::vector<std::uint8_t> output;
  output.reserve(stored.size());
  std::array<std::uint8_t, BUFFER_SIZE> out_buffer;
  // The stored bytes are read in place, at most BUFFER_SIZE at a time.
  std::size_t consumed = 0;
  std::size_t available_in = 0;
  const std::uint8_t* next_in = stored.data();
  for (;;) {
    // A new slice is handed over only once the decoder has taken all of the previous one; 10,000
    // stored bytes go in as 4,096, 4,096 and 1,808.
    if (available_in == 0 && consumed < stored.size()) {
      available_in = std::min(BUFFER_SIZE, stored.size() - consumed);
      next_in = stored.data() + consumed;
      consumed += available_in;
    }
    std::size_t available_out = out_buffer.size();
    std::uint8_t* next_out = out_buffer.data();
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    output.insert(output.end(), out_buffer.data(), next_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // A finished stream with unread input or unfed slices means bytes follow the stream's end,
        // which is rejected.
        if (available_in != 0 || consumed != stored.size()) return std::nullopt;
        return output;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (consumed == stored.size()) return std::nullopt;  // the stream ends early
        break;
      // The output buffer filled up; the loop calls again with the remaining input and does not
      // add a new slice.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

}  // namespace talvion::context
