/*
 * Fills an HttpRequest for the updater: the given URL, Accept and User-Agent headers, https as the
 * only protocol, redirects followed, and the caller's body and stall limits.
 */
#include "update/updater_request.h"

#include <utility>

namespace ombrin {

HttpRequest updater_request(std::string url, std::string_view accept, std::string_view user_agent,
                            std::size_t max_bytes, std::chrono::milliseconds stall_limit) {
  HttpRequest request;
  request.url = std::move(url);
  request.headers = {"Accept: " + std::string(accept), "User-Agent: " + std::string(user_agent)};
  request.protocols = "https";
  request.follow_redirects = true;
  request.max_body = max_bytes;
  request.stall_limit = stall_limit;
  return request;
}

}  // namespace ombrin
