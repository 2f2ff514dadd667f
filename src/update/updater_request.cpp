#include "update/updater_request.h"

#include <utility>

#include "update/updater_config.h"

namespace ombrin {

HttpRequest updater_request(std::string url, std::string_view accept) {
  HttpRequest request;
  request.url = std::move(url);
  request.headers = {"Accept: " + std::string(accept), "User-Agent: " + updater_user_agent()};
  request.protocols = "https";
  request.follow_redirects = true;
  return request;
}

}  // namespace ombrin
