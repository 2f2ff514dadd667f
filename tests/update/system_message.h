#pragma once
// What the system says for a Windows error code where the test runs: on Windows its own message
// (FormatMessageW), elsewhere the English texts of the codes the hand-over names.

#include <string>

namespace ombrin::testing {

[[nodiscard]] std::string system_message(long code);

}  // namespace ombrin::testing
