/*
 * On Windows, returns the system's own text for the code.
 */
#include "base/windows_text.h"
#include "system_message.h"

namespace ombrin::testing {

std::string system_message(long code) { return windows_system_text(static_cast<unsigned long>(code)); }

}  // namespace ombrin::testing
