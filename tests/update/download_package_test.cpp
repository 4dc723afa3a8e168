// The package download against the loopback HTTPS server: status texts,
// Content-Length and chunked bodies, the request's headers, verification of
// what arrived, and the whole road to the (recorded) installer start.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "../fixtures/update/install_test_signer.h"
#include "../fixtures/update/test_server.h"
#include "platform/installer_launcher.h"
#include "support/scoped_env.h"
#include "update/update_download.h"
#include "update/update_install.h"

namespace talvion::update {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using nlohmann::json;

// The pattern i*7 + i/251 is taken modulo 256 by the cast; for example, i = 300 gives 2101, kept
// as 53. The first two bytes are forced to 'M','Z', which detect_installer_kind classifies as
// NsisExecutable. That is why the end-to-end test finds an "-installer.exe" file.
Bytes package_bytes(std::size_t size) {
  Bytes data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  if (size >= 2) data[0] = 'M', data[1] = 'Z';
  return data;
}

std::string base64(const Bytes& data) { return base::encode_base64(data); }

// One server serves the whole suite. Each test installs its own routes with set_routes, replacing
// the previous test's.
class DownloadPackage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One folder per process: ctest runs the cases as parallel processes.
    server_ = std::make_unique<testing::UpdateTestServer>(
        fs::path(TALVION_BINARY_DIR) / ("download-package-test-" + std::to_string(::getpid())));
    ASSERT_TRUE(server_->running());
    testing::trust_loopback_server(*server_);
  }
  // The folder path is read before reset, because the server object that knows it is destroyed
  // first. Only then is the folder removed.
  static void TearDownTestSuite() {
    const fs::path folder = server_->folder();
    server_.reset();
    fs::remove_all(folder);
  }

  // The signature covers signed_data, which a case may choose to differ from what the route
  // serves; that is how verification failures are produced. The public key comes from the same
  // signer, so matching data verifies.
  UpdateOffer offer_for(const std::string& path, const Bytes& signed_data) const {
    UpdateOffer offer;
    offer.app_name = "Talvion";
    offer.version = "0.2.0";
    offer.download_url = server_->base_url() + path;
    offer.signature = signer_.signature_text(signed_data);
    offer.config.pubkey = signer_.public_text();
    offer.program_args = {"/opt/talvion/talvion"};
    return offer;
  }

  // chunks and totals hold one entry per progress call. finished counts calls of the finish
  // callback, so a double call shows as 2.
  struct Outcome {
    std::string result;  // "ok" or the display text
    Bytes data;
    std::vector<std::size_t> chunks;
    std::vector<std::optional<std::uint64_t>> totals;
    int finished = 0;
  };
  static Outcome download(const UpdateOffer& offer) {
    Outcome out;
    auto got = download_update_package(
        offer,
        [&](std::size_t size, std::optional<std::uint64_t> total) {
          out.chunks.push_back(size);
          out.totals.push_back(total);
        },
        [&] { ++out.finished; });
    // On success the result is "ok"; otherwise it is the error's display text, which the cases
    // compare verbatim.
    out.result = got ? "ok" : got.error().display_text();
    if (got) out.data = std::move(*got);
    return out;
  }

  static inline std::unique_ptr<testing::UpdateTestServer> server_;
  testing::TestSigner signer_;
};

TEST_F(DownloadPackage, BodiesAndStatuses) {
  const Bytes pkg = package_bytes(300 * 1024);
  const Bytes other = package_bytes(1000);
  struct Case {
    const char* path;
    json route;
    Bytes signed_data;
    std::string result;
    Bytes data;
    std::optional<std::uint64_t> total;
    bool finished;
  };
  // total is what every progress call reports. It is the parsed Content-Length, nullopt for
  // chunked or unparsable lengths, and also nullopt for 204. /tampered still reports 1000 and
  // finishes once before verification fails, so the finish callback comes before the signature
  // check. Cases that break mid-transfer (/cut, the length past the bound, the endless head and
  // trailers, HTTP errors) never call finish.
  const std::vector<Case> cases = {
      {"/length",
       {{"body_base64", base64(pkg)}, {"chunk", 65536}},
       pkg,
       "ok",
       pkg,
       pkg.size(),
       true},
      {"/chunked",
       {{"body_base64", base64(pkg)}, {"chunk", 40000}, {"encoding", "chunked"}},
       pkg,
       "ok",
       pkg,
       std::nullopt,
       true},
      {"/plus-length",
       {{"body_base64", base64(other)}, {"content_length", "+1000"}},
       other,
       "ok",
       other,
       1000,
       true},
      // A Content-Length that is not a number counts as absent: the body
      // runs to the connection's end.
      {"/bad-length",
       {{"body_base64", base64(other)}, {"content_length", "1000 bytes"}},
       other,
       "ok",
       other,
       std::nullopt,
       true},
      {"/letters-length",
       {{"body_base64", base64(other)}, {"content_length", "abc"}},
       other,
       "ok",
       other,
       std::nullopt,
       true},
      {"/negative-length",
       {{"body_base64", base64(other)}, {"content_length", "-1"}},
       other,
       "ok",
       other,
       std::nullopt,
       true},
      {"/hex-length",
       {{"body_base64", base64(other)}, {"content_length", "0x10"}},
       other,
       "ok",
       other,
       std::nullopt,
       true},
      // Never more than the announced length is read.
      {"/short-length",
       {{"body_base64", base64(other)}, {"content_length", "600"}},
       Bytes(other.begin(), other.begin() + 600),
       "ok",
       Bytes(other.begin(), other.begin() + 600),
       600,
       true},
      {"/length-past-the-bound",
       {{"body_base64", base64(other)}, {"content_length", "2147483649"}},
       other,
       "error decoding response body",
       {},
       std::nullopt,
       false},
      {"/empty", {{"body", ""}}, {}, "ok", {}, 0, true},
      {"/no-content", {{"status", 204}}, {}, "ok", {}, std::nullopt, true},
      {"/no-content-signed-other",
       {{"status", 204}},
       other,
       "The signature verification failed",
       {},
       std::nullopt,
       true},
      {"/tampered",
       {{"body_base64", base64(other)}},
       pkg,
       "The signature verification failed",
       {},
       1000,
       true},
      {"/cut",
       {{"body_base64", base64(pkg)}, {"truncate_body", true}},
       pkg,
       "error decoding response body",
       {},
       pkg.size(),
       false},
      // Past the bounds of what a response carries besides its body, the
      // transfer stops as a transport failure.
      {"/endless-trailers",
       {{"body_base64", base64(other)},
        {"encoding", "chunked"},
        {"endless_trailer", "X-Trailer: t"}},
       other,
       "error sending request for url (" + server_->base_url() + "/endless-trailers)",
       {},
       std::nullopt,
       false},
      {"/endless-head",
       {{"endless_head", "X-Fill: " + std::string(100, 'h')}},
       other,
       "error sending request for url (" + server_->base_url() + "/endless-head)",
       {},
       std::nullopt,
       false},
      {"/missing",
       {{"status", 404}},
       pkg,
       "`Download request failed with status: 404 Not Found`",
       {},
       std::nullopt,
       false},
      {"/odd",
       {{"status", 599}},
       pkg,
       "`Download request failed with status: 599 <unknown status code>`",
       {},
       std::nullopt,
       false},
  };
  // All routes are installed once up front, then each case downloads its own path.
  json routes = json::object();
  for (const auto& c : cases) routes[c.path] = c.route;
  server_->set_routes(routes);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Outcome out = download(offer_for(c.path, c.signed_data));
    EXPECT_EQ(out.result, c.result);
    EXPECT_EQ(out.data, c.data);
    EXPECT_EQ(out.finished, c.finished ? 1 : 0);
    std::size_t sum = 0;
    // Every progress call of a case carries the same total; in /length each 65536-byte chunk
    // reports the full package size.
    for (std::size_t i = 0; i < out.chunks.size(); ++i) {
      sum += out.chunks[i];
      EXPECT_EQ(out.totals[i], c.total);
    }
    // Only successful downloads must have chunk sizes that sum to the returned data. Failed ones
    // may have reported chunks and then dropped the bytes.
    if (c.result == "ok") {
      EXPECT_EQ(sum, out.data.size()) << "every chunk is reported";
    }
  }
}

// Without offer headers, Accept is application/octet-stream. A caller's lowercase "accept"
// replaces it rather than adding a second value. User-Agent is UPDATE_USER_AGENT in both cases.
TEST_F(DownloadPackage, RequestHeaders) {
  const Bytes pkg = package_bytes(10);
  server_->set_routes({{"/pkg", {{"body_base64", base64(pkg)}}}});
  struct Case {
    HttpHeaders headers;
    std::vector<std::string> accept;
  };
  const std::vector<Case> cases = {
      {{}, {"application/octet-stream"}},
      {{{"accept", "application/x-msdownload"}, {"X-Extra", "1"}}, {"application/x-msdownload"}},
  };
  for (const auto& c : cases) {
    server_->clear_log();
    UpdateOffer offer = offer_for("/pkg", pkg);
    offer.headers = c.headers;
    ASSERT_EQ(download(offer).result, "ok");
    const auto requests = server_->requests();
    ASSERT_EQ(requests.size(), 1u);
    std::vector<std::string> accept;
    std::string agent;
    for (const auto& header : requests[0]["headers"]) {
      std::string name = header[0];
      // Names are lowercased before matching, so the spelling the client sends does not matter.
      for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (name == "accept") accept.push_back(header[1]);
      if (name == "user-agent") agent = header[1];
    }
    EXPECT_EQ(accept, c.accept);
    EXPECT_EQ(agent, std::string(UPDATE_USER_AGENT));
  }
}

TEST_F(DownloadPackage, TransportAndAddressFailures) {
  const std::string down =
      "https://127.0.0.1:" + std::to_string(testing::unused_loopback_port()) + "/pkg";
  UpdateOffer offer = offer_for("/pkg", {});
  offer.download_url = down;
  EXPECT_EQ(download(offer).result, "error sending request for url (" + down + ")");
  // A non-http scheme fails as a builder error naming the URL, unlike the refused port above,
  // which fails while sending.
  offer.download_url = "mailto:updates@example.org";
  EXPECT_EQ(download(offer).result, "builder error for url (mailto:updates@example.org)");
}

// An https package address follows only https redirects unless the
// configuration allows insecure transport; a refused target is reported
// with the address that answered with it.
TEST_F(DownloadPackage, Redirects) {
  const Bytes pkg = package_bytes(100);
  const auto redirect = [](const std::string& to) {
    return json{{"status", 302}, {"headers", {{"Location", to}}}};
  };
  server_->set_routes({{"/pkg", {{"body_base64", base64(pkg)}}},
                       {"/to-https", redirect(server_->base_url() + "/pkg")},
                       {"/to-http", redirect(server_->plain_base_url() + "/pkg")},
                       {"/to-file", redirect("file:///etc/passwd")},
                       {"/to-ftp", redirect("ftp://localhost/pkg")}});
  // The refusal names the redirecting address on this server, not the Location target.
  const std::string refused = "error following redirect for url (" + server_->base_url();
  const std::vector<std::tuple<const char*, bool, std::string>> cases = {
      {"/to-https", false, "ok"},
      {"/to-http", false, refused + "/to-http)"},
      {"/to-http", true, "ok"},
      {"/to-file", false, refused + "/to-file)"},
      {"/to-file", true, refused + "/to-file)"},
      {"/to-ftp", false, refused + "/to-ftp)"},
  };
  // A file: target is refused even when insecure transport is allowed; an http target is refused
  // only when it is not allowed.
  for (const auto& [path, insecure, result] : cases) {
    SCOPED_TRACE(std::string(path) + (insecure ? " (insecure transport allowed)" : ""));
    server_->clear_log();
    UpdateOffer offer = offer_for(path, pkg);
    offer.config.dangerous_insecure_transport_protocol = insecure;
    const Outcome out = download(offer);
    EXPECT_EQ(out.result, result);
    // Success takes two requests, the redirect and /pkg. A refused target takes one, because the
    // target is never fetched.
    EXPECT_EQ(server_->requests().size(), result == "ok" ? 2u : 1u);
  }
}

TEST(PackageReceiver, StopsPastItsLimit) {
  // Limit 10: the first 6 bytes fit; the next 6 would make 12 and are refused. After that the
  // receiver stays failed, takes nothing more, and its bytes are discarded.
  PackageReceiver receiver(std::nullopt, 10);
  const Bytes six(6, 'x');
  EXPECT_TRUE(receiver.append(six));
  EXPECT_FALSE(receiver.append(six));
  EXPECT_TRUE(receiver.failed());
  EXPECT_FALSE(receiver.append(Bytes(1, 'x'))) << "nothing is taken after the stop";
  EXPECT_TRUE(receiver.take_bytes().empty());
}

// The buffer never holds room past its limit, so near the limit no second
// copy of the package exists: without an enforced length the room is the
// limit from the start, with one it is that length and grows no further
// than the limit.
TEST(PackageReceiver, RoomNeverPassesTheLimit) {
  // LIMIT is 1 MiB.
  constexpr std::uint64_t LIMIT = 1 << 20;
  struct Case {
    const char* name;
    std::optional<std::uint64_t> body_length;
    std::size_t first_room;
  };
  const Case cases[] = {
      {"no enforced length", std::nullopt, LIMIT},
      {"enforced length", 1000, 1000},
      {"enforced length past the limit", LIMIT + 1, LIMIT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackageReceiver receiver(c.body_length, LIMIT);
    EXPECT_EQ(receiver.capacity(), c.first_room);
    std::size_t kept = 0;
    // 4099 does not divide LIMIT: 255 appends keep 1045245 bytes, since a 256th would reach
    // 1049344. The final append of LIMIT - kept + 1 = 3332 bytes is the first to pass the limit by
    // exactly one.
    for (std::size_t size = 4099; kept + size <= LIMIT; kept += size) {
      ASSERT_TRUE(receiver.append(Bytes(size, 'p')));
      EXPECT_LE(receiver.capacity(), LIMIT);
    }
    EXPECT_FALSE(receiver.append(Bytes(LIMIT - kept + 1, 'p')));
    // Capacity 0 shows the buffer is released after a refusal, not merely emptied.
    EXPECT_EQ(receiver.take_bytes().capacity(), 0u) << "a refused package is dropped";
  }
}

// Only plain decimal digits with an optional leading "+" count, and the value must fit in 64 bits:
// 2^64-1 parses, one more does not. Signs other than "+", surrounding whitespace, exponents and
// non-ASCII bytes all give nullopt.
TEST(ContentLength, OnlyStrictValuesCount) {
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"0", 0},
      {"1234", 1234},
      {"+12", 12},
      {"18446744073709551615", 18446744073709551615u},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {" 12", std::nullopt},
      {"12\t", std::nullopt},
      {"1e3", std::nullopt},
      {"12\x80", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_content_length(text), want) << text;
}

// The whole road in a child process: download, verification, installer
// file, recorded start, status 0. A failed verification leaves no folder.
TEST_F(DownloadPackage, FetchAndInstallEndToEnd) {
  // TMPDIR points at this cleared folder, so anything the install path writes lands here and can
  // be counted.
  const fs::path temp = server_->folder() / "temp";
  fs::remove_all(temp);
  fs::create_directories(temp);
  const fs::path record = server_->folder() / "record.txt";
  fs::remove(record);
  const Bytes pkg = package_bytes(100 * 1024);
  server_->set_routes({{"/pkg", {{"body_base64", base64(pkg)}, {"chunk", 8192}}}});
  const testing::ScopedEnv tmpdir("TMPDIR", temp.string());

  // The signature covers 5 other bytes, so verification fails, and the folder check below shows
  // nothing was written before it.
  EXPECT_EQ(
      fetch_and_install_update(offer_for("/pkg", package_bytes(5)), {}, {}).error().display_text(),
      "The signature verification failed");
  EXPECT_TRUE(fs::is_empty(temp)) << "nothing reaches the disk before the check";

  const UpdateOffer offer = offer_for("/pkg", pkg);
  // The child runs as an EXPECT_EXIT death test, so the recording launcher and hook exist only in
  // that process. Reaching _Exit(3) would mean fetch_and_install_update returned; expecting status
  // 0 requires the success path to end the process itself.
  const auto child = [&] {
    UpdateOffer with_hook = offer;
    with_hook.pre_exit_hook = [&] { std::ofstream(record, std::ios::app) << "hook\n"; };
    platform::set_installer_launcher(
        [&](const fs::path& program,
            const std::vector<std::string>& args) -> std::expected<void, std::string> {
          std::ofstream out(record, std::ios::app);
          out << program.string();
          for (const auto& a : args) out << " " << a;
          out << "\n";
          return {};
        });
    (void)fetch_and_install_update(with_hook, {}, {});
    std::_Exit(3);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");

  // Exactly one folder is created per install, holding the package under
  // "<app>-<version>-installer.exe", byte-for-byte as served.
  std::vector<fs::path> folders(fs::directory_iterator(temp), {});
  ASSERT_EQ(folders.size(), 1u);
  const fs::path file = folders[0] / "Talvion-0.2.0-installer.exe";
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), pkg);
  std::ifstream log(record);
  const std::string text((std::istreambuf_iterator<char>(log)), {});
  // "hook" comes first, so the pre-exit hook runs before the launcher is called. offer_for sets no
  // install mode, yet the parameters match the passive NSIS line. The only program argument is the
  // program itself, so nothing follows /ARGS.
  EXPECT_EQ(text, "hook\n" + file.string() + " /P /R /UPDATE /ARGS\n");
  fs::remove_all(temp);
}

}  // namespace
}  // namespace talvion::update
