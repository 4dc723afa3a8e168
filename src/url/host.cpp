// The host parser: domains through IDNA (UTS #46), IPv4 in its number forms,
// IPv6, and opaque hosts of non-special URLs. Each parser carries the anchor
// of its section in the URL Standard and the numbers of the steps it
// implements; validation errors are not reported, so the steps that only
// report one have no code.
#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/char_types.h"
#include "url/url_record.h"

namespace talvion::url {
namespace {

// https://url.spec.whatwg.org/#forbidden-host-code-point
constexpr bool forbidden_host_byte(unsigned char c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// The forbidden host and forbidden domain code points (of ASCII; every byte
// of a domain is ASCII by the time it is checked), as tables.
// https://url.spec.whatwg.org/#forbidden-domain-code-point
constexpr ByteTable FORBIDDEN_HOST = make_byte_table(forbidden_host_byte);
constexpr ByteTable FORBIDDEN_DOMAIN = make_byte_table(
    [](unsigned char c) { return forbidden_host_byte(c) || c < 0x20 || c == '%' || c == 0x7F; });

bool is_forbidden_host(unsigned char c) { return FORBIDDEN_HOST.contains[c]; }
bool is_forbidden_domain(unsigned char c) { return FORBIDDEN_DOMAIN.contains[c]; }

// https://url.spec.whatwg.org/#ipv4-number-parser
// An IPv4 number in decimal, octal ("0" prefix) or hexadecimal ("0x" prefix).
// Values above 2^32 are clamped: they fail the range checks either way.
// Whether the number was non-decimal only matters to validation errors.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  // 1.
  if (input.empty()) return std::nullopt;
  // 3-5.
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // 6-8. A bare "0x" leaves nothing to read and is 0.
  std::uint64_t value = 0;
  for (char c : input) {
    int d = base::hex_digit_value(c);
    if (d < 0 || d >= radix) return std::nullopt;
    value = value * radix + d;
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;
  }
  return value;
}

// Strictly splits on "." (empty parts kept).
std::vector<std::string_view> split_dots(std::string_view input) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = input.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(input.substr(start));
      return parts;
    }
    parts.push_back(input.substr(start, dot - start));
    start = dot + 1;
  }
}

// https://url.spec.whatwg.org/#ends-in-a-number-checker
bool ends_in_a_number(std::string_view input) {
  // 1-3. The last label, or the one before a single trailing dot (the parts
  // are not split out: only the last one is looked at).
  if (input.empty()) return false;
  if (input.back() == '.') input.remove_suffix(1);
  std::size_t dot = input.rfind('.');
  std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  // 4.
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && base::is_ascii_digit(c);
    if (digits) return true;
  }
  // 5-6.
  return parse_ipv4_number(last).has_value();
}

// https://url.spec.whatwg.org/#concept-ipv4-parser
std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  // 1-2.
  std::vector<std::string_view> parts = split_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  // 3.
  if (parts.size() > 4) return std::nullopt;
  // 4-5.
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    std::optional<std::uint64_t> n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  // 7. (Step 6 only reports.)
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // 8. The last number fills the bytes the others leave: 256^(5 - count).
  if (numbers.back() >= (1ull << (8 * (5 - numbers.size())))) return std::nullopt;
  // 9-13.
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

// https://url.spec.whatwg.org/#concept-ipv4-serializer
std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((address >> (8 * i)) & 0xFF);
    if (i > 0) out += '.';
  }
  return out;
}

// https://url.spec.whatwg.org/#concept-ipv6-parser
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  // 1-4. `compress` -1 is null; at(p) -1 is the EOF code point.
  std::array<std::uint16_t, 8> address{};
  int piece_index = 0;
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
  };
  // 5. A leading "::".
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece_index;
    compress = piece_index;
  }
  // 6.
  while (at(p) != -1) {
    // 6.1
    if (piece_index == 8) return std::nullopt;
    // 6.2. A "::" further on.
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    // 6.3-6.4. Up to four hex digits.
    int value = 0;
    int length = 0;
    while (length < 4 && at(p) != -1 && base::hex_digit_value(static_cast<char>(at(p))) >= 0) {
      value = value * 16 + base::hex_digit_value(static_cast<char>(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // 6.5. A "." shows that the digits just read begin an IPv4 address in
      // the last two pieces: step back to its first digit and read it again
      // as decimal numbers.
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        // 6.5.5.1. `ipv4_piece` -1 is null.
        int ipv4_piece = -1;
        // 6.5.5.2
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        // 6.5.5.3
        if (at(p) == -1 || !base::is_ascii_digit(static_cast<char>(at(p)))) return std::nullopt;
        // 6.5.5.4. A number with a leading zero fails.
        while (at(p) != -1 && base::is_ascii_digit(static_cast<char>(at(p)))) {
          int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // 6.5.5.5-6.5.5.7. Two numbers make one piece.
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      // 6.5.6-6.5.7
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      // 6.6. A ":" must be followed by another piece.
      ++p;
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      // 6.7
      return std::nullopt;
    }
    // 6.8-6.9
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
    // 7. The pieces after the "::" move to the end; zeros fill the gap.
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    // 8.
    return std::nullopt;
  }
  // 9.
  return address;
}

// https://url.spec.whatwg.org/#concept-ipv6-serializer, with the host
// serializer's brackets (https://url.spec.whatwg.org/#concept-host-serializer).
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // 2-3. The first longest run of two or more zero pieces is written "::".
  int compress = -1;
  int best = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  std::string out = "[";
  // 4-5. The zero pieces after `compress` are skipped; "::" is "::" at the
  // start and ":" after a piece, whose own ":" makes up the other half.
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    // 5.4. The shortest lowercase hexadecimal form.
    std::uint16_t v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      int d = (v >> shift) & 0xF;
      if (d != 0 || started || shift == 0) {
        out += base::LOWER_HEX_DIGITS[d];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

// https://url.spec.whatwg.org/#concept-domain-to-ascii, not strict (beStrict
// false). The forbidden domain code point check of step 3 is the caller's.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::string result;
  // 1. An ASCII domain is only lowercased: IDNA neither maps nor checks it
  // (so "xn--" labels are kept as they are, not decoded to check them).
  if (is_ascii(domain)) {
    result.assign(domain);
    for (char& c : result) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
    }
  } else {
    // 1. UTS #46 ToASCII with CheckHyphens false, CheckBidi true, CheckJoiners
    // true, UseSTD3ASCIIRules false, nontransitional, VerifyDnsLength false.
    // The converter is immutable and thread-safe: it is opened once and kept.
    static UIDNA* const idna = [] {
      UErrorCode open_status = U_ZERO_ERROR;
      UIDNA* opened =
          uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                              UIDNA_NONTRANSITIONAL_TO_UNICODE,
                          &open_status);
      return U_FAILURE(open_status) ? nullptr : opened;
    }();
    if (idna == nullptr || domain.size() > 0x7FFFFFFF) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    // Most names map to about their own length; a longer result is asked for again.
    result.resize(domain.size() + 64);
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                               result.data(), static_cast<int32_t>(result.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      status = U_ZERO_ERROR;
      info = UIDNA_INFO_INITIALIZER;
      result.resize(static_cast<std::size_t>(length));
      length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                      result.data(), static_cast<int32_t>(result.size()), &info,
                                      &status);
    }
    // 2. ICU reports every check it makes: those of hyphen placement, empty
    // labels and DNS lengths belong to strict parsing and are ignored.
    if (U_FAILURE(status)) return std::nullopt;
    constexpr uint32_t IGNORED = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                 UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_EMPTY_LABEL |
                                 UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
    if ((info.errors & ~IGNORED) != 0) return std::nullopt;
    result.resize(static_cast<std::size_t>(length));
  }
  // 3.
  if (result.empty()) return std::nullopt;
  return result;
}

// https://url.spec.whatwg.org/#host-parsing
std::expected<std::string, UrlParseErrorKind> parse_host(std::string_view input, bool is_opaque) {
  // 1. An IPv6 address in brackets.
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') {
      return std::unexpected(UrlParseErrorKind::InvalidIpv6Address);
    }
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::unexpected(UrlParseErrorKind::InvalidIpv6Address);
    return serialize_ipv6(*address);
  }
  // 2. https://url.spec.whatwg.org/#concept-opaque-host-parser
  if (is_opaque) {
    std::string out;
    out.reserve(input.size());
    for (char c : input) {
      auto u = static_cast<unsigned char>(c);
      if (is_forbidden_host(u)) return std::unexpected(UrlParseErrorKind::InvalidDomainCharacter);
      append_percent_encoded(out, u, PercentEncodeSet::C0Control);
    }
    return out;
  }
  // 4. Only a host with a "%" needs the decoded copy. (Step 3 asserts a
  // non-empty input; an empty one fails in domain to ASCII.)
  std::string decoded;
  std::string_view domain = input;
  if (input.find('%') != std::string_view::npos) {
    decoded = percent_decode(input);
    domain = decoded;
  }
  // 5-6, with step 3 of domain to ASCII.
  std::optional<std::string> ascii = domain_to_ascii(domain);
  if (!ascii) return std::unexpected(UrlParseErrorKind::IdnaError);
  for (char c : *ascii) {
    if (is_forbidden_domain(static_cast<unsigned char>(c))) {
      return std::unexpected(UrlParseErrorKind::InvalidDomainCharacter);
    }
  }
  // 7. A domain ending in a number must be an IPv4 address.
  if (ends_in_a_number(*ascii)) {
    std::optional<std::uint32_t> ipv4 = parse_ipv4(*ascii);
    if (!ipv4) return std::unexpected(UrlParseErrorKind::InvalidIpv4Address);
    return serialize_ipv4(*ipv4);
  }
  // 8.
  return std::move(*ascii);
}

}  // namespace talvion::url
