#include "watch/fetch_board.h"

#include <string>

#include "base/http.h"

namespace ombrin {

bool key_fits_header(std::string_view key) {
  if (key.empty()) return false;
  for (unsigned char c : key)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

std::optional<Board> fetch_board(std::string_view key, std::uint16_t port, std::chrono::milliseconds limit,
                                 const std::function<bool(std::uint16_t, std::uint16_t)>& accept_peer) {
  if (!key_fits_header(key)) return std::nullopt;
  HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/api/board";
  request.headers = {"x-quorvane-key: " + std::string(key)};
  request.timeout = limit;
  request.max_body = kMaxBoardBytes;
  request.protocols = "http";
  request.use_proxy = false;  // the key must go to the daemon itself, never through a proxy
  request.accept_peer = accept_peer;
  auto response = http_get(request);
  if (!response || response->status >= 400) return std::nullopt;
  return Board::read(std::move(response->body));
}

}  // namespace ombrin
