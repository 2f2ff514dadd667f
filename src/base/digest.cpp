/*
 * Each byte is XORed into the digest, then multiplied by the FNV prime, so pieces chain like one
 * call.
 */
#include "base/files.h"

namespace ombrin {

std::uint64_t digest_bytes(std::uint64_t digest, const char* bytes, std::size_t count) {
  constexpr std::uint64_t kPrime = 0x100000001b3ULL;
  for (std::size_t i = 0; i < count; ++i) {
    digest ^= static_cast<unsigned char>(bytes[i]);
    digest *= kPrime;
  }
  return digest;
}

}  // namespace ombrin
