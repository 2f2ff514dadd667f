/*
 * Builds the configuration from the product identifier and the decompressed embedded page, passing
 * on any decompression failure.
 */
#include "app/config.h"

#include "app/local_page.h"

namespace ombrin {

Result<AppConfig> build_configuration() {
  auto page = decompress_local_page();
  if (!page) return fail(page.error());
  return AppConfig{.identifier = std::string(kIdentifier), .local_page = std::move(*page)};
}

}  // namespace ombrin
