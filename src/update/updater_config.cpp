#include "update/updater_config.h"

#include <array>
#include <utility>

#include "base/text.h"

namespace ombrin {
namespace {

bool is_hex_digit_of(char c, char upper) { return c == upper || c == upper - 'A' + 'a'; }

// Length of the brace at `text`'s start: 1 for the plain character, 3 for "%7B" / "%7D" (either case).
std::size_t brace_length(std::string_view text, char brace) {
  if (!text.empty() && text.front() == brace) return 1;
  const char hex = brace == '{' ? 'B' : 'D';
  if (text.size() >= 3 && text[0] == '%' && text[1] == '7' && is_hex_digit_of(text[2], hex)) return 3;
  return 0;
}

// Length of the marker "{{name}}" at `text`'s start in one of its two forms, or 0. The braces of a
// marker are either all plain or all encoded.
std::size_t marker_length(std::string_view text, std::string_view name) {
  for (const std::size_t brace : {std::size_t{1}, std::size_t{3}}) {
    std::size_t at = 0;
    const auto take = [&](char c) {
      if (brace_length(text.substr(at), c) != brace) return false;
      at += brace;
      return true;
    };
    if (!take('{') || !take('{')) continue;
    if (text.substr(at, name.size()) != name) continue;
    at += name.size();
    if (!take('}') || !take('}')) continue;
    return at;
  }
  return 0;
}

}  // namespace

std::vector<std::string> split_endpoint_list(std::string_view list) {
  std::vector<std::string> endpoints;
  while (true) {
    const auto separator = list.find(';');
    if (auto entry = trim_whitespace(list.substr(0, separator)); !entry.empty())
      endpoints.emplace_back(entry);
    if (separator == std::string_view::npos) break;
    list.remove_prefix(separator + 1);
  }
  return endpoints;
}

std::string substitute_address_variables(std::string_view endpoint, const UpdaterConfig& config) {
  const std::array<std::pair<std::string_view, std::string_view>, 4> variables = {{
      {"current_version", config.current_version},
      {"target", config.target},
      {"arch", config.arch},
      {"bundle_type", config.bundle_type.empty() ? std::string_view("unknown") : config.bundle_type},
  }};
  std::string result;
  result.reserve(endpoint.size());
  std::size_t at = 0;
  while (at < endpoint.size()) {
    bool replaced = false;
    for (const auto& [name, value] : variables) {
      if (const std::size_t length = marker_length(endpoint.substr(at), name)) {
        result += value;
        at += length;
        replaced = true;
        break;
      }
    }
    if (!replaced) result += endpoint[at++];
  }
  return result;
}

bool left_to_package_manager(std::string_view bundle_type) {
  // Replacing files the package manager owns would leave it believing in a version that is gone.
  return bundle_type == "deb" || bundle_type == "rpm";
}

std::string updater_user_agent(std::string_view version) { return "ombrin-updater/" + std::string(version); }

}  // namespace ombrin
