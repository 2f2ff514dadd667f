#pragma once
// Which pages may call the application's page commands: only the window labelled "main", and only on the
// embedded local page or a page of the daemon at http://127.0.0.1 on any port. Every command of the table
// follows this one rule; a command that is not in the table is refused by the table itself.

#include <string_view>

namespace ombrin {

// Where the embedded local page is served; its origin counts as the local page's.
inline constexpr std::string_view kLocalPageUrl = "ombrin://localhost/index.html";
inline constexpr std::string_view kLocalPageOrigin = "ombrin://localhost";
inline constexpr std::string_view kMainLabel = "main";

// Whether a frame of this origin, in the window of this label, may call a page command. The origin is the
// engine's, never the page's own word.
[[nodiscard]] bool caller_admitted(std::string_view window_label, std::string_view origin);

}  // namespace ombrin
