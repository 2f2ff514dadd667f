// Off Windows the installer hand-over is only tested: the system's texts of the few codes it names.

#include "update/windows_handover.h"

namespace ombrin {

std::string windows_error_text(long code) {
  switch (code) {
    case 2:
      return "The system cannot find the file specified.";
    case 3:
      return "The system cannot find the path specified.";
    case 5:
      return "Access is denied.";
    case 8:
      return "Not enough memory resources are available to process this command.";
    case 11:
      return "An attempt was made to load a program with an incorrect format.";
    default:
      return "Windows error " + std::to_string(code);
  }
}

}  // namespace ombrin
