// update_status serialises whatever the state holds: arbitrary bytes in every text. The answer must always
// come, read back as JSON with the seven keys, and carry only valid UTF-8.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "update/status.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ombrin;
  // Texts separated by NUL; a missing one is absent.
  std::vector<std::string> parts;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  for (std::size_t cut; parts.size() < 4 && (cut = rest.find('\0')) != std::string_view::npos;
       rest.remove_prefix(cut + 1))
    parts.emplace_back(rest.substr(0, cut));
  parts.emplace_back(rest);
  const auto part = [&](std::size_t i) -> std::optional<std::string> {
    return i < parts.size() ? std::optional(parts[i]) : std::nullopt;
  };
  UpdateStatus status;
  status.current = parts[0];
  status.available = part(1);
  status.notes = part(2);
  if (const auto folder = part(4))
    status.blocked = PlaceProblem{.kind = PlaceProblem::Kind::not_writable, .subject = *folder, .cause = {}};
  status.can_update = size % 2;
  status.when_idle = size % 3 == 0;
  status.installing = size % 5 == 0;

  // The error comes worded by the application, from texts that hold anything.
  const std::string answer = status_json(status, part(3));
  if (!is_valid_utf8(answer)) std::abort();
  const auto read = nlohmann::json::parse(answer, nullptr, /*allow_exceptions=*/false);
  if (read.is_discarded() || read.size() != 7) std::abort();
  return 0;
}
