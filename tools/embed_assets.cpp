// Build-time tool: compresses every file under a frontend directory with
// Brotli, lays the files out as a perfect-hash page map, decodes the first
// image of a Windows icon file into straight RGBA, and writes both as one C++
// source whose tables the program refers to in place.
//
// usage: embed_assets <frontend-dir> <icon.ico> <output.cpp>

#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "context/perfect_hash_map.h"

namespace fs = std::filesystem;
using talvion::context::Displacement;
using talvion::context::page_hashes;
using talvion::context::page_slot;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr int BROTLI_WINDOW_BITS = 22;
constexpr std::size_t KEYS_PER_BUCKET = 4;
constexpr std::uint32_t DISPLACEMENT_LIMIT = 1024;

struct Asset {
  std::string path;  // "/index.html"
  Bytes stored;      // compressed bytes
};

struct Layout {
  std::uint64_t hash_key = 0;
  std::vector<Displacement> displacements;
  std::vector<std::size_t> slots;  // slot -> index into the assets
};

[[noreturn]] void fail(const std::string& text) {
  std::fprintf(stderr, "embed_assets: %s\n", text.c_str());
  std::exit(1);
}

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes compress(const Bytes& input) {
  std::size_t size = BrotliEncoderMaxCompressedSize(input.size());
  Bytes out(size == 0 ? 64 : size);
  size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_WINDOW_BITS, BROTLI_MODE_TEXT, input.size(),
                             input.data(), &size, out.data())) {
    fail("Brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::vector<Asset> read_frontend(const fs::path& dir) {
  std::vector<Asset> assets;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    const std::string relative = entry.path().lexically_relative(dir).generic_string();
    assets.push_back({"/" + relative, compress(read_file(entry.path()))});
  }
  if (assets.empty()) fail("no files under " + dir.string());
  std::sort(assets.begin(), assets.end(),
            [](const Asset& a, const Asset& b) { return a.path < b.path; });
  return assets;
}

// Places each bucket's keys, biggest bucket first, at the first displacement
// pair that sends all of them to free, distinct slots.
std::optional<Layout> try_layout(const std::vector<Asset>& assets, std::uint64_t hash_key) {
  const auto n = static_cast<std::uint32_t>(assets.size());
  const std::size_t bucket_count = (assets.size() + KEYS_PER_BUCKET - 1) / KEYS_PER_BUCKET;
  std::vector<std::vector<std::size_t>> buckets(bucket_count);
  std::vector<talvion::context::PageHashes> hashes;
  for (std::size_t i = 0; i < assets.size(); ++i) {
    hashes.push_back(page_hashes(hash_key, assets[i].path));
    buckets[hashes.back().bucket % bucket_count].push_back(i);
  }
  std::vector<std::size_t> order(bucket_count);
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return buckets[a].size() != buckets[b].size() ? buckets[a].size() > buckets[b].size() : a < b;
  });

  Layout layout{hash_key, std::vector<Displacement>(bucket_count, Displacement{0, 0}),
                std::vector<std::size_t>(n, SIZE_MAX)};
  for (std::size_t b : order) {
    bool placed = buckets[b].empty();
    for (std::uint32_t d1 = 0; !placed && d1 < DISPLACEMENT_LIMIT; ++d1) {
      for (std::uint32_t d2 = 0; !placed && d2 < DISPLACEMENT_LIMIT; ++d2) {
        std::vector<std::uint32_t> taken;
        for (std::size_t i : buckets[b]) {
          const std::uint32_t slot = page_slot(hashes[i], {d1, d2}, n);
          if (layout.slots[slot] != SIZE_MAX ||
              std::find(taken.begin(), taken.end(), slot) != taken.end()) {
            break;
          }
          taken.push_back(slot);
        }
        if (taken.size() != buckets[b].size()) continue;
        for (std::size_t k = 0; k < taken.size(); ++k) layout.slots[taken[k]] = buckets[b][k];
        layout.displacements[b] = {d1, d2};
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  return layout;
}

Layout lay_out(const std::vector<Asset>& assets) {
  for (std::uint64_t hash_key = 0x7a6c76696f6e0001ULL; hash_key < 0x7a6c76696f6e0100ULL;
       ++hash_key) {
    if (auto layout = try_layout(assets, hash_key)) return *layout;
  }
  fail("no perfect-hash layout found");
}

std::uint32_t le16(const Bytes& b, std::size_t at) {
  if (at + 2 > b.size()) fail("icon file is truncated");
  return b[at] | (b[at + 1] << 8);
}
std::uint32_t le32(const Bytes& b, std::size_t at) { return le16(b, at) | (le16(b, at + 2) << 16); }

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes rgba;
};

// The first image of an .ico file, which must be a 24- or 32-bit DIB.
Image first_icon_image(const Bytes& ico) {
  if (le16(ico, 0) != 0 || le16(ico, 2) != 1 || le16(ico, 4) == 0) fail("not an icon file");
  const std::uint32_t size = le32(ico, 6 + 8);
  const std::uint32_t offset = le32(ico, 6 + 12);
  if (offset + static_cast<std::uint64_t>(size) > ico.size() || size < 40) {
    fail("icon image lies outside the file");
  }
  if (ico[offset] == 0x89) fail("the first icon image is a PNG; it must be a bitmap");
  const std::uint32_t header = le32(ico, offset);
  const auto width = static_cast<std::int32_t>(le32(ico, offset + 4));
  const auto height2 = static_cast<std::int32_t>(le32(ico, offset + 8));
  const std::uint32_t bpp = le16(ico, offset + 14);
  if (width <= 0 || height2 <= 0 || height2 % 2 != 0 || width > 256 || (bpp != 32 && bpp != 24)) {
    fail("unsupported first icon image (want a 24- or 32-bit bitmap)");
  }
  const auto w = static_cast<std::uint32_t>(width);
  const auto h = static_cast<std::uint32_t>(height2 / 2);
  const std::size_t stride = ((w * bpp + 31) / 32) * 4;
  const std::size_t mask_stride = ((w + 31) / 32) * 4;
  const std::size_t pixels = offset + header;
  if (pixels + stride * h + mask_stride * h > offset + static_cast<std::uint64_t>(size)) {
    fail("icon bitmap is truncated");
  }
  Image image{w, h, Bytes(static_cast<std::size_t>(w) * h * 4)};
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::size_t row = pixels + stride * (h - 1 - y);  // rows are stored bottom-up
    const std::size_t mask_row = pixels + stride * h + mask_stride * (h - 1 - y);
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::size_t src = row + x * (bpp / 8);
      std::uint8_t* dst = &image.rgba[(static_cast<std::size_t>(y) * w + x) * 4];
      dst[0] = ico[src + 2];
      dst[1] = ico[src + 1];
      dst[2] = ico[src];
      const bool masked = (ico[mask_row + x / 8] >> (7 - x % 8)) & 1;
      dst[3] = bpp == 32 ? ico[src + 3] : (masked ? 0 : 255);
    }
  }
  return image;
}

void write_bytes(std::ostream& out, const Bytes& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out << (i % 16 == 0 ? "\n    " : " ") << static_cast<unsigned>(bytes[i]) << ',';
  }
  out << '\n';
}

std::string cpp_string(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string generate(const std::vector<Asset>& assets, const Layout& layout, const Image& icon) {
  std::ostringstream out;
  out << "// Generated by tools/embed_assets; do not edit.\n"
         "#include \"context/compiled_assets.h\"\n\n"
         "namespace talvion::context {\nnamespace {\n\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    out << "// " << assets[i].path << "\nconstexpr std::uint8_t PAGE_" << i << "["
        << assets[i].stored.size() << "] = {";
    write_bytes(out, assets[i].stored);
    out << "};\n\n";
  }
  out << "constexpr HashEntry<PageBytes> ENTRIES[] = {\n";
  for (std::size_t index : layout.slots) {
    out << "    {std::string_view(" << cpp_string(assets[index].path) << ", "
        << assets[index].path.size() << "), PageBytes(PAGE_" << index << ")},\n";
  }
  out << "};\n\nconstexpr Displacement DISPLACEMENTS[] = {\n";
  for (const Displacement& d : layout.displacements) {
    out << "    {" << d.d1 << "u, " << d.d2 << "u},\n";
  }
  out << "};\n\nconstexpr std::uint8_t ICON_RGBA[" << icon.rgba.size() << "] = {";
  write_bytes(out, icon.rgba);
  out << "};\n\n}  // namespace\n\n"
      << "const PerfectHashMap<PageBytes> COMPILED_PAGE_MAP{" << layout.hash_key
      << "ULL, DISPLACEMENTS, ENTRIES};\n"
      << "const std::span<const std::uint8_t> COMPILED_WINDOW_ICON_RGBA{ICON_RGBA};\n"
      << "const std::uint32_t COMPILED_WINDOW_ICON_WIDTH = " << icon.width << ";\n"
      << "const std::uint32_t COMPILED_WINDOW_ICON_HEIGHT = " << icon.height << ";\n\n"
      << "}  // namespace talvion::context\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) fail("usage: embed_assets <frontend-dir> <icon.ico> <output.cpp>");
  const std::vector<Asset> assets = read_frontend(argv[1]);
  const Layout layout = lay_out(assets);
  const Image icon = first_icon_image(read_file(argv[2]));
  const std::string text = generate(assets, layout, icon);
  const fs::path out_path = argv[3];
  const fs::path temp = out_path.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary);
    out << text;
    if (!out) fail("cannot write " + temp.string());
  }
  fs::rename(temp, out_path);
  return 0;
}
