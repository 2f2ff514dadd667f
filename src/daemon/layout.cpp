/*
 * Decides where the daemon's code and Node.js runtime come from and, for an installed app, copies
 * them out of its resource folder into per-version folders under copy_root. Each copy is built in
 * a dot-named temporary folder carrying the process id, then renamed onto the target, so a partly
 * written copy never takes the target's name, and a failed copy falls back to running from inside
 * the install. The target then has its modification time refreshed, and prune_copies removes older
 * sibling folders by that time. Home and data folders come from environment variables, with the
 * passwd entry as the last resort.
 */
#include "daemon/layout.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "build_info.h"
#include "daemon/environment.h"
#include "daemon/text.h"

namespace ombrin {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> passwd_home() {
  // sysconf answers -1 when it sets no bound, and 16384 bytes are used then.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // An error, no entry for the uid, or a missing or empty home directory all give none.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || *found->pw_dir == '\0')
    return std::nullopt;
  return fs::path(found->pw_dir);
}

void report(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// Trailing separators give an empty last component; drop it so "a/b/" and "a/b" compare alike.
std::vector<fs::path> components(const fs::path& path) {
  std::vector<fs::path> parts(path.begin(), path.end());
  while (!parts.empty() && parts.back().empty()) parts.pop_back();
  return parts;
}

fs::path canonical_or_same(const fs::path& path) {
  std::error_code error;
  auto resolved = fs::canonical(path, error);
  // A path that cannot be resolved, such as one that does not exist, is compared as given.
  return error ? path : resolved;
}

void touch(const fs::path& path) {
  std::error_code ignored;
  // Marks the copy as just used, so prune_copies sorts it newest; a failure is ignored.
  fs::last_write_time(path, fs::file_time_type::clock::now(), ignored);
}

std::string runtime_version(const fs::path& version_file) {
  std::ifstream in(version_file, std::ios::binary);
  // A missing, unreadable or non-UTF-8 VERSION gives "unknown", so the runtime goes to
  // node-unknown.
  if (!in) return "unknown";
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !is_valid_utf8(text)) return "unknown";
  return std::string(trim_whitespace(text));
}

bool path_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

std::string process_id() { return std::to_string(getpid()); }

}  // namespace

fs::path profile_dir() {
  if (auto value = env_var("USERPROFILE"); value && !value->empty()) return *value;
  if (auto value = env_var("HOME"); value && !value->empty()) return *value;
  if (auto home = passwd_home()) return *home;
  return {};
}

fs::path daemon_home() {
  // An empty QUORVANE_HOME is used as it is, unlike the empty values profile_dir skips.
  if (auto value = env_var("QUORVANE_HOME")) return *value;
  return profile_dir() / "quorvane";
}

fs::path local_app_data() {
  // As with QUORVANE_HOME, an empty LOCALAPPDATA is taken as given.
  if (auto value = env_var("LOCALAPPDATA")) return *value;
  if (auto value = env_var("XDG_DATA_HOME"); value && fs::path(*value).is_absolute()) return *value;
  return profile_dir() / ".local" / "share";
}

fs::path copy_root() { return local_app_data() / "quorvane"; }

bool path_starts_with(const fs::path& path, const fs::path& root) {
  const auto inner = components(path);
  const auto outer = components(root);
  // Whole components are compared: root a/b against path a/b/c gives true, but root a/bc against
  // a/b/c gives false.
  if (outer.size() > inner.size()) return false;
  return std::equal(outer.begin(), outer.end(), inner.begin());
}

bool outside_checkout(const fs::path& executable, const fs::path& repo_root) {
  // Both sides resolve links where they can and are then normalized, so a link or ".." into the
  // checkout still counts as inside.
  return !path_starts_with(canonical_or_same(executable).lexically_normal(),
                           canonical_or_same(repo_root).lexically_normal());
}

bool outside_checkout() {
  auto executable = running_executable();
  // When the executable is unknown, it counts as inside the checkout.
  if (!executable) return false;
  return outside_checkout(*executable, build::kRepoRoot);
}

const DaemonRoot& current_daemon_root() {
  // A call before setup fixes the recorded checkout as the root.
  if (DAEMON_ROOT.get() == nullptr) DAEMON_ROOT.set(RepoRoot{build::kRepoRoot});
  return *DAEMON_ROOT.get();
}

bool is_installed() {
  const bool installed_root = std::holds_alternative<InstalledRoot>(current_daemon_root());
  return installed_root && outside_checkout();
}

DaemonRoot prepare_daemon(App& app) {
  // QUORVANE_REPO overrides every other choice and always names a checkout, even for an installed
  // app.
  if (auto repo = env_var("QUORVANE_REPO")) return RepoRoot{*repo};
  if (!outside_checkout()) return RepoRoot{build::kRepoRoot};
  auto resource_dir = app.platform().resource_dir();
  // Without a resource folder there is nothing to copy, so the recorded checkout is used.
  if (!resource_dir) return RepoRoot{build::kRepoRoot};
  return prepare_from_install(*resource_dir, build::kVersion);
}

DaemonRoot prepare_from_install(const fs::path& resource_dir, std::string_view version) {
  // An install without daemon/main.mjs falls back to the checkout, and NODE_EXE is left untouched.
  if (!path_exists(resource_dir / "daemon" / "main.mjs")) return RepoRoot{build::kRepoRoot};
  const fs::path root = copy_root();
  // The runtime is copied before the daemon, and its answer, none included, becomes NODE_EXE.
  NODE_EXE.set(copy_runtime(resource_dir, root));
  return copy_daemon(resource_dir, version, root);
}

std::optional<fs::path> copy_runtime(const fs::path& resource_dir, const fs::path& root) {
  const fs::path source = resource_dir / "node";
  // None when the install carries no node executable.
  if (!path_exists(source / "node")) return std::nullopt;
  const std::string version = runtime_version(source / "VERSION");
  const fs::path runtime = root / "runtime";
  // For example, a VERSION holding "v20.1.0\n" gives runtime/node-v20.1.0 after trim_whitespace.
  const fs::path target = runtime / ("node-" + version);
  const fs::path executable = target / "node";

  if (!path_exists(executable)) {
    // The process id keeps two processes copying at once apart, and the leading dot keeps the
    // folder out of pruning.
    const fs::path temp = runtime / (".node-" + version + "-" + process_id());
    std::error_code error, ignored;
    fs::remove_all(temp, ignored);
    fs::create_directories(temp, error);
    if (!error) fs::copy_file(source / "node", temp / "node", fs::copy_options::overwrite_existing, error);
    if (!error) {
      // A LICENSE that fails to copy does not stop the runtime from being used.
      fs::copy_file(source / "LICENSE", temp / "LICENSE", fs::copy_options::overwrite_existing, ignored);
      // Clears any leftover target so the rename can take its name.
      fs::remove_all(target, ignored);
      fs::rename(temp, target, error);
    }
    if (error) {
      report("Could not copy Node out of the app, so it runs from inside it: " + error.message());
      fs::remove_all(temp, ignored);
      // Falls back to the executable inside the install and skips touching and pruning.
      return source / "node";
    }
  }
  // Reached both after a fresh copy and when the target already existed.
  touch(target);
  // Keeps the two most recently used runtime folders, and this one whatever its place.
  prune_copies(runtime, 2, target);
  return executable;
}

DaemonRoot copy_daemon(const fs::path& resource_dir, std::string_view version, const fs::path& root) {
  const fs::path versions = root / "versions";
  const fs::path target = versions / version;

  // daemon/main.mjs marks a complete copy, and a target without it is rebuilt.
  if (!path_exists(target / "daemon" / "main.mjs")) {
    const fs::path temp = versions / ("." + std::string(version) + "-" + process_id());
    std::error_code ignored;
    fs::remove_all(temp, ignored);
    std::optional<std::string> failure;
    // Stops at the first folder that fails, and the report names that folder.
    for (const char* name : {"daemon", "web", "speech"}) {
      if (auto copied = copy_dir(resource_dir / name, temp / name); !copied) {
        failure = std::string(name) + ": " + copied.error();
        break;
      }
    }
    if (!failure) {
      fs::remove_all(target, ignored);
      std::error_code error;
      fs::rename(temp, target, error);
      if (error) failure = error.message();
    }
    if (failure) {
      // The partly filled temporary folder is left as it is; pruning never touches dot-folders.
      report("Could not copy the daemon out of the app, so it runs from inside it: " + *failure);
      // Runs from the install itself, and the existing copies are neither touched nor pruned.
      return InstalledRoot{resource_dir};
    }
  }
  touch(target);
  // Keeps the three most recently used version folders, and this one whatever its place.
  prune_copies(versions, 3, target);
  return InstalledRoot{target};
}

Status copy_dir(const fs::path& source, const fs::path& destination) {
  std::error_code error;
  fs::create_directories(destination, error);
  if (error) return fail(error.message());
  fs::directory_iterator entries(source, error);
  if (error) return fail(error.message());
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    const fs::directory_entry& entry = *entries;
    // symlink_status does not follow links, so only real folders are descended into, and every
    // other entry, links included, goes to copy_file.
    const auto status = entry.symlink_status(error);
    if (error) return fail(error.message());
    const fs::path target = destination / entry.path().filename();
    if (fs::is_directory(status)) {
      if (auto copied = copy_dir(entry.path(), target); !copied) return copied;
    } else {
      fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing, error);
      if (error) return fail(error.message());
    }
  }
  // A failed step of the listing ends the loop with the error set.
  if (error) return fail(error.message());
  return {};
}

void prune_copies(const fs::path& parent, std::size_t keep, const fs::path& current) {
  struct Copy {
    timespec modified;
    fs::path path;
  };
  std::error_code error;
  fs::directory_iterator entries(parent, error);
  if (error) return;
  std::vector<Copy> copies;
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) break;
    const fs::path path = entries->path();
    // Dot-named entries are temporary copies, in progress or left by a failure, and are never
    // counted or removed.
    if (path.filename().native().starts_with('.')) continue;
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) continue;
    // st_mtim carries nanoseconds, so two copies touched within the same second still sort apart.
    copies.push_back({info.st_mtim, path});
  }
  // Newest first; stable_sort keeps the listing order for equal times.
  std::stable_sort(copies.begin(), copies.end(), [](const Copy& a, const Copy& b) {
    if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec > b.modified.tv_sec;
    return a.modified.tv_nsec > b.modified.tv_nsec;
  });
  // With keep 2 and five copies, the three oldest go, but if current is among them only two are
  // removed.
  for (std::size_t i = keep; i < copies.size(); ++i) {
    if (copies[i].path == current) continue;
    std::error_code ignored;
    // Plain files and links are listed among the copies but are never removed.
    if (!fs::is_directory(fs::symlink_status(copies[i].path, ignored))) continue;
    fs::remove_all(copies[i].path, ignored);
  }
}

}  // namespace ombrin
