#include "update/update_download.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <stdexcept>

#include "base/try.h"
#include "update/http_client.h"
#include "update/minisign.h"
#include "url/url.h"

namespace talvion::update {
namespace {

constexpr std::string_view PACKAGE_ACCEPT = "application/octet-stream";
constexpr std::uintptr_t HUGE_PAGE = 2u << 20;

bool is_success(long status) { return status >= 200 && status <= 299; }

// Makes room for `size` bytes at once; false when that much cannot be had
// (the buffer is then as it was).
bool try_reserve(std::vector<std::uint8_t>& buffer, std::uint64_t size) {
  if (size > buffer.max_size()) return false;
  try {
    buffer.reserve(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

// A large package is written once into fresh memory; huge pages make that
// first touch much cheaper. Only advice: the bytes are the same either way.
void advise_huge_pages(const std::vector<std::uint8_t>& buffer) {
  const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
  const std::uintptr_t first = (begin + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  const std::uintptr_t last = (begin + buffer.capacity()) & ~(HUGE_PAGE - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace

PackageReceiver::PackageReceiver(std::optional<std::uint64_t> body_length, std::uint64_t limit)
    : limit_(limit) {
  // A body whose length the client enforces gets exactly its room. Any
  // other gets room up to the limit, which stays address space only until
  // bytes arrive: the buffer is then never copied while it grows, so the
  // old and the new copy never both hold a package near the limit.
  const bool reserved = body_length && *body_length <= limit_ ? try_reserve(buffer_, *body_length)
                                                              : try_reserve(buffer_, limit_);
  if (reserved) advise_huge_pages(buffer_);
}

bool PackageReceiver::append(std::span<const std::uint8_t> chunk) {
  if (failed_) return false;
  // The bytes hashed are exactly the bytes kept. A package past the limit
  // or one that does not fit in memory is dropped at once; no exception may
  // cross the transfer library.
  if (chunk.size() > limit_ - buffer_.size()) {
    failed_ = true;
  } else if (buffer_.size() + chunk.size() > buffer_.capacity() &&
             !try_reserve(buffer_, std::min<std::uint64_t>(std::max(buffer_.capacity() * 2,
                                                                    buffer_.size() + chunk.size()),
                                                           limit_))) {
    // Where the room could not be had up front, it grows by doubling, but
    // never past the limit.
    failed_ = true;
  } else {
    buffer_.insert(buffer_.end(), chunk.begin(), chunk.end());
  }
  if (failed_) {
    std::vector<std::uint8_t>().swap(buffer_);
    return false;
  }
  hasher_.update(chunk);
  return true;
}

std::expected<std::vector<std::uint8_t>, UpdateError> download_update_package(
    const UpdateOffer& offer, const OnChunk& on_chunk, const OnFinished& on_finished) {
  HttpHeaders headers = offer.headers;
  if (!has_header(headers, "Accept")) headers.push_back({"Accept", std::string(PACKAGE_ACCEPT)});

  const HttpClient client = TRY(HttpClient::make(updater_client_options(offer.config)));

  const auto url = url::parse_url(offer.download_url);
  if (!url || !url->has_host()) {
    return std::unexpected(http_error(HttpErrorKind::Builder, offer.download_url));
  }

  // A package announced past the bound is not read at all; one that passes
  // it, or that does not fit in memory, stops the transfer at once.
  std::optional<PackageReceiver> receiver;
  std::optional<std::uint64_t> expected_total;
  bool announced_too_large = false;
  const HttpResponseHead head = TRY(client.get_chunked(
      offer.download_url, headers,
      [&](const HttpResponseHead& response) {
        if (!is_success(response.status)) return false;
        if (auto length = find_header(response.headers, "Content-Length")) {
          expected_total = parse_content_length(*length);
        }
        announced_too_large = expected_total && *expected_total > MAX_PACKAGE_SIZE;
        if (announced_too_large) return false;
        receiver.emplace(response.body_length);
        return true;
      },
      [&](std::span<const std::uint8_t> chunk) {
        if (!receiver) receiver.emplace(std::nullopt);
        if (!receiver->append(chunk)) return false;
        if (on_chunk) on_chunk(chunk.size(), expected_total);
        return true;
      }));
  if (!is_success(head.status)) return std::unexpected(download_status_error(head.status));
  if (announced_too_large) {
    return std::unexpected(http_error(HttpErrorKind::Decode));
  }
  if (!receiver) receiver.emplace(std::nullopt);
  if (on_finished) on_finished();

  const PackageHash hash = receiver->finish_hash();
  std::vector<std::uint8_t> bytes = receiver->take_bytes();
  TRY(verify_update_signature(bytes, hash, offer.signature, offer.config.pubkey));
  return bytes;
}

}  // namespace talvion::update
