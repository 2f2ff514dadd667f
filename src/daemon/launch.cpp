/*
 * Starts the daemon's main script as a child process once its home folder exists and its log can
 * be opened. The steps run in this order: home, command, log for output, log for errors, spawn.
 * The first step that fails returns a DaemonProblem naming its kind, and no child is started.
 */
#include "daemon/launch.h"

#include "daemon/log.h"
#include "daemon/native.h"

namespace ombrin {
namespace fs = std::filesystem;

namespace {

// The home holds the daemon's key: a folder made here is the user's alone. One that exists is left as it is.
Status make_home(const fs::path& home) {
  std::error_code error;
  // Whatever permissions an existing home has are kept, since only a missing one goes through
  // make_private_folder.
  if (fs::is_directory(home, error)) return {};
  // Parent folders get default permissions, and only the home itself is made private.
  if (home.has_parent_path()) fs::create_directories(home.parent_path(), error);
  if (error) return fail(error.message());
  return native::make_private_folder(home);
}

std::unexpected<DaemonProblem> problem(DaemonProblem::Kind kind, std::string text, fs::path path = {}) {
  return std::unexpected(DaemonProblem{.kind = kind, .path = std::move(path), .text = std::move(text)});
}

}  // namespace

std::expected<std::shared_ptr<ChildProcess>, DaemonProblem> launch_daemon(
    const DaemonLocation& location, const DaemonSite& site, const ScriptEnvironment& environment) {
  if (auto made = make_home(site.home); !made)
    return problem(DaemonProblem::Kind::home_not_made, made.error(), site.home);
  auto command = daemon_command(location, site, environment, Script::main);
  if (!command) return std::unexpected(command.error());
  auto out = open_log(site.home);
  if (!out) return problem(DaemonProblem::Kind::log_not_opened, out.error());
  // The log is opened a second time, so output and errors each get a descriptor of their own, both
  // appending to daemon.log.
  auto err = open_log(site.home);
  if (!err) return problem(DaemonProblem::Kind::log_not_opened, err.error());
  auto child = spawn_child(*command, out->get(), err->get());
  if (!child) return problem(DaemonProblem::Kind::not_started, child.error());
  return std::move(*child);
}

}  // namespace ombrin
