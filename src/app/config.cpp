#include "app/config.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdint>
#include <span>

#include "app/build_info.h"

namespace ombrin {

namespace embedded {
extern const std::span<const std::uint8_t> embedded_page_br;
}

namespace {

constexpr std::size_t kLocalPageLimit = std::size_t{64} * 1024;

constexpr std::array<std::string_view, 2> kPageCommands = {"update_status", "install_update"};

// "http://127.0.0.1:*": scheme http, host exactly 127.0.0.1, any port or none.
bool is_loopback_http_origin(std::string_view origin) {
  constexpr std::string_view prefix = "http://127.0.0.1";
  if (!origin.starts_with(prefix)) return false;
  std::string_view rest = origin.substr(prefix.size());
  if (rest.empty()) return true;
  if (rest.front() != ':') return false;
  rest.remove_prefix(1);
  return !rest.empty() && rest.size() <= 5 &&
         std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

Result<std::string> decompress_local_page() {
  std::string page(kLocalPageLimit, '\0');
  std::size_t size = page.size();
  const auto status =
      BrotliDecoderDecompress(embedded::embedded_page_br.size(), embedded::embedded_page_br.data(), &size,
                              reinterpret_cast<std::uint8_t*>(page.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS)
    return fail("the embedded local page could not be decompressed");
  page.resize(size);
  return page;
}

Result<AppConfig> build_configuration() {
  auto page = decompress_local_page();
  if (!page) return fail(page.error());
  return AppConfig{
      .product_name = "Ombrin",
      .version = build::kVersion,
      .identifier = std::string(kIdentifier),
      .package =
          {.name = "Ombrin",
           .version = build::kVersion,
           .description =
               "Ombrin owns the window, starts the daemon and tells the user what needs them, in the tray.",
           .short_name = "quorvane"},
      .local_page = std::move(*page),
  };
}

bool command_admitted(std::string_view command, std::string_view window_label, std::string_view origin) {
  if (std::find(kPageCommands.begin(), kPageCommands.end(), command) == kPageCommands.end()) return false;
  if (window_label != kMainLabel) return false;
  return origin == kLocalPageOrigin || is_loopback_http_origin(origin);
}

}  // namespace ombrin
