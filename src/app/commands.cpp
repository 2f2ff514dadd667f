/*
 * Maps command names to page commands and runs one only when its name is found and the caller is
 * admitted.
 */
#include "app/commands.h"

#include "app/access.h"
#include "base/text.h"

namespace ombrin {

void CommandTable::add(std::string name, PageCommand command) {
  commands_[std::move(name)] = std::move(command);
}

Result<std::string> CommandTable::call(const CommandCall& call) const {
  const auto it = commands_.find(call.command);
  // Unknown and refused calls fail alike; an empty origin shows as "(none)".
  if (it == commands_.end() || !caller_admitted(call.window_label, call.origin))
    return fail(valid_utf8(call.command + " not allowed on window \"" + call.window_label +
                           "\" from origin " + (call.origin.empty() ? "(none)" : call.origin)));
  return it->second(call.args_json);
}

}  // namespace ombrin
