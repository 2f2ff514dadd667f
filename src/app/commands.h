#pragma once
// The page-command table: admission first, then the command itself.

#include <functional>
#include <map>
#include <string>

#include "base/result.h"
#include "platform/platform.h"

namespace ombrin {

// A command takes its JSON arguments and answers JSON, or fails with the text the page receives.
using PageCommand = std::function<Result<std::string>(const std::string& args_json)>;

class CommandTable {
 public:
  void add(std::string name, PageCommand command);
  // Refuses calls the access table does not admit before they reach the command.
  [[nodiscard]] Result<std::string> call(const CommandCall& call) const;

 private:
  std::map<std::string, PageCommand, std::less<>> commands_;
};

}  // namespace ombrin
