/*
 * Sends one GET for the board to the loopback port with the key as a header, a time limit, a body
 * cap and no proxy, and maps each way it can fail onto one of four BoardFailure reasons. A reply
 * with a status of 400 or above, or a body that Board::read rejects, is unusable.
 */
#include "watch/fetch_board.h"

#include <string>

#include "base/http.h"

namespace ombrin {

bool key_fits_header(std::string_view key) {
  if (key.empty()) return false;
  // Only DEL and bytes below 0x20 other than tab are refused; bytes of 0x80 and above pass.
  for (unsigned char c : key)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

std::expected<Board, BoardFailure> fetch_board(std::string_view key, std::uint16_t port,
                                               const BoardRequest& options) {
  // The check comes before any connection, so a key that fails it never reaches the network.
  if (!key_fits_header(key)) return std::unexpected(BoardFailure::unusable);
  HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/api/board";
  request.headers = {"x-quorvane-key: " + std::string(key)};
  request.timeout = options.limit;
  request.max_body = kMaxBoardBytes;
  request.protocols = "http";
  request.use_proxy = false;  // the key must go to the daemon itself, never through a proxy
  request.accept_peer = options.accept_peer;
  request.cancel = options.cancel;
  auto response = http_exchange(request);
  if (!response) {
    switch (response.error().kind) {
      case HttpFailure::no_connection:
        return std::unexpected(BoardFailure::no_listener);
      case HttpFailure::peer_refused:
        return std::unexpected(BoardFailure::foreign);
      case HttpFailure::timed_out:
      case HttpFailure::cancelled:
        return std::unexpected(BoardFailure::no_answer);
      case HttpFailure::too_large:
      case HttpFailure::other:
        return std::unexpected(BoardFailure::unusable);
    }
  }
  // The body is read only for statuses below 400.
  if (response->status >= 400) return std::unexpected(BoardFailure::unusable);
  auto board = Board::read(std::move(response->body));
  if (!board) return std::unexpected(BoardFailure::unusable);
  return std::move(*board);
}

}  // namespace ombrin
