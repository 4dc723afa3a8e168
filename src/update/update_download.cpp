#include "update/update_download.h"

#include <sys/mman.h>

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

// Room for the announced size, so that the buffer does not grow by copying.
// A size that cannot be had is only a hint lost: the buffer then grows.
void reserve_for(std::vector<std::uint8_t>& buffer, std::optional<std::uint64_t> total) {
  if (!total || *total > buffer.max_size()) return;
  try {
    buffer.reserve(static_cast<std::size_t>(*total));
  } catch (const std::bad_alloc&) {
    return;
  } catch (const std::length_error&) {
    return;
  }
  // A large package is written once into fresh memory; huge pages make that
  // first touch much cheaper. Only advice: the bytes are the same either way.
  const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
  const std::uintptr_t first = (begin + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  const std::uintptr_t last = (begin + buffer.capacity()) & ~(HUGE_PAGE - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace

PackageReceiver::PackageReceiver(std::optional<std::uint64_t> expected_total, std::uint64_t limit)
    : limit_(limit) {
  if (expected_total && *expected_total <= limit_) reserve_for(buffer_, expected_total);
}

bool PackageReceiver::append(std::span<const std::uint8_t> chunk) {
  if (failed_) return false;
  // The bytes hashed are exactly the bytes kept. A package past the limit
  // or one that does not fit in memory is dropped at once; no exception may
  // cross the transfer library.
  if (chunk.size() > limit_ - buffer_.size()) {
    failed_ = true;
  } else {
    try {
      buffer_.insert(buffer_.end(), chunk.begin(), chunk.end());
    } catch (const std::bad_alloc&) {
      failed_ = true;
    } catch (const std::length_error&) {
      failed_ = true;
    }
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
        receiver.emplace(expected_total);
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
