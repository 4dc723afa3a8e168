// The minisign reader on arbitrary input: as the base64 text itself, and as
// the file text under valid base64, in the signature place and in the key
// place. Any input must give a result, never a crash or an over-read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/base64.h"
#include "update/minisign.h"

namespace {

// A valid public-key text, so that the signature reader is reached.
const std::string PUBLIC_KEY = talvion::base::encode_base64(
    std::string_view("untrusted comment: minisign public key 9446F797962B7B9B\n"
                     "RWSbeyuWl/dGlKtmiqT+ihHlUglWMij6kREqkMXbWLb/2oophXst8nIC\n"));

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace talvion::update;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::span<const std::uint8_t> payload(data, size / 2);
  const std::string encoded = talvion::base::encode_base64(input);

  (void)decode_minisign_text(input);
  (void)verify_update_signature(payload, input, PUBLIC_KEY);
  (void)verify_update_signature(payload, encoded, PUBLIC_KEY);
  (void)verify_update_signature(payload, PUBLIC_KEY, encoded);
  return 0;
}
