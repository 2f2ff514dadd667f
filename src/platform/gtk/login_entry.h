#pragma once
// Starting at login on Linux desktops: an entry in the user's XDG autostart folder, whose presence is the
// setting itself.

#include <filesystem>
#include <string>

#include "base/result.h"
#include "platform/platform.h"

namespace ombrin::gtk {

// The entry's text. Fails for a command that an entry cannot hold: one with control characters, or not
// UTF-8.
[[nodiscard]] Result<std::string> login_entry_text(const LoginStart& start);

// Whether the entry is there.
[[nodiscard]] bool login_entry_present(const std::filesystem::path& entry);
// Writes the entry whole (a half-written one is never seen), making its folder when needed.
[[nodiscard]] Status write_login_entry(const std::filesystem::path& entry, const LoginStart& start);
// Removes the entry; one that is not there is fine.
[[nodiscard]] Status remove_login_entry(const std::filesystem::path& entry);

}  // namespace ombrin::gtk
