/*
 * Builds the command table the page calls. update_status answers the updater's status as JSON
 * together with its error text. install_update reads a whenIdle boolean from its JSON arguments,
 * asks the updater to install, and answers JSON null when the request is accepted.
 */
#include "app/page_commands.h"

#include <nlohmann/json.hpp>

#include "app/render.h"

namespace ombrin {
namespace {

// Parses without exceptions, so malformed JSON counts as a non-object. Every failure comes back as
// one message naming the key and the command.
Result<bool> when_idle_argument(const std::string& args_json) {
  const auto args = nlohmann::json::parse(args_json, nullptr, /*allow_exceptions=*/false);
  const char* problem = nullptr;
  if (args.is_discarded() || !args.is_object()) {
    problem = "the arguments are not a JSON object";
  } else if (!args.contains("whenIdle")) {
    problem = "command install_update missing required key whenIdle";
  } else if (!args["whenIdle"].is_boolean()) {
    problem = "invalid type: expected a boolean";
  }
  if (problem) return fail(std::string("invalid args `whenIdle` for command `install_update`: ") + problem);
  return args["whenIdle"].get<bool>();
}

}  // namespace

CommandTable page_commands(Updater& updater) {
  CommandTable table;
  table.add("update_status", [&updater](const std::string&) -> Result<std::string> {
    const UpdateStatus status = updater.status();
    return status_json(status, update_error_text(status));
  });
  table.add("install_update", [&updater](const std::string& args_json) -> Result<std::string> {
    const auto when_idle = when_idle_argument(args_json);
    if (!when_idle) return fail(when_idle.error());
    if (auto done = updater.request_install(*when_idle); !done)
      return fail(install_refusal_text(done.error()));
    return std::string("null");
  });
  return table;
}

}  // namespace ombrin
