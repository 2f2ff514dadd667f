/*
 * Recognises the autostart argument anywhere after the program name, and describes the login entry
 * that runs the given program with that argument, named and iconed from the product constants.
 */
#include "app/autostart.h"

#include <string_view>

#include "app/config.h"
#include "base/path_list.h"

namespace ombrin {

bool started_from_autostart(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == kAutostartArgument) return true;
  return false;
}

LoginStart login_start(const std::filesystem::path& program) {
  return {.name = std::string(kProductName),
          .comment = "Keeps an eye on the daemon's Streams",
          .icon = std::string(kIdentifier),
          .command = {path_utf8(program), kAutostartArgument}};
}

}  // namespace ombrin
