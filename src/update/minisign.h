// Reading minisign public-key and signature texts and checking an update
// package against them (Ed25519 with libsodium, "Ed" over the data itself or
// "ED" over its BLAKE2b-512 hash).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "update/update_error.h"

namespace talvion::update {

inline constexpr std::size_t MINISIGN_PREHASH_BYTES = 64;
using PackageHash = std::array<std::uint8_t, MINISIGN_PREHASH_BYTES>;

// Decodes the base64 form of a minisign file (strict RFC 4648, standard
// alphabet, canonical "=" padding) and checks that the result is UTF-8.
std::expected<std::string, UpdateError> decode_minisign_text(std::string_view base64_text);

// Checks `data` against the signature text with the public key text, both
// the base64 form of a whole minisign file.
std::expected<void, UpdateError> verify_update_signature(std::span<const std::uint8_t> data,
                                                         std::string_view signature_text,
                                                         std::string_view public_key_text);

// The same check where the BLAKE2b-512 hash of exactly `data` is already
// known (computed while the bytes arrived); an "ED" signature then needs no
// second pass over the data. The result is the same as above.
std::expected<void, UpdateError> verify_update_signature(std::span<const std::uint8_t> data,
                                                         const PackageHash& data_hash,
                                                         std::string_view signature_text,
                                                         std::string_view public_key_text);

// BLAKE2b-512 (unkeyed) of a package, fed chunk by chunk.
class PackageHasher {
 public:
  PackageHasher();
  PackageHasher(PackageHasher&&) noexcept;
  PackageHasher& operator=(PackageHasher&&) noexcept;
  ~PackageHasher();

  void update(std::span<const std::uint8_t> chunk);
  // The hash of every chunk so far; the hasher is spent afterwards.
  PackageHash finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace talvion::update
