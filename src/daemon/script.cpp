/*
 * Builds the command that runs one of the daemon's scripts. daemon_command picks the script file
 * and working folder by whether the location holds an installed root or a repository root, and
 * fails if that file is absent. It then fills in the program, the arguments and the search path
 * from child_path. Its environment is the inherited one with a few variables set over it by
 * variables_with. Only the main script gets a session of its own.
 */
#include "daemon/script.h"

#include <utility>
#include <variant>

#include "base/path_list.h"
#include "daemon/child_path.h"
#include "daemon/windows_rules.h"

namespace ombrin {
namespace fs = std::filesystem;

namespace {

// Maps each script to the file stem used for both the .mjs and the .ts file; the trailing return
// covers a value outside the enum.
const char* script_name(Script script) {
  switch (script) {
    case Script::main:
      return "main";
    case Script::stop:
      return "stop";
    case Script::restart:
      return "restart";
  }
  return "main";
}

// The variables with the given ones replaced in place, or added at the end.
std::vector<std::string> variables_with(const std::vector<std::string>& variables,
                                        const std::vector<std::pair<std::string, std::string>>& changes) {
  std::vector<std::string> entries;
  std::vector<bool> placed(changes.size(), false);
  const PathStyle style = native_path_style();
  for (const std::string& text : variables) {
    const std::string_view name = std::string_view(text).substr(0, text.find('='));
    bool replaced = false;
    for (std::size_t i = 0; i < changes.size(); ++i) {
      // Names compare under the native path style's rules for variable names; an entry without '='
      // never matches and is kept as it is.
      if (!same_variable_name(name, changes[i].first, style) || text.find('=') == std::string::npos) continue;
      // When our environment holds the same name twice, the first is replaced and later ones are
      // dropped, so each change appears once.
      if (!placed[i]) entries.push_back(changes[i].first + "=" + changes[i].second);
      placed[i] = replaced = true;
    }
    if (!replaced) entries.push_back(text);
  }
  for (std::size_t i = 0; i < changes.size(); ++i)
    if (!placed[i]) entries.push_back(changes[i].first + "=" + changes[i].second);
  return entries;
}

}  // namespace

std::expected<DaemonCommand, DaemonProblem> daemon_command(const DaemonLocation& location,
                                                           const DaemonSite& site,
                                                           const ScriptEnvironment& environment,
                                                           Script script) {
  const bool installed = std::holds_alternative<InstalledRoot>(location.root);
  const std::string name = script_name(script);
  DaemonCommand command;
  fs::path script_path;
  if (installed) {
    script_path = std::get<InstalledRoot>(location.root).path / "daemon" / (name + ".mjs");
    // An installed copy runs in the profile folder, while a repository checkout runs from the
    // repository root and uses the TypeScript source.
    command.working_dir = environment.profile;
  } else {
    const fs::path& root = std::get<RepoRoot>(location.root).path;
    script_path = root / "packages" / "daemon" / "src" / (name + ".ts");
    command.working_dir = root;
  }
  std::error_code error;
  if (!fs::exists(script_path, error))
    return std::unexpected(DaemonProblem{.kind = DaemonProblem::Kind::script_missing, .path = script_path});

  command.program = location.node.value_or("node");
  command.args = {path_utf8(script_path)};
  const ChildPath path =
      child_path(environment.profile, environment.appdata, environment.path, native_path_style());
  for (const auto& entry : path.entries) command.search_path.push_back(utf8_path(entry));
  command.own_path = environment.path;
  // The daemon meets us where we look for it, whatever it would make of our environment on its own.
  std::vector<std::pair<std::string, std::string>> changes = {
      {"QUORVANE_HOME", path_utf8(site.home)},
      {"QUORVANE_PORT", std::to_string(site.port)},
  };
  // PATH is replaced only when child_path produced a joined value; otherwise the inherited PATH
  // stays.
  if (path.joined) changes.emplace_back("PATH", *path.joined);
  if (installed)
    changes.emplace_back("QUORVANE_VERSION", location.app_version.empty() ? "unknown" : location.app_version);
  command.environment = variables_with(environment.variables, changes);
  command.new_session = script == Script::main;
  return command;
}

}  // namespace ombrin
