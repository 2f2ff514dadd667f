#pragma once
// One blocking HTTP GET per call, each with its own client handle.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/result.h"

namespace ombrin {

// Bytes of the body received so far, and the size the server announced when it did.
using TransferProgress = std::function<void(std::size_t received, std::optional<std::size_t> total)>;

struct HttpRequest {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  // Limit on the whole exchange, from connecting to the last byte; none when unset.
  std::optional<std::chrono::milliseconds> timeout;
  // A transfer that moves no byte for this long fails, connecting included (whole seconds, at least one).
  std::optional<std::chrono::milliseconds> stall_limit;
  // A longer body fails the request while it is being received.
  std::optional<std::size_t> max_body;
  // Schemes the request and its redirects may use, e.g. "https" or "http".
  std::string protocols = "https";
  bool follow_redirects = false;
  // False ignores the proxy settings of the environment (http_proxy etc.): for loopback requests
  // that carry a secret.
  bool use_proxy = true;
  // Asked once connected, before anything is sent, with the ports of both ends: false ends the request,
  // so a peer that must not see it never does.
  std::function<bool(std::uint16_t local_port, std::uint16_t remote_port)> accept_peer;
  // Told on the requesting thread after each piece of the body arrives.
  TransferProgress on_progress;
  // A stop asked here ends the request at once.
  std::stop_token cancel;
  // The CA bundle certificates are checked against; the system's store when unset.
  std::optional<std::filesystem::path> ca_file;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// How a request failed, for callers that act on the kind and not only tell the text.
enum class HttpFailure {
  no_connection,  // nothing accepted the connection
  timed_out,      // the time limit or the stall limit passed
  peer_refused,   // accept_peer said no
  too_large,      // the body passed max_body
  cancelled,      // the cancel token was stopped
  other,
};
struct HttpError {
  HttpFailure kind = HttpFailure::other;
  std::string text;
};

// One GET. Fails on transport errors, time-outs and oversized bodies; a status of any value is an answer.
// Certificates are always checked: against the request's CA bundle when given, else the system store.
[[nodiscard]] std::expected<HttpResponse, HttpError> http_exchange(const HttpRequest& request);
// The same, failing with the client's text alone.
[[nodiscard]] Result<HttpResponse> http_get(const HttpRequest& request);

// Sets up the client library; call once before any thread starts.
void http_global_init();

}  // namespace ombrin
