// Compiled-in exact-match maps from text keys (page paths) to values, laid
// out by the build-time tool as perfect-hash tables: one 64-bit hash of the
// key's bytes under the map's hash key selects a bucket, whose displacement
// pair turns the hash into the one candidate slot. The tool and the lookup
// share the hash below.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace talvion::context {

struct PageHashes {
  std::uint32_t bucket;
  std::uint32_t f1;
  std::uint32_t f2;
};

struct Displacement {
  std::uint32_t d1;
  std::uint32_t d2;
};

constexpr std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

constexpr PageHashes page_hashes(std::uint64_t key, std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ mix64(key);
  for (char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  const std::uint64_t a = mix64(h);
  const std::uint64_t b = mix64(h ^ 0x9e3779b97f4a7c15ULL);
  return {static_cast<std::uint32_t>(a >> 32), static_cast<std::uint32_t>(a),
          static_cast<std::uint32_t>(b)};
}

// The slot of a hashed path among `entry_count` entries (entry_count > 0).
constexpr std::uint32_t page_slot(const PageHashes& h, const Displacement& d,
                                  std::uint32_t entry_count) {
  const std::uint64_t mixed =
      static_cast<std::uint64_t>(h.f2) + static_cast<std::uint64_t>(h.f1) * d.d1 + d.d2;
  return static_cast<std::uint32_t>(mixed % entry_count);
}

template <class V>
struct HashEntry {
  std::string_view key;
  V value;
};

template <class V>
struct PerfectHashMap {
  std::uint64_t hash_key = 0;
  std::span<const Displacement> displacements;
  std::span<const HashEntry<V>> entries;

  // The entry stored under exactly `key`, or null; one hash, one comparison.
  const HashEntry<V>* find(std::string_view key) const {
    if (displacements.empty() || entries.empty()) return nullptr;
    const PageHashes h = page_hashes(hash_key, key);
    const Displacement& d = displacements[h.bucket % displacements.size()];
    const HashEntry<V>& entry =
        entries[page_slot(h, d, static_cast<std::uint32_t>(entries.size()))];
    return entry.key == key ? &entry : nullptr;
  }
};

}  // namespace talvion::context
