/*
 * Maps page command names to handlers and runs one only when the name is registered and
 * command_admitted accepts it for the calling window and origin.
 */
#include "shell/commands.h"

#include "shell/config.h"

namespace ombrin {

// Adding a name that already exists replaces its earlier handler.
void CommandTable::add(std::string name, PageCommand command) {
  commands_[std::move(name)] = std::move(command);
}

Result<std::string> CommandTable::call(App& app, const CommandCall& call) const {
  const auto it = commands_.find(call.command);
  if (it == commands_.end() || !command_admitted(call.command, call.window_label, call.origin))
    return fail(call.command + " not allowed on window \"" + call.window_label + "\" from origin " +
                (call.origin.empty() ? "(none)" : call.origin));
  return it->second(app, call.args_json);
}

}  // namespace ombrin
