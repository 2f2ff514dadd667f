/*
 * Assembles the options the shipped application runs with, from the settings, the build's
 * constants, the handover arguments and the workers. Most update behaviour is a set of callbacks.
 * Each captures by value what it needs: the updater config, the install target, the CA file, or
 * the one partial download they share through a shared pointer. The install location is the
 * trusted AppImage if there is one, else the executable's folder; it is where a refused version is
 * read and forgotten. One pause and one stop token are taken from the workers once and serve both
 * the options and the updater services.
 */
#include "app/production.h"

#include <memory>

#include "app/build_info.h"
#include "app/tray_icon.h"
#include "base/environment.h"
#include "base/http.h"
#include "daemon/copies.h"
#include "daemon/listener.h"
#include "daemon/paths.h"
#include "update/download.h"
#include "update/linux_install.h"
#include "update/minisign.h"
#include "update/new_copy.h"
#include "update/partial_download.h"
#include "update/release_install.h"
#include "update/rollback.h"
#include "update/updater_config.h"
#include "watch/fetch_board.h"

namespace ombrin {
namespace fs = std::filesystem;

AppOptions production_options(const Settings& settings, bool started_at_login,
                              const HandoverArguments& handover, Workers& workers) {
  const std::string version = build::kVersion;
  const std::optional<fs::path> executable = running_executable();
  // build_checkout is also what is_installed compares a daemon's location against.
  const DaemonSources sources{
      .repo = settings.repo, .build_checkout = build::kRepoRoot, .copy_root = settings.copy_root};

  UpdaterConfig config;
  config.endpoints = split_endpoint_list(build::kUpdaterEndpoints);
  config.pubkey = build::kUpdaterPubkey;
  config.current_version = version;
  config.bundle_type = build::kBundleType;
  config.ca_file = settings.ca_file;

  InstallTarget target;
  target.appimage = trusted_appimage(settings.appimage, settings.appdir, executable);
  if (executable) target.install_dir = executable->parent_path();

  // The refused version is kept beside what an update replaces.
  std::optional<fs::path> install = target.appimage;
  // The AppImage wins over the folder; with neither, the refused-version callbacks return nothing
  // and do nothing.
  if (!install && target.install_dir) install = target.install_dir;
  // The report end is taken only when the handover names one; came_up reports through it when
  // called, and is a no-op without it.
  const std::optional<int> report_up =
      handover.report_up ? take_report_end(*handover.report_up) : std::nullopt;
  // Shared by the download and its discard, which never run at the same time: installs run one at a time.
  const auto partial = std::make_shared<PartialDownload>(settings.update_cache);

  const Pause pause = workers.pauser();
  const std::stop_token stop = workers.stop_token();
  return AppOptions{
      .version = version,
      .prepare_daemon = [=] { return prepare_daemon(executable, sources, version); },
      .is_installed =
          [=](const DaemonLocation& location) {
            // With no known executable path, no daemon location counts as installed.
            return executable && is_installed(location, *executable, sources.build_checkout);
          },
      .site = settings.site,
      .scripts = settings.scripts,
      .daemon_timings = {},
      // The key goes only to a daemon of this user, never to another user's program on its port.
      .fetch_board =
          [stop](std::uint16_t port, const std::string& key) {
            return fetch_board(key, port, {.accept_peer = loopback_peer_is_own_user, .cancel = stop});
          },
      .updater_services =
          {
              .check_feed = [config] { return check_feed(config, http_get); },
              .clean_up = [target] { remove_interrupted_installs(target.appimage, target.install_dir); },
              .preflight =
                  [target, bundle_type = config.bundle_type] {
                    // Whether this copy may update where it is depends on the bundle type and on
                    // the AppImage or folder.
                    return check_can_update_here(bundle_type, target.appimage, target.install_dir);
                  },
              .keep_previous =
                  [target] {
                    // Only an AppImage keeps its previous copy; an installed folder keeps nothing
                    // here.
                    if (target.appimage) keep_previous_appimage(*target.appimage);
                  },
              .download =
                  [agent = updater_user_agent(version), ca_file = settings.ca_file, partial](
                      const AvailableUpdate& release, const TransferProgress& progress) {
                    // Wraps http_get so every request the partial download makes carries the
                    // settings' CA file.
                    const HttpGet get = [ca_file](const HttpRequest& request) {
                      HttpRequest with_ca = request;
                      with_ca.ca_file = ca_file;
                      return http_get(with_ca);
                    };
                    // Default limits; progress is handed straight through to the fetch.
                    return partial->fetch(release.download_url, agent, get, DownloadLimits{}, progress);
                  },
              .discard_download = [partial] { partial->discard(); },
              .verify =
                  [key = config.pubkey](const AvailableUpdate& release, std::span<const std::uint8_t> bytes) {
                    // Checks the bytes against the build's public key, using the signature and
                    // version that came with the release.
                    return verify_release(bytes, key, release.signature, release.version);
                  },
              .prepare = [target](
                             const AvailableUpdate&,
                             std::span<const std::uint8_t> bytes) { return prepare_release(bytes, target); },
              .stop_daemon = {},
              .start_daemon = {},
              .restart = {},
              .exit = {},
              .refused_version = [install]() -> std::optional<std::string> {
                if (!install) return std::nullopt;
                return read_refused_version(*install);
              },
              .forget_refused_version =
                  [install] {
                    if (install) forget_refused_version(*install);
                  },
              .start_thread = {},
              .pause = pause,
          },
      .update_delays = {},
      .pause = pause,
      .start_thread = workers.starter(),
      .stop = stop,
      .when_stopped = workers.stop_waker(),
      .tray_png = embedded::tray_icon_png,
      .appimage = target.appimage,
      .executable = executable,
      .started_at_login = started_at_login,
      .came_up =
          [report_up] {
            if (report_up) report_came_up(*report_up);
          },
      .rolled_back = handover.rolled_back,
  };
}

}  // namespace ombrin
