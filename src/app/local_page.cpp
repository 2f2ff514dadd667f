/*
 * Decompresses the brotli-compressed page bytes linked into the executable into a string, using
 * one fixed 64 KiB output buffer.
 */
#include "app/local_page.h"

#include <brotli/decode.h>

#include <cstdint>
#include <span>

namespace ombrin {

namespace embedded {
extern const std::span<const std::uint8_t> embedded_page_br;
}

namespace {

constexpr std::size_t kLocalPageLimit = std::size_t{64} * 1024;

}  // namespace

Result<std::string> decompress_local_page() {
  std::string page(kLocalPageLimit, '\0');
  // In: the buffer's capacity; out: the count of bytes the decoder wrote, which the resize below
  // keeps.
  std::size_t size = page.size();
  const auto status =
      BrotliDecoderDecompress(embedded::embedded_page_br.size(), embedded::embedded_page_br.data(), &size,
                              reinterpret_cast<std::uint8_t*>(page.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS)
    return fail("the embedded local page could not be decompressed");
  page.resize(size);
  return page;
}

}  // namespace ombrin
