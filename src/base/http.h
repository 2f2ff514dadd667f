#pragma once
// One blocking HTTP GET per call, each with its own client handle.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace ombrin {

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
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// Fails with the client's text on transport errors, time-outs and oversized bodies.
// Certificates are always checked: against SSL_CERT_FILE when set, else the system store.
[[nodiscard]] Result<HttpResponse> http_get(const HttpRequest& request);

// Sets up the client library; call once before any thread starts.
void http_global_init();

}  // namespace ombrin
