// Signature verification: the shared minisign fixtures, signatures made by
// the real minisign tool at test time, and every failure text.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../fixtures/update/install_test_signer.h"
#include "base/base64.h"
#include "update/minisign.h"

#include "../fixtures/file_contents.h"

namespace talvion::update {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

using talvion::testing::as_bytes;
constexpr auto read_file = talvion::testing::read_file_bytes;
constexpr auto read_text = talvion::testing::read_file_text;

// The display text of the check, "ok" on success; both entry points must agree.
std::string outcome(const Bytes& data, std::string_view sig, std::string_view pub) {
  // The data is hashed once with PackageHasher, then checked through both the plain and the
  // pre-hashed overloads.
  PackageHasher hasher;
  hasher.update(data);
  const PackageHash hash = hasher.finish();
  const auto plain = verify_update_signature(data, sig, pub);
  const auto hashed = verify_update_signature(data, hash, sig, pub);
  const std::string a = plain ? "ok" : plain.error().display_text();
  const std::string b = hashed ? "ok" : hashed.error().display_text();
  // A disagreement fails the test, but the plain result is still returned, so the caller's
  // comparison checks that one.
  EXPECT_EQ(a, b) << "the pre-hashed path must give the same result";
  return a;
}

// cases.json names the payload, signature and public key files of each case and an `expect` key
// that maps to the display text; a key missing from `texts` makes `at` throw.
TEST(VerifyMinisign, SharedFixtures) {
  const fs::path dir = fs::path(TALVION_SHARED_DIR) / "testdata" / "minisign";
  if (!fs::exists(dir / "cases.json")) GTEST_SKIP() << "no minisign fixtures at " << dir;
  const auto cases = nlohmann::json::parse(read_text(dir / "cases.json"));
  const std::map<std::string, std::string> texts = {
      {"ok", "ok"},
      {"bad-signature", "The signature verification failed"},
      {"wrong-key", "The signature was created with a different key than the one provided"},
      {"bad-encoding", "Invalid encoding in minisign data"},
  };
  // An empty list would otherwise let the loop pass with nothing checked.
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    const Bytes data = read_file(dir / c.at("payload").get<std::string>());
    const std::string sig = read_text(dir / c.at("sig_b64").get<std::string>());
    const std::string pub = read_text(dir / c.at("pub_b64").get<std::string>());
    EXPECT_EQ(outcome(data, sig, pub), texts.at(c.at("expect").get<std::string>())) << c.at("name");
  }
}

// A minisign test key pair made with the real tool, and signatures made by it.
class RealMinisign : public ::testing::Test {
 protected:
  void SetUp() override {
    // `command -v` ends with a nonzero status when the tool is not on the PATH.
    if (std::system("command -v minisign >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "the minisign tool is not installed";
    }
    dir_ = fs::temp_directory_path() / ("verify-minisign-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // -G makes a key pair, -W without a password so no prompt blocks, -f overwrites old key files.
    ASSERT_EQ(run("minisign -G -W -p key.pub -s key.sec -f"), 0);
    // The whole public key file text is base64-encoded, the same form the verifier takes.
    pub_ = base::encode_base64(read_text(dir_ / "key.pub"));
  }
  void TearDown() override {
    // dir_ stays empty when SetUp skipped before setting it, so nothing is removed then.
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  int run(const std::string& command) {
    // The cd makes the relative names key.pub, key.sec and data.bin refer to dir_; output is
    // discarded and the shell status is returned.
    return std::system(("cd '" + dir_.string() + "' && " + command + " >/dev/null 2>&1").c_str());
  }
  // Signs `data` (legacy "Ed" when asked) and gives the signature text.
  std::string sign(const Bytes& data, bool legacy, const std::string& comment) {
    std::ofstream(dir_ / "data.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
    // An older signature is removed so a failed signing cannot leave the previous one to be read.
    fs::remove(dir_ / "data.bin.minisig");
    EXPECT_EQ(run(std::string("minisign -S ") + (legacy ? "-l " : "") +
                  "-s key.sec -m data.bin -t '" + comment + "'"),
              0);
    return base::encode_base64(read_text(dir_ / "data.bin.minisig"));
  }
  fs::path dir_;
  std::string pub_;
};

// Random data of 300000 bytes, signed in both modes; flipping the low bit of byte 150000 must
// break each signature.
TEST_F(RealMinisign, FreshSignaturesVerifyAndTamperingFails) {
  Bytes data(300000);
  randombytes_buf(data.data(), data.size());
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    const std::string sig = sign(data, legacy, "fresh\tdata");
    EXPECT_EQ(outcome(data, sig, pub_), "ok");
    Bytes flipped = data;
    flipped[flipped.size() / 2] ^= 0x01;
    EXPECT_EQ(outcome(flipped, sig, pub_), "The signature verification failed");
    // Empty data must sign and verify too.
    EXPECT_EQ(outcome(Bytes{}, sign(Bytes{}, legacy, "empty"), pub_), "ok");
  }
}

using TestKey = testing::TestSigner;

std::string crlf_text(const std::string& text) {
  std::string out;
  // Every line feed becomes a carriage return plus line feed, e.g. "a\nb\n" gives "a\r\nb\r\n".
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}
std::string crlf(const std::string& text) { return base::encode_base64(crlf_text(text)); }
// The text without its last line (its final line feed stays with the line before).
std::string drop_last_line(const std::string& text) {
  // Searching from size-2 skips the final line feed, e.g. "a\nb\nc\n" finds index 3 and keeps
  // "a\nb\n"; with no earlier line feed npos+1 wraps to 0 and the result is empty.
  return text.substr(0, text.rfind('\n', text.size() - 2) + 1);
}

TEST(VerifyMinisign, FailureTexts) {
  const TestKey key;
  TestKey other;
  // A matching id gets past the key id check, so only the signature arithmetic can refuse it.
  other.key_id = key.key_id;  // same id, other key: the arithmetic must fail
  TestKey stranger;
  stranger.key_id = "\x09\x09\x09\x09\x09\x09\x09\x09";
  const Bytes data = as_bytes("package bytes");
  const std::string pub = base::encode_base64(key.public_file());
  const std::string sig = base::encode_base64(key.signature_file(data));
  // The bytes 0xff 0xfe are not valid UTF-8, so decoding fails after the base64 step.
  const std::string not_utf8 = base::encode_base64(std::string("\xff\xfe"));
  // A well-formed file shape whose second line decodes to 73 bytes, a length the verifier refuses.
  const std::string bad_sig_line =
      base::encode_base64("c\n" + base::encode_base64(std::string(73, 'E')) +
                          "\ntrusted comment: x\n" + base::encode_base64(std::string(64, 'x')));

  struct Case {
    const char* name;
    std::string sig;
    std::string pub;
    std::string expected;
  };
  // Base64 errors name the byte and offset: '*' is 42 at offset 4; "QUJDA" is 5 symbols long; in
  // "QR==" the R (82) sets bits past the one decoded byte.
  const std::vector<Case> cases = {
      {"good prehashed", sig, pub, "ok"},
      {"good legacy", base::encode_base64(key.signature_file(data, "Ed")), pub, "ok"},
      {"CRLF lines", crlf(key.signature_file(data)),
       base::encode_base64(crlf_text(key.public_file())), "ok"},
      {"public key symbol", sig, pub.substr(0, 4) + "*" + pub.substr(5),
       "Invalid symbol 42, offset 4."},
      {"public key length", sig, "QUJDA", "Invalid input length: 5"},
      {"signature last symbol", "QR==", pub, "Invalid last symbol 82, offset 1."},
      {"signature padding", sig, "QUI", "Invalid padding"},
      {"public key not UTF-8", sig, not_utf8,
       "The signature " + not_utf8 +
           " could not be decoded, please check if it is a valid base64 string. The signature "
           "must be the contents of the `.sig` file generated by the talvion-bundler, as a "
           "string."},
      {"public key one line", sig, base::encode_base64(std::string("comment only")),
       "Invalid encoding in minisign data"},
      {"public key line short", sig,
       base::encode_base64("c\n" + base::encode_base64(std::string(41, 'E'))),
       "Invalid encoding in minisign data"},
      {"public key algorithm", sig, base::encode_base64(key.public_file("Ex")),
       "This signature algorithm is not supported by this implementation"},
      {"signature three lines", base::encode_base64(drop_last_line(key.signature_file(data))), pub,
       "Invalid encoding in minisign data"},
      {"signature line short", bad_sig_line, pub, "Invalid encoding in minisign data"},
      {"signature without prefix",
       base::encode_base64(key.signature_file(data, "ED", "trusted comment:x")), pub,
       "Invalid encoding in minisign data"},
      {"signature algorithm", base::encode_base64(key.signature_file(data, "EX")), pub,
       "This signature algorithm is not supported by this implementation"},
      {"other key id", base::encode_base64(stranger.signature_file(data)), pub,
       "The signature was created with a different key than the one provided"},
      {"other key, same id", base::encode_base64(other.signature_file(data)), pub,
       "The signature verification failed"},
      {"empty trusted comment",
       base::encode_base64(key.signature_file(data, "ED", "trusted comment: ")), pub, "ok"},
  };
  // Each case goes through both entry points via `outcome`.
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(data, c.sig, c.pub), c.expected) << c.name;
  }
}

TEST(VerifyMinisign, KeyIdIsComparedBeforeTheSignatureBytes) {
  // A signature by another key whose signature bytes are all zero: the key
  // id decides, so the text names the key and not the arithmetic.
  const TestKey key;
  // The algorithm, an 8-byte key id different from `key`'s, then the 64 signature bytes.
  const std::string raw =
      "ED" + std::string("\x09\x09\x09\x09\x09\x09\x09\x09") + std::string(64, '\0');
  // Untrusted comment, signature line, trusted comment, and global signature line.
  const std::string sig =
      base::encode_base64("c\n" + base::encode_base64(raw) + "\ntrusted comment: \n" +
                          base::encode_base64(std::string(64, '\0')));
  EXPECT_EQ(outcome(as_bytes("x"), sig, base::encode_base64(key.public_file())),
            "The signature was created with a different key than the one provided");
}

TEST(VerifyMinisign, DecodeMinisignText) {
  // "aGk=" decodes to "hi"; without its '=' the padding is refused, and the space (32) at offset 2
  // is not a base64 symbol.
  EXPECT_EQ(decode_minisign_text("aGk=").value(), "hi");
  EXPECT_EQ(decode_minisign_text("aGk").error().display_text(), "Invalid padding");
  EXPECT_EQ(decode_minisign_text("aG k=").error().display_text(), "Invalid symbol 32, offset 2.");
}

}  // namespace
}  // namespace talvion::update
