/*
 * Hashes a text under the seed eight bytes at a time through fold, and draws the seed from
 * std::random_device.
 */
#include "watch/key_set.h"

#include <cstring>
#include <random>

namespace ombrin {
namespace {

constexpr std::uint64_t kFirst = 0xa0761d6478bd642fULL;
constexpr std::uint64_t kSecond = 0xe7037ed1a0b428dbULL;

// The 128-bit product folded to 64 bits: each output bit depends on every input bit.
std::uint64_t fold(std::uint64_t a, std::uint64_t b) {
  const auto product = static_cast<Wide>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

std::uint64_t load(const char* p, std::size_t n) {
  std::uint64_t word = 0;
  // With n below 8, the bytes past n stay zero.
  std::memcpy(&word, p, n);
  return word;
}

}  // namespace

std::uint64_t key_hash(std::string_view text, std::uint64_t seed) {
  // The length enters first, so texts that differ only by trailing zero bytes, which pad alike,
  // still hash apart.
  std::uint64_t state = seed ^ fold(text.size() ^ kFirst, kSecond);
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) state = fold(state ^ load(text.data() + at, 8), kSecond ^ seed);
  if (at < text.size()) state = fold(state ^ load(text.data() + at, text.size() - at), kFirst ^ seed);
  return fold(state, kSecond);
}

std::uint64_t random_seed() {
  std::random_device device;
  // Two draws fill the 64 bits when each draw gives 32.
  return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

}  // namespace ombrin
