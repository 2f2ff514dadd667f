/*
 * Encodes and decodes padded base64 in the standard alphabet through libsodium. Each buffer is
 * sized before the call and then trimmed to the bytes actually produced; text that does not decode
 * becomes an exception.
 */
#include "base64.h"

#include <sodium.h>

#include <stdexcept>

namespace ombrin::testing {

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string decode_base64(std::string_view text) {
  // Decoded bytes never outnumber the text's characters, so text.size() is always room enough, and
  // the resize to `length` drops the unused tail.
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    throw std::runtime_error("not valid base64: " + std::string(text));
  out.resize(length);
  return out;
}

}  // namespace ombrin::testing
