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
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace ombrin {

// Bytes of the body received so far, and the size the server announced when it did.
using TransferProgress = std::function<void(std::size_t received, std::optional<std::size_t> total)>;

// The status and headers of the answer whose body is arriving; header names in lower case.
struct HttpResponseHead {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  // The value of the first header of that name (lower case); none when absent.
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

struct HttpRequest {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  // Limit on the whole exchange, from connecting to the last byte; none when unset.
  std::optional<std::chrono::milliseconds> timeout;
  // With a timeout: the limit grows by one second for every this many bytes the answer announces, so a
  // large file gets the time its size needs.
  std::optional<std::size_t> bytes_per_extra_second;
  // A transfer that moves no byte for this long fails, connecting included (whole seconds, at least one).
  std::optional<std::chrono::milliseconds> stall_limit;
  // With a stall limit: a transfer slower than this many bytes a second over that long fails too.
  std::optional<std::size_t> min_rate;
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
  // When set, each piece of the body goes here with the answer's head instead of into the response's
  // body; answering false ends the request.
  std::function<bool(const HttpResponseHead& head, std::string_view piece)> body_sink;
  // A stop asked here ends the request at once.
  std::stop_token cancel;
  // The CA bundle certificates are checked against; the system's store when unset.
  std::optional<std::filesystem::path> ca_file;
};

struct HttpResponse {
  long status = 0;
  std::string body;
  HttpResponseHead head;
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
