/*
 * Verifies update packages against minisign signatures with libsodium. Both the key and the
 * signature arrive as base64 of a whole minisign file. decode_minisign_text turns each into text,
 * and parse_public_key and parse_signature split that text into lines and fixed-size binary
 * fields. verify then compares key ids, checks the Ed25519 signature over the data or its
 * BLAKE2b-512 hash, and finally checks the global signature over the signature plus its trusted
 * comment. PackageHasher wraps a libsodium BLAKE2b state, so a caller can hash the package while
 * it arrives and pass the result to the second verify_update_signature overload.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

#include "base/base64.h"
#include "base/try.h"
#include "base/utf8.h"

namespace talvion::update {
namespace {

// The minisign file format's layouts.
constexpr std::size_t ALGORITHM_BYTES = 2;
constexpr std::size_t KEY_ID_BYTES = 8;
constexpr std::size_t PUBLIC_KEY_LINE_BYTES =
    ALGORITHM_BYTES + KEY_ID_BYTES + crypto_sign_PUBLICKEYBYTES;
constexpr std::size_t SIGNATURE_LINE_BYTES = ALGORITHM_BYTES + KEY_ID_BYTES + crypto_sign_BYTES;
constexpr std::size_t GLOBAL_SIGNATURE_BYTES = crypto_sign_BYTES;
constexpr std::string_view TRUSTED_COMMENT_PREFIX = "trusted comment: ";
// Worked sizes: a key line is 2 algorithm bytes + 8 key id bytes + 32 public key bytes = 42, and a
// signature line is 2 + 8 + 64 signature bytes = 74.
static_assert(PUBLIC_KEY_LINE_BYTES == 42 && SIGNATURE_LINE_BYTES == 74);
// The prehash uses libsodium's largest generichash output, 64 bytes, which is why a BLAKE2b-512
// digest fits PackageHash exactly.
static_assert(MINISIGN_PREHASH_BYTES == crypto_generichash_BYTES_MAX);

constexpr std::string_view INVALID_ENCODING = "Invalid encoding in minisign data";
constexpr std::string_view VERIFICATION_FAILED = "The signature verification failed";
constexpr std::string_view OTHER_KEY =
    "The signature was created with a different key than the one provided";
constexpr std::string_view UNSUPPORTED_ALGORITHM =
    "This signature algorithm is not supported by this implementation";

UpdateError minisign_error(std::string_view text) {
  return update_error_text(UpdateErrorKind::Minisign, std::string(text));
}

void ensure_sodium() {
  // Idempotent and thread-safe; fails only when the system has no entropy
  // source, which later calls would meet anyway.
  [[maybe_unused]] static const int ready = sodium_init();
}

// The lines of a minisign file: split at line feeds, one carriage return
// before each line feed dropped. At most `wanted` lines are taken.
std::vector<std::string_view> minisign_lines(std::string_view text, std::size_t wanted) {
  // Example: "c\r\nX\nY" with wanted 2 gives "c" and "X"; "Y" is never read. A trailing line feed
  // adds no empty last line, and a carriage return on a last line without a line feed is kept.
  std::vector<std::string_view> lines;
  while (lines.size() < wanted && !text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// A base64 line of a minisign file that must hold exactly `size` bytes.
std::optional<std::vector<std::uint8_t>> decode_line(std::string_view line, std::size_t size) {
  auto bytes = base::decode_base64_strict(line);
  // Rejecting any other length keeps the fixed-offset memcpy calls in the parsers within the
  // decoded buffer.
  if (!bytes || bytes->size() != size) return std::nullopt;
  return std::move(*bytes);
}

struct PublicKey {
  std::array<std::uint8_t, KEY_ID_BYTES> key_id{};
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key{};
};

struct Signature {
  bool prehashed = false;
  std::array<std::uint8_t, KEY_ID_BYTES> key_id{};
  std::array<std::uint8_t, crypto_sign_BYTES> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, GLOBAL_SIGNATURE_BYTES> global_signature{};
};

std::expected<PublicKey, UpdateError> parse_public_key(std::string_view text) {
  const auto lines = minisign_lines(text, 2);
  // The first line is the untrusted comment and is ignored; the key is the second line.
  if (lines.size() < 2) return std::unexpected(minisign_error(INVALID_ENCODING));
  const auto bytes = decode_line(lines[1], PUBLIC_KEY_LINE_BYTES);
  if (!bytes) return std::unexpected(minisign_error(INVALID_ENCODING));
  // The key's algorithm bytes may be "Ed" or "Ed" with uppercase D; only a signature's second byte
  // chooses prehashing.
  if ((*bytes)[0] != 'E' || ((*bytes)[1] != 'd' && (*bytes)[1] != 'D')) {
    return std::unexpected(minisign_error(UNSUPPORTED_ALGORITHM));
  }
  PublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + ALGORITHM_BYTES, KEY_ID_BYTES);
  std::memcpy(key.key.data(), bytes->data() + ALGORITHM_BYTES + KEY_ID_BYTES, key.key.size());
  return key;
}

std::expected<Signature, UpdateError> parse_signature(std::string_view text) {
  const auto lines = minisign_lines(text, 4);
  // Expected order: untrusted comment, signature line, trusted comment line, global signature
  // line; anything after the fourth line is ignored.
  if (lines.size() < 4) return std::unexpected(minisign_error(INVALID_ENCODING));
  const auto line2 = decode_line(lines[1], SIGNATURE_LINE_BYTES);
  const auto line4 = decode_line(lines[3], GLOBAL_SIGNATURE_BYTES);
  if (!line2 || !line4 || !lines[2].starts_with(TRUSTED_COMMENT_PREFIX)) {
    return std::unexpected(minisign_error(INVALID_ENCODING));
  }
  const std::uint8_t a0 = (*line2)[0], a1 = (*line2)[1];
  if (a0 != 'E' || (a1 != 'd' && a1 != 'D')) {
    return std::unexpected(minisign_error(UNSUPPORTED_ALGORITHM));
  }
  Signature sig;
  // "ED" marks a signature over the BLAKE2b-512 hash of the data rather than over the data itself.
  sig.prehashed = a1 == 'D';
  std::memcpy(sig.key_id.data(), line2->data() + ALGORITHM_BYTES, KEY_ID_BYTES);
  std::memcpy(sig.signature.data(), line2->data() + ALGORITHM_BYTES + KEY_ID_BYTES,
              sig.signature.size());
  // The comment is kept byte for byte after the prefix, because the global signature covers
  // exactly these bytes.
  sig.trusted_comment = std::string(lines[2].substr(TRUSTED_COMMENT_PREFIX.size()));
  std::memcpy(sig.global_signature.data(), line4->data(), GLOBAL_SIGNATURE_BYTES);
  return sig;
}

bool ed25519_verify(std::span<const std::uint8_t> signature, std::span<const std::uint8_t> message,
                    const PublicKey& key) {
  // Any nonzero libsodium result counts as a failed check.
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                     key.key.data()) == 0;
}

PackageHash blake2b_512(std::span<const std::uint8_t> data) {
  PackageHasher hasher;
  hasher.update(data);
  return hasher.finish();
}

// The nine steps; `known_hash`, when given, is the BLAKE2b-512 of `data`.
std::expected<void, UpdateError> verify(std::span<const std::uint8_t> data,
                                        const PackageHash* known_hash,
                                        std::string_view signature_text,
                                        std::string_view public_key_text) {
  ensure_sodium();
  // TRY returns the error at once, so a bad key is reported before the signature text is even
  // decoded.
  const auto key = TRY(parse_public_key(TRY(decode_minisign_text(public_key_text))));
  const auto sig = TRY(parse_signature(TRY(decode_minisign_text(signature_text))));

  // Key ids first: a signature by another key fails before any arithmetic.
  if (sig.key_id != key.key_id) return std::unexpected(minisign_error(OTHER_KEY));

  bool good = false;
  if (sig.prehashed) {
    // A given hash is used as is, without checking it against `data`; with none, the data is
    // hashed here in a single pass.
    const PackageHash hash = known_hash ? *known_hash : blake2b_512(data);
    good = ed25519_verify(sig.signature, hash, key);
  } else {
    good = ed25519_verify(sig.signature, data, key);
  }
  if (!good) return std::unexpected(minisign_error(VERIFICATION_FAILED));

  // The global message is the 64 signature bytes followed by the trusted comment bytes, so a
  // comment "x" gives a 65-byte message; an altered comment fails here even when the first check
  // passed.
  std::vector<std::uint8_t> global_message(sig.signature.begin(), sig.signature.end());
  global_message.insert(global_message.end(), sig.trusted_comment.begin(),
                        sig.trusted_comment.end());
  if (!ed25519_verify(sig.global_signature, global_message, key)) {
    return std::unexpected(minisign_error(VERIFICATION_FAILED));
  }
  return {};
}

}  // namespace

std::expected<std::string, UpdateError> decode_minisign_text(std::string_view base64_text) {
  // Base64 failures keep the decoder's own text under the SignatureBase64 kind.
  const auto bytes = TRY_WITH(base::decode_base64_strict(base64_text), [](std::string text) {
    return update_error_text(UpdateErrorKind::SignatureBase64, std::move(text));
  });
  std::string text(bytes.begin(), bytes.end());
  if (!base::is_valid_utf8(text)) {
    // The error carries the original base64 input, not the decoded bytes.
    return std::unexpected(
        update_error_text(UpdateErrorKind::SignatureNotUtf8, std::string(base64_text)));
  }
  return text;
}

std::expected<void, UpdateError> verify_update_signature(std::span<const std::uint8_t> data,
                                                         std::string_view signature_text,
                                                         std::string_view public_key_text) {
  // A null hash sends prehashed signatures down the path that hashes `data` itself.
  return verify(data, nullptr, signature_text, public_key_text);
}

std::expected<void, UpdateError> verify_update_signature(std::span<const std::uint8_t> data,
                                                         const PackageHash& data_hash,
                                                         std::string_view signature_text,
                                                         std::string_view public_key_text) {
  return verify(data, &data_hash, signature_text, public_key_text);
}

// State keeps the libsodium type out of minisign.h, behind the pointer the header declares.
struct PackageHasher::State {
  crypto_generichash_state hash;
};

PackageHasher::PackageHasher() : state_(std::make_unique<State>()) {
  ensure_sodium();
  // No key and key length 0 make the hash unkeyed; the output length is fixed at 64 bytes here and
  // must match finish's buffer.
  crypto_generichash_init(&state_->hash, nullptr, 0, MINISIGN_PREHASH_BYTES);
}
// A moved-from hasher has a null state_ and must not be updated or finished.
PackageHasher::PackageHasher(PackageHasher&&) noexcept = default;
PackageHasher& PackageHasher::operator=(PackageHasher&&) noexcept = default;
PackageHasher::~PackageHasher() = default;

void PackageHasher::update(std::span<const std::uint8_t> chunk) {
  crypto_generichash_update(&state_->hash, chunk.data(), chunk.size());
}

PackageHash PackageHasher::finish() {
  PackageHash out{};
  crypto_generichash_final(&state_->hash, out.data(), out.size());
  return out;
}

}  // namespace talvion::update
