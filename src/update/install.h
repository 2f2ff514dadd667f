#pragma once
// Installing a pending release.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "shell/app.h"
#include "update/state.h"

namespace ombrin {

// The page's install_update command.
[[nodiscard]] Status install_update(App& app, bool when_idle);
// Starts an install on a thread of its own when the user asked for one once Streams are idle.
void idle_release(App& app, bool any_stream_running);
// Installs the pending release; ends or restarts the process on success.
void install_pending(App& app);

// Verifies the release against `public_key` and puts it in place of the running copy. On Windows a
// successful hand-over to the installer ends the process instead of returning.
[[nodiscard]] Status install_release(App& app, const AvailableUpdate& release,
                                     std::span<const std::uint8_t> bytes, const std::string& public_key);

// The slow and process-ending collaborators of the three operations above. The defaults are the real
// ones; a value registered with app.manage(InstallHooks{...}) replaces them (tests do).
struct InstallHooks {
  std::function<bool()> is_installed;
  std::function<Result<std::string>(const AvailableUpdate&)> download;
  std::function<Status()> stop_daemon;
  std::function<Status(App&, const AvailableUpdate&, std::span<const std::uint8_t>, const std::string&)>
      install;
  std::function<void(App&)> restart;
  // Runs a task on a new thread of its own; never waits for it.
  std::function<void(std::function<void()>)> start_thread;
  // Base64 of the minisign public-key file that releases must be signed with.
  std::string public_key;

  InstallHooks();
};

}  // namespace ombrin
