// Verification of a 256 MiB update package with an "ED" signature: the
// check as the download runs it (BLAKE2b-512 fed while the chunks are
// appended, then the two Ed25519 verifications), the check over a buffer
// in one call, and the part left after the download. Peak memory is
// reported as the counter peak_rss_mib.
//
// With TALVION_VERIFY_FILE, TALVION_VERIFY_SIG and TALVION_VERIFY_PUB set
// (a package, its .minisig and the public-key file, as minisign writes
// them), the benchmarks check that package instead; the file is read in
// 64 KiB chunks, as a download arrives. bench/update_verify_compare.py uses
// this to run the same check beside `minisign -V`.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "../tests/fixtures/update/install_test_signer.h"
#include "base/base64.h"
#include "update/minisign.h"
#include "update/update_download.h"

namespace {

using talvion::update::PackageHash;
using talvion::update::PackageHasher;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t PACKAGE_BYTES = 256u << 20;
constexpr std::size_t CHUNK_BYTES = 64u << 10;

std::string read_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The package's source: a file named by the environment, else generated.
struct Package {
  const char* file = std::getenv("TALVION_VERIFY_FILE");
  std::size_t size = 0;
  Bytes generated;
  std::string signature;
  std::string public_key;

  Package() {
    if (file != nullptr) {
      signature = talvion::base::encode_base64(read_text(std::getenv("TALVION_VERIFY_SIG")));
      public_key = talvion::base::encode_base64(read_text(std::getenv("TALVION_VERIFY_PUB")));
      std::ifstream in(file, std::ios::binary | std::ios::ate);
      size = static_cast<std::size_t>(in.tellg());
      return;
    }
    size = PACKAGE_BYTES;
    generated.resize(size);
    std::uint64_t x = 0x9E3779B97F4A7C15u;
    for (std::size_t i = 0; i < size; i += 8) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      std::memcpy(&generated[i], &x, 8);
    }
    const talvion::testing::TestSigner signer;
    signature = signer.signature_text(generated);
    public_key = signer.public_text();
  }

  // Hands the package over in chunks, as the HTTP client would.
  template <class F>
  void each_chunk(F&& f) const {
    if (file == nullptr) {
      for (std::size_t at = 0; at < size; at += CHUNK_BYTES) {
        f(std::span(generated).subspan(at, std::min(CHUNK_BYTES, size - at)));
      }
      return;
    }
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> chunk(CHUNK_BYTES);
    while (in.read(reinterpret_cast<char*>(chunk.data()), CHUNK_BYTES) || in.gcount() > 0) {
      f(std::span(chunk).first(static_cast<std::size_t>(in.gcount())));
    }
  }
};

const Package& package() {
  static const Package p;
  return p;
}

void report(benchmark::State& state) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * package().size));
}

// What the download does: every chunk into the package receiver (room made
// from the Content-Length, hashed on the way), then the two signature checks.
void BM_DownloadAndVerify(benchmark::State& state) {
  const Package& p = package();
  for (auto _ : state) {
    talvion::update::PackageReceiver receiver(p.size);
    p.each_chunk([&](std::span<const std::uint8_t> chunk) { receiver.append(chunk); });
    const PackageHash hash = receiver.finish_hash();
    const Bytes buffer = receiver.take_bytes();
    if (!talvion::update::verify_update_signature(buffer, hash, p.signature, p.public_key)) {
      state.SkipWithError("verification failed");
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  report(state);
}

// The plain entry point over a buffer already in memory (one hashing pass).
void BM_VerifyBuffer(benchmark::State& state) {
  const Package& p = package();
  Bytes buffer;
  buffer.reserve(p.size);
  p.each_chunk([&](auto chunk) { buffer.insert(buffer.end(), chunk.begin(), chunk.end()); });
  for (auto _ : state) {
    if (!talvion::update::verify_update_signature(buffer, p.signature, p.public_key)) {
      state.SkipWithError("verification failed");
    }
  }
  report(state);
}

// What is left once the download has ended: the two Ed25519 checks.
void BM_CheckAfterDownload(benchmark::State& state) {
  const Package& p = package();
  Bytes buffer;
  buffer.reserve(p.size);
  PackageHasher hasher;
  p.each_chunk([&](auto chunk) {
    buffer.insert(buffer.end(), chunk.begin(), chunk.end());
    hasher.update(chunk);
  });
  const PackageHash hash = hasher.finish();
  for (auto _ : state) {
    if (!talvion::update::verify_update_signature(buffer, hash, p.signature, p.public_key)) {
      state.SkipWithError("verification failed");
    }
  }
  report(state);
}

}  // namespace

int main(int argc, char** argv) {
  // In file mode one pass is one check of that file, as `minisign -V` makes.
  auto* download = benchmark::RegisterBenchmark("BM_DownloadAndVerify", BM_DownloadAndVerify)
                       ->Unit(benchmark::kMillisecond);
  if (std::getenv("TALVION_VERIFY_FILE") != nullptr) {
    download->Iterations(1);
  } else {
    download->MinTime(2.0);
  }
  benchmark::RegisterBenchmark("BM_VerifyBuffer", BM_VerifyBuffer)
      ->Unit(benchmark::kMillisecond)
      ->MinTime(2.0);
  benchmark::RegisterBenchmark("BM_CheckAfterDownload", BM_CheckAfterDownload)
      ->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
