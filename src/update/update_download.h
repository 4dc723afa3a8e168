// Downloading an offered update package into memory and verifying it
// against the offer's minisign signature; only verified bytes leave here.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "update/http_client.h"
#include "update/minisign.h"
#include "update/update_error.h"
#include "update/update_offer.h"

namespace talvion::update {

// Called for every body chunk with its size and the Content-Length, if valid.
using OnChunk =
    std::function<void(std::size_t chunk_size, std::optional<std::uint64_t> expected_total)>;
// Called once when the whole body has been read.
using OnFinished = std::function<void()>;

// The largest package that is downloaded: it is held in memory whole.
inline constexpr std::uint64_t MAX_PACKAGE_SIZE = std::uint64_t{2} << 30;

// Receives a package body chunk by chunk: one buffer, and the BLAKE2b-512
// of exactly the bytes kept, so that an "ED" signature needs no second pass
// once the body is in. The buffer's room is the body's enforced length, or
// the limit; it never holds room past the limit.
class PackageReceiver {
 public:
  explicit PackageReceiver(std::optional<std::uint64_t> body_length,
                           std::uint64_t limit = MAX_PACKAGE_SIZE);

  // False when the chunk would take the package past the limit or does not
  // fit in memory; the bytes are then dropped and the download must stop.
  bool append(std::span<const std::uint8_t> chunk);
  bool failed() const { return failed_; }
  std::size_t capacity() const { return buffer_.capacity(); }
  PackageHash finish_hash() { return hasher_.finish(); }
  std::vector<std::uint8_t> take_bytes() { return std::move(buffer_); }

 private:
  std::vector<std::uint8_t> buffer_;
  PackageHasher hasher_;
  std::uint64_t limit_;
  bool failed_ = false;
};

// The verified package bytes, or the failure of the download or of the check.
std::expected<std::vector<std::uint8_t>, UpdateError> download_update_package(
    const UpdateOffer& offer, const OnChunk& on_chunk, const OnFinished& on_finished);

}  // namespace talvion::update
