#include "update/status.h"

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace ombrin {
namespace {

using json = nlohmann::ordered_json;

json text_or_null(const std::optional<std::string>& text) {
  return text ? json(valid_utf8(*text)) : json(nullptr);
}

}  // namespace

std::string status_json(const UpdateStatus& status, const std::optional<std::string>& error) {
  json answer;
  answer["current"] = valid_utf8(status.current);
  answer["canUpdate"] = status.can_update;
  answer["available"] = text_or_null(status.available);
  answer["notes"] = text_or_null(status.notes);
  answer["whenIdle"] = status.when_idle;
  answer["installing"] = status.installing;
  answer["error"] = text_or_null(error);
  // Every text was made valid above; replacing is only the writer's last line of defence.
  return answer.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace ombrin
