/*
 * Outside Windows, returns the fixed English text for codes 2, 3, 5, 8 and 11, and "Windows error
 * <code>" for any other code; for example, 87 gives "Windows error 87".
 */
#include <map>

#include "system_message.h"

namespace ombrin::testing {

std::string system_message(long code) {
  static const std::map<long, std::string> texts = {
      {2, "The system cannot find the file specified."},
      {3, "The system cannot find the path specified."},
      {5, "Access is denied."},
      {8, "Not enough memory resources are available to process this command."},
      {11, "An attempt was made to load a program with an incorrect format."},
  };
  const auto found = texts.find(code);
  return found == texts.end() ? "Windows error " + std::to_string(code) : found->second;
}

}  // namespace ombrin::testing
