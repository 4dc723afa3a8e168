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

#include "update/minisign.h"
#include "update/update_error.h"
#include "update/update_offer.h"

namespace talvion::update {

// Called for every body chunk with its size and the Content-Length, if valid.
using OnChunk =
    std::function<void(std::size_t chunk_size, std::optional<std::uint64_t> expected_total)>;
// Called once when the whole body has been read.
using OnFinished = std::function<void()>;

// Receives a package body chunk by chunk: one buffer, with room made from
// the announced size, and the BLAKE2b-512 of exactly the bytes kept, so that
// an "ED" signature needs no second pass once the body is in.
class PackageReceiver {
 public:
  explicit PackageReceiver(std::optional<std::uint64_t> expected_total);

  void append(std::span<const std::uint8_t> chunk);
  // Whether a chunk did not fit in memory; the bytes are then dropped.
  bool out_of_memory() const { return out_of_memory_; }
  PackageHash finish_hash() { return hasher_.finish(); }
  std::vector<std::uint8_t> take_bytes() { return std::move(buffer_); }

 private:
  std::vector<std::uint8_t> buffer_;
  PackageHasher hasher_;
  bool out_of_memory_ = false;
};

// The verified package bytes, or the failure of the download or of the check.
std::expected<std::vector<std::uint8_t>, UpdateError> download_update_package(
    const UpdateOffer& offer, const OnChunk& on_chunk, const OnFinished& on_finished);

// The value of a Content-Length header when it is a strictly valid unsigned
// 64-bit decimal (visible ASCII and tabs only, an optional leading "+").
std::optional<std::uint64_t> parse_content_length(std::string_view value);

}  // namespace talvion::update
