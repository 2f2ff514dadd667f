#include "update/updater_request.h"

#include <utility>

namespace ombrin {

HttpRequest updater_request(std::string url, std::string_view accept, std::string_view user_agent) {
  HttpRequest request;
  request.url = std::move(url);
  request.headers = {"Accept: " + std::string(accept), "User-Agent: " + std::string(user_agent)};
  request.protocols = "https";
  request.follow_redirects = true;
  return request;
}

}  // namespace ombrin
