/*
 * Drives the install of a pending release. install_update is the page command: it either starts
 * install_pending on a thread now, or marks the release to go in once idle_release sees no Stream
 * running. install_pending claims the release under UpdateState's lock, downloads it, stops the
 * daemon, and installs it through InstallHooks, then restarts the app. Any failure clears
 * installing, records the error and notifies. install_release checks the minisign signature, then
 * hands over to the Windows installer or replaces the Linux copy.
 */
#include "update/install.h"

#include <cstdlib>
#include <optional>
#include <thread>

#include "build_info.h"
#include "daemon/control.h"
#include "daemon/layout.h"
#include "update/download.h"
#include "update/linux_install.h"
#include "update/minisign.h"

#ifdef _WIN32
#include <chrono>

#include "update/windows_handover.h"
#endif

namespace ombrin {
namespace {

std::optional<std::filesystem::path> appimage_path() {
  // Unset means this copy is not run as an AppImage, and no AppImage path is passed on.
  const char* value = std::getenv("APPIMAGE");
  if (!value) return std::nullopt;
  return std::filesystem::path(value);
}

// A copy, so that a thread keeps what it started with.
InstallHooks hooks_of(const App& app) {
  if (const auto* hooks = app.state<InstallHooks>()) return *hooks;
  return InstallHooks();
}

void start_install_thread(App& app, const InstallHooks& hooks) {
  // The lambda holds only the App reference. The thread takes its own copy of the hooks inside
  // install_pending.
  hooks.start_thread([&app] { install_pending(app); });
}

void stop_daemon_reporting(App& app, const InstallHooks& hooks) {
  if (auto stopped = hooks.stop_daemon(); !stopped)
    app.platform().notify("The old daemon could not be stopped", stopped.error());
}

void install_failed(App& app, UpdateState& state, const std::string& reason) {
  const std::string message = "The update could not be installed: " + reason;
  {
    std::lock_guard guard(state.lock);
    state.installing = false;
    state.error = message;
  }
  refresh_update_item(app);
  app.platform().notify("Ombrin was not updated", message);
}

std::span<const std::uint8_t> as_bytes(const std::string& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

}  // namespace

InstallHooks::InstallHooks()
    : is_installed([] { return ombrin::is_installed(); }),
      download([](const AvailableUpdate& release) { return download_release(release.download_url); }),
      stop_daemon([] { return ombrin::stop_daemon(); }),
      install(install_release),
      restart([](App& app) { app.platform().restart(); }),
      start_thread([](std::function<void()> task) { std::thread(std::move(task)).detach(); }),
      public_key(build::kUpdaterPubkey) {}

Status install_update(App& app, bool when_idle) {
  const InstallHooks hooks = hooks_of(app);
  if (!hooks.is_installed()) return fail("Only the installed app updates itself.");
  auto& state = *app.state<UpdateState>();
  {
    std::lock_guard guard(state.lock);
    if (!state.pending) return fail("There is no update to install.");
    // when_idle is cleared only by install_pending when it claims the release, so an immediate
    // request does not undo an earlier wish to wait for idle.
    if (when_idle) state.when_idle = true;
  }
  refresh_update_item(app);
  // The install thread finds out for itself whether another install is already running.
  if (!when_idle) start_install_thread(app, hooks);
  return {};
}

void idle_release(App& app, bool any_stream_running) {
  auto* state = app.state<UpdateState>();
  if (!state) return;
  bool due = false;
  {
    std::lock_guard guard(state->lock);
    // While an install runs nothing more is started. A later idle call checks again.
    due = state->when_idle && !state->installing;
  }
  if (due && !any_stream_running) start_install_thread(app, hooks_of(app));
}

void install_pending(App& app) {
  const InstallHooks hooks = hooks_of(app);
  auto* state = app.state<UpdateState>();
  if (!state) return;
  AvailableUpdate release;
  {
    // Checking and setting `installing` under one hold keeps installs to one at a time.
    std::lock_guard guard(state->lock);
    if (state->installing || !state->pending) return;
    // The release is copied so the download runs outside the lock, and a later check replacing
    // pending cannot change it mid-install.
    release = *state->pending;
    state->when_idle = false;
    state->installing = true;
    state->error.reset();
  }
  refresh_update_item(app);

  // The running AppImage is copied to its .previous name before anything is downloaded or
  // replaced.
  if (const auto appimage = appimage_path()) keep_previous_appimage(*appimage);

  const auto bytes = hooks.download(release);
  if (!bytes) return install_failed(app, *state, bytes.error());
  // A daemon that will not stop is reported, but the install goes on.
  stop_daemon_reporting(app, hooks);
  if (auto installed = hooks.install(app, release, as_bytes(*bytes), hooks.public_key); !installed)
    return install_failed(app, *state, installed.error());

  // The release replaced this copy in place: the new daemon starts with the new executable.
  stop_daemon_reporting(app, hooks);
  hooks.restart(app);
}

Status install_release(App& app, const AvailableUpdate& release, std::span<const std::uint8_t> bytes,
                       const std::string& public_key) {
  // install_release unpacks or runs nothing before the signature and version check passes.
  if (auto verified = verify_release(bytes, public_key, release.signature, release.version); !verified)
    return verified;
#ifdef _WIN32
  auto installer = installer_from_release(bytes);
  if (!installer) return fail(installer.error());
  auto path = write_installer(*installer, std::filesystem::temp_directory_path());
  if (!path) return fail(path.error());
  if (auto started = start_installer(*path, installer->kind); !started) return started;
  // The installer replaces this copy: leave through the shell's own exit, and let nothing of the
  // install's later steps run meanwhile.
  app.platform().exit(0);
  while (true) std::this_thread::sleep_for(std::chrono::hours(1));
#else
  // A nullopt appimage_path sends prepare_on_linux to the resource folder instead.
  return install_on_linux(bytes, appimage_path(), app.platform().resource_dir());
#endif
}

}  // namespace ombrin
