#include "app/access.h"

#include <algorithm>

namespace ombrin {
namespace {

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

bool caller_admitted(std::string_view window_label, std::string_view origin) {
  if (window_label != kMainLabel) return false;
  return origin == kLocalPageOrigin || is_loopback_http_origin(origin);
}

}  // namespace ombrin
