#pragma once
// A start at login: the argument the login entry starts Ombrin with, and how Ombrin asks for it.

#include <filesystem>

#include "platform/platform.h"

namespace ombrin {

// What the login entry adds to the command line: such a start stays in the tray when a host shows the icon.
inline constexpr const char* kAutostartArgument = "--autostart";

// Whether the command line is the one the login entry starts.
[[nodiscard]] bool started_from_autostart(int argc, char** argv);

// How the desktop starts `program` at login.
[[nodiscard]] LoginStart login_start(const std::filesystem::path& program);

}  // namespace ombrin
