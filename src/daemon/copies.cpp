#include "daemon/copies.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/path_list.h"
#include "base/text.h"
#include "daemon/in_use.h"
#include "daemon/native.h"
#include "daemon/paths.h"

namespace ombrin {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kVersionFileLimit = 4096;

void report(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

void touch(const fs::path& path) {
  std::error_code ignored;
  fs::last_write_time(path, fs::file_time_type::clock::now(), ignored);
}

std::string runtime_version(const fs::path& version_file) {
  const auto text = read_small_file(version_file, kVersionFileLimit);
  if (!text || !is_valid_utf8(*text)) return "unknown";
  return std::string(trim_whitespace(*text));
}

bool path_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// Puts a finished copy in place under its final name: the marker file then stands for a whole copy, even
// after a crash. Answers the failure's text.
std::optional<std::string> publish(const fs::path& temp, const fs::path& target) {
  if (auto flushed = flush_tree(temp); !flushed) return flushed.error();
  std::error_code error, ignored;
  fs::remove_all(target, ignored);
  fs::rename(temp, target, error);
  if (error) return error.message();
  flush_folder(target.parent_path());
  return std::nullopt;
}

}  // namespace

DaemonLocation prepare_daemon(const std::optional<fs::path>& executable, const DaemonSources& sources,
                              std::string_view version) {
  const std::string app_version(version);
  if (sources.repo) return {RepoRoot{*sources.repo}, std::nullopt, app_version};
  if (!executable || !outside_checkout(*executable, sources.build_checkout))
    return {RepoRoot{sources.build_checkout}, std::nullopt, app_version};
  return prepare_from_install(executable->parent_path(), sources, version);
}

DaemonLocation prepare_from_install(const fs::path& resource_dir, const DaemonSources& sources,
                                    std::string_view version) {
  const std::string app_version(version);
  if (!path_exists(resource_dir / "daemon" / "main.mjs"))
    return {RepoRoot{sources.build_checkout}, std::nullopt, app_version};
  auto node = copy_runtime(resource_dir, sources.copy_root);
  return {copy_daemon(resource_dir, version, sources.copy_root), std::move(node), app_version};
}

std::optional<fs::path> copy_runtime(const fs::path& resource_dir, const fs::path& root) {
  const fs::path source = resource_dir / "node";
  const std::string node = executable_file_name("node", native_path_style());
  if (!path_exists(source / node)) return std::nullopt;
  const std::string version = runtime_version(source / "VERSION");
  const fs::path runtime = root / "runtime";
  const fs::path target = runtime / ("node-" + version);
  fs::path executable = target / node;

  if (!path_exists(executable)) {
    const fs::path temp = runtime / (".node-" + version + "-" + native::process_id());
    std::error_code error, ignored;
    fs::remove_all(temp, ignored);
    fs::create_directories(temp, error);
    if (!error) fs::copy_file(source / node, temp / node, fs::copy_options::overwrite_existing, error);
    std::optional<std::string> failure;
    if (error) failure = error.message();
    if (!failure) {
      fs::copy_file(source / "LICENSE", temp / "LICENSE", fs::copy_options::overwrite_existing, ignored);
      failure = publish(temp, target);
    }
    if (failure) {
      report("Could not copy Node out of the app, so it runs from inside it: " + *failure);
      fs::remove_all(temp, ignored);
      return source / node;
    }
  }
  touch(target);
  prune_copies(runtime, 2, target);
  return executable;
}

DaemonRoot copy_daemon(const fs::path& resource_dir, std::string_view version, const fs::path& root) {
  const fs::path versions = root / "versions";
  const fs::path target = versions / version;

  if (!path_exists(target / "daemon" / "main.mjs")) {
    const fs::path temp = versions / ("." + std::string(version) + "-" + native::process_id());
    std::error_code ignored;
    fs::remove_all(temp, ignored);
    std::optional<std::string> failure;
    for (const char* name : {"daemon", "web", "speech"}) {
      if (auto copied = copy_dir(resource_dir / name, temp / name); !copied) {
        failure = std::string(name) + ": " + copied.error();
        break;
      }
    }
    if (!failure) failure = publish(temp, target);
    if (failure) {
      // The partly filled temporary folder is left as it is; pruning never touches dot-folders.
      report("Could not copy the daemon out of the app, so it runs from inside it: " + *failure);
      return InstalledRoot{resource_dir};
    }
  }
  touch(target);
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
    const auto kind = native::entry_kind(entry.path());
    if (!kind) return fail(kind.error());
    const fs::path target = destination / entry.path().filename();
    if (*kind == EntryKind::folder) {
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
    std::int64_t modified;
    fs::path path;
  };
  std::error_code error;
  fs::directory_iterator entries(parent, error);
  if (error) return;
  std::vector<Copy> copies;
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) break;
    const fs::path path = entries->path();
    if (path.filename().native().starts_with('.')) continue;
    const auto modified = native::entry_modified(path);
    if (!modified) continue;
    copies.push_back({*modified, path});
  }
  std::stable_sort(copies.begin(), copies.end(),
                   [](const Copy& a, const Copy& b) { return a.modified > b.modified; });
  // A daemon left running by an earlier version still runs from its copy.
  const std::vector<fs::path> used = copies.size() > keep ? paths_in_use() : std::vector<fs::path>{};
  for (std::size_t i = keep; i < copies.size(); ++i) {
    if (copies[i].path == current || holds_any(copies[i].path, used)) continue;
    std::error_code ignored;
    if (!fs::is_directory(fs::symlink_status(copies[i].path, ignored))) continue;
    fs::remove_all(copies[i].path, ignored);
  }
}

}  // namespace ombrin
