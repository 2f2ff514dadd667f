#include "app/production.h"

#include <thread>

#include "app/autostart.h"
#include "app/build_info.h"
#include "app/tray_icon.h"
#include "base/environment.h"
#include "base/http.h"
#include "daemon/copies.h"
#include "daemon/launch.h"
#include "daemon/listener.h"
#include "daemon/paths.h"
#include "update/download.h"
#include "update/linux_install.h"
#include "update/release_install.h"
#include "update/updater_config.h"
#include "watch/fetch_board.h"

namespace ombrin {
namespace fs = std::filesystem;

AppOptions production_options(bool started_at_login) {
  const std::string version = build::kVersion;
  const fs::path repo_root = build::kRepoRoot;
  const std::optional<fs::path> executable = running_executable();

  UpdaterConfig config;
  config.endpoints = split_endpoint_list(build::kUpdaterEndpoints);
  config.pubkey = build::kUpdaterPubkey;
  config.current_version = version;
  config.bundle_type = build::kBundleType;

  InstallTarget target;
  target.appimage = trusted_appimage(env_var("APPIMAGE"), env_var("APPDIR"), executable);
  if (executable) target.install_dir = executable->parent_path();

  const Pause pause = [](std::chrono::milliseconds delay) {
    std::this_thread::sleep_for(delay);
    return true;
  };
  return AppOptions{
      .version = version,
      .prepare_daemon = [=] { return prepare_daemon(executable, repo_root, version); },
      .is_installed =
          [=](const DaemonLocation& location) {
            return executable && is_installed(location, *executable, repo_root);
          },
      .daemon_timings = {},
      .updater_services =
          {
              .check_feed = [config] { return check_feed(config, http_get); },
              .clean_up = [target] { remove_interrupted_installs(target.appimage, target.install_dir); },
              .preflight =
                  [target, bundle_type = config.bundle_type] {
                    return check_can_update_here(bundle_type, target.appimage, target.install_dir);
                  },
              .keep_previous =
                  [target] {
                    if (target.appimage) keep_previous_appimage(*target.appimage);
                  },
              .download =
                  [agent = updater_user_agent(version)](const AvailableUpdate& release,
                                                        const TransferProgress& progress) {
                    return download_release(release.download_url, agent, http_get, kStallLimit, progress);
                  },
              .stop_daemon = {},
              .install =
                  [target, key = config.pubkey](const AvailableUpdate& release,
                                                std::span<const std::uint8_t> bytes) {
                    return install_release(release, bytes, key, target);
                  },
              .restart = {},
              .exit = {},
              .start_thread = {},
              .pause = pause,
          },
      .update_delays = {},
      .board_source = []() -> std::optional<Board> {
        const std::optional<std::string> key = read_key();
        if (!key) return std::nullopt;
        // The key goes only to a daemon of this user, never to another user's program on its port.
        return fetch_board(*key, daemon_port(), kBoardRequestLimit, loopback_peer_is_own_user);
      },
      .pause = pause,
      .start_thread = start_thread,
      .tray_png = embedded::tray_icon_png,
      .appimage = target.appimage,
      .executable = executable,
      .autostart_entry = autostart_entry_path(),
      .started_at_login = started_at_login,
  };
}

}  // namespace ombrin
