// Signature checks on arbitrary inputs: the first bytes say how the rest splits into the file, the public
// key and the signature (both base64 of whole minisign files). A fixed key is used half of the time, so
// that signatures reach the checks behind the key id.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "update/minisign.h"

namespace {

// A throwaway key made for this target; its secret half is not kept anywhere.
constexpr std::string_view kKnownKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNDgxNDNDQUM3RDVBRTQ1MgpSV1JTNUZwOXJEd1VTSHA2U0lndmFl"
    "dktreEFOMUtBUkp1ekc3WFNkaUJUaHVEMGhDVXZLcFptZgo=";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::size_t file_size = std::min<std::size_t>(data[0] * 4u, size - 3);
  const std::size_t key_size = std::min<std::size_t>(data[1] * 2u, size - 3 - file_size);
  const bool known_key = data[2] & 1;
  const std::string_view file = all.substr(3, file_size);
  const std::string_view key = known_key ? kKnownKey : all.substr(3 + file_size, key_size);
  const std::string_view signature = all.substr(3 + file_size + (known_key ? 0 : key_size));
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
  (void)ombrin::verify_minisign(bytes, key, signature);
  (void)ombrin::verify_release(bytes, key, signature, "1.2.3");
  (void)ombrin::check_signed_version(signature, "1.2.3");
  return 0;
}
