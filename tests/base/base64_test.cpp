#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvion::base {
namespace {

std::string as_text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(Base64, Rfc4648VectorsBothWays) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(encode_base64(plain), encoded);
    auto decoded = decode_base64_strict(encoded);
    ASSERT_TRUE(decoded.has_value()) << encoded << ": " << decoded.error();
    EXPECT_EQ(as_text(*decoded), plain);
  }
}

TEST(Base64, EveryByteValueAndLengthRoundTrips) {
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < 300; ++i) {
    auto decoded = decode_base64_strict(encode_base64(bytes));
    ASSERT_TRUE(decoded.has_value());
    ASSERT_EQ(*decoded, bytes);
    bytes.push_back(static_cast<std::uint8_t>(i * 7 + 3));
  }
}

TEST(Base64, StrictFailuresNameTheFault) {
  const std::pair<std::string, std::string> cases[] = {
      // Bytes outside the alphabet, white space and line ends included.
      {"Zm 9v", "Invalid symbol 32, offset 2."},
      {"Zm9v\n", "Invalid symbol 10, offset 4."},
      {"Zm9v\r\n", "Invalid symbol 13, offset 4."},
      {"Zm9v-_==", "Invalid symbol 45, offset 4."},  // the URL-safe alphabet is not this one
      {"Zm\xc3\xa9", "Invalid symbol 195, offset 2."},
      // A stray byte after the last whole group is named before earlier faults.
      {"!Zm9\n", "Invalid symbol 10, offset 4."},
      {"!Zm9v", "Invalid symbol 33, offset 0."},
      // "=" anywhere but the end of the last group counts as a bad symbol.
      {"=", "Invalid symbol 61, offset 0."},
      {"Z===", "Invalid symbol 61, offset 1."},
      {"Zg=a", "Invalid symbol 61, offset 2."},
      {"Zg==Zg==", "Invalid symbol 61, offset 2."},
      {"Zg===", "Invalid symbol 61, offset 2."},
      {"Zm9v=", "Invalid symbol 61, offset 4."},
      // One symbol alone cannot make a byte.
      {"Z", "Invalid input length: 1"},
      {"Zm9vY", "Invalid input length: 5"},
      // Padding missing or short.
      {"Zg", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zm8", "Invalid padding"},
      {"Zm9vYg", "Invalid padding"},
      // Non-zero unused bits in the last symbol.
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Zm9vYm9=", "Invalid last symbol 57, offset 6."},
  };
  for (const auto& [text, message] : cases) {
    auto decoded = decode_base64_strict(text);
    ASSERT_FALSE(decoded.has_value()) << testing::PrintToString(text);
    EXPECT_EQ(decoded.error(), message) << testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace talvion::base
