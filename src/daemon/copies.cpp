/*
 * Chooses where the daemon's code comes from and makes per-version copies of the install's daemon
 * folders and Node runtime. Each copy is built in a hidden folder named with this process's id,
 * flushed, given a marker listing every file's size and digest, then renamed into place;
 * copy_is_whole checks that marker before a copy is reused. Leftover folders of processes that no
 * longer run are removed first, and after each use older copies are pruned to a count. A failed
 * copy falls back to running from the install and only writes a line on standard error.
 */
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

// Errors are ignored: the time only orders copies for prune_copies, which keeps the newest.
void touch(const fs::path& path) {
  std::error_code ignored;
  fs::last_write_time(path, fs::file_time_type::clock::now(), ignored);
}

// A VERSION file that cannot be read or is not UTF-8 gives "unknown", so the runtime copy goes to
// "node-unknown".
std::string runtime_version(const fs::path& version_file) {
  const auto text = read_small_file(version_file, kVersionFileLimit);
  if (!text || !is_valid_utf8(*text)) return "unknown";
  return std::string(trim_whitespace(*text));
}

bool path_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// Written into a copy after its last byte reached the disk, and listing what it holds: a copy without it, or
// whose files are not as it says, is not whole and is made again.
constexpr const char* kMarker = ".ombrin-copy";
// 4 << 20 is 4 194 304 bytes.
constexpr std::size_t kMarkerLimit = std::size_t{4} << 20;

struct CopiedEntry {
  std::string path;  // inside the copy, "/"-separated
  CopiedFile file;
};

// Each "/"-separated part becomes one native path piece; for "web/app.js": slash 3 gives "web",
// start 4; find answers npos, min clamps it to 10, giving "app.js"; start 11 ends the loop.
fs::path inside(const fs::path& root, const std::string& relative) {
  fs::path path = root;
  for (std::size_t start = 0; start <= relative.size();) {
    const auto slash = std::min(relative.find('/', start), relative.size());
    path /= utf8_path(relative.substr(start, slash - start));
    start = slash + 1;
  }
  return path;
}

// Copies source into destination (made when missing) as copy_dir does, noting each file it copies.
Status copy_tree(const fs::path& source, const fs::path& destination, const std::string& prefix,
                 std::vector<CopiedEntry>& copied) {
  std::error_code error;
  fs::create_directories(destination, error);
  if (error) return fail(path_utf8(destination) + ": " + error.message());
  fs::directory_iterator entries(source, error);
  if (error) return fail(path_utf8(source) + ": " + error.message());
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    const fs::directory_entry& entry = *entries;
    // Anything not reported as a folder is copied as a file and noted with its size and digest
    // under its "/"-joined path.
    const auto kind = native::entry_kind(entry.path());
    if (!kind) return fail(kind.error());
    const std::string name = path_utf8(entry.path().filename());
    const fs::path target = destination / entry.path().filename();
    if (*kind == EntryKind::folder) {
      // Subfolders recurse with a longer prefix ("daemon/", then "daemon/lib/"); the first failure
      // stops the whole copy.
      if (auto done = copy_tree(entry.path(), target, prefix + name + "/", copied); !done) return done;
      continue;
    }
    auto file = copy_file_flushed(entry.path(), target);
    if (!file) return fail(file.error());
    copied.push_back({prefix + name, *file});
  }
  // A failed step of the listing ends the loop with the error set.
  if (error) return fail(path_utf8(source) + ": " + error.message());
  return {};
}

Status write_marker(const fs::path& folder, const std::vector<CopiedEntry>& copied) {
  std::string text;
  for (const auto& entry : copied) {
    // Each line is "{size} {digest as 16 hex digits} {path}", e.g. "1234 00000000000000ab
    // daemon/main.mjs"; only the two numbers go through the 64-byte buffer, the path is appended
    // after it.
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "%llu %016llx ", static_cast<unsigned long long>(entry.file.size),
                  static_cast<unsigned long long>(entry.file.digest));
    text += numbers + entry.path + "\n";
  }
  return write_file_atomically(folder / kMarker, text);
}

// Whether the copy is whole: its marker is there, every file it lists is there as long as it was copied and
// untouched since (written no later than the marker), and the source still has each at that length.
bool copy_is_whole(const fs::path& copy, const fs::path& source) {
  const auto text = read_small_file(copy / kMarker, kMarkerLimit);
  if (!text) return false;
  std::error_code error;
  // The marker's time is the bound: a listed file written later than it was changed after the copy
  // was sealed.
  const auto marked = fs::last_write_time(copy / kMarker, error);
  if (error) return false;
  std::size_t files = 0;
  // The listing ends with a newline, so the loop reaches the text's end without reading an empty
  // last line.
  for (std::size_t start = 0; start < text->size();) {
    const std::size_t end = std::min(text->find('\n', start), text->size());
    const std::string line = text->substr(start, end - start);
    start = end + 1;
    unsigned long long size = 0, digest = 0;
    int consumed = 0;
    // %n records where the path begins, after both numbers and the spaces that follow; a line
    // without both numbers makes the copy not whole.
    if (std::sscanf(line.c_str(), "%llu %llx %n", &size, &digest, &consumed) != 2 || consumed <= 0)
      return false;
    const std::string relative = line.substr(static_cast<std::size_t>(consumed));
    const fs::path copied = inside(copy, relative);
    // symlink_status makes a link count as not a regular file, so it cannot stand for a copied
    // file.
    if (!fs::is_regular_file(fs::symlink_status(copied, error)) || fs::file_size(copied, error) != size ||
        error)
      return false;
    if (fs::last_write_time(copied, error) > marked || error) return false;
    // The source file must still exist at the recorded size; a newer install with a different
    // length forces a fresh copy.
    if (fs::file_size(inside(source, relative), error) != size || error) return false;
    ++files;
  }
  // An empty listing counts as not whole, so a copy of nothing is always made again.
  return files > 0;
}

// Removes the half-made copies that a process which is no longer running left in `folder` (a kill, a full
// disk): ".{name}-{pid}".
void remove_abandoned(const fs::path& folder) {
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = path_utf8(it->path().filename());
    // The pid is the text after the last dash, so ".node-22.1.0-4821" gives 4821 whatever dashes
    // the version holds; at most 9 digits keeps stol within range.
    const auto dash = name.rfind('-');
    if (!name.starts_with('.') || dash == std::string::npos || dash + 1 == name.size()) continue;
    const std::string digits = name.substr(dash + 1);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        digits.size() > 9)
      continue;
    // A folder of a live process, this one included, is left alone.
    if (native::process_running(std::stol(digits))) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

// Puts a finished copy in place under its final name, once its marker stands for every byte of it.
std::optional<std::string> publish(const fs::path& temp, const fs::path& target,
                                   const std::vector<CopiedEntry>& copied) {
  // Files are flushed before the marker is written and the folder before the rename, so a marker
  // on disk never lists bytes that are not there; flushing the parent afterwards keeps the new
  // name.
  if (auto flushed = flush_tree(temp); !flushed) return flushed.error();
  if (auto marked = write_marker(temp, copied); !marked) return marked.error();
  flush_folder(temp);
  std::error_code error, ignored;
  // Whatever stood under the target name, whole or not, goes first.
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
  // A named checkout wins; with no executable known, or one inside the build checkout, the build
  // checkout is used.
  if (sources.repo) return {RepoRoot{*sources.repo}, std::nullopt, app_version};
  if (!executable || !outside_checkout(*executable, sources.build_checkout))
    return {RepoRoot{sources.build_checkout}, std::nullopt, app_version};
  return prepare_from_install(executable->parent_path(), sources, version);
}

DaemonLocation prepare_from_install(const fs::path& resource_dir, const DaemonSources& sources,
                                    std::string_view version) {
  const std::string app_version(version);
  // Without daemon/main.mjs the resource folder is not taken as an install: the build checkout is
  // used, with no runtime.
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
  remove_abandoned(runtime);

  if (!copy_is_whole(target, source)) {
    const fs::path temp = runtime / (".node-" + version + "-" + native::process_id());
    std::error_code ignored;
    // remove_abandoned skips folders of running processes, this one included, so a folder left
    // with this pid is cleared here.
    fs::remove_all(temp, ignored);
    std::vector<CopiedEntry> copied;
    std::optional<std::string> failure;
    fs::create_directories(temp, ignored);
    if (auto file = copy_file_flushed(source / node, temp / node); !file)
      failure = file.error();
    else
      copied.push_back({node, *file});
    if (!failure) {
      // LICENSE is optional: when it cannot be copied it is simply left out of the marker.
      if (auto license = copy_file_flushed(source / "LICENSE", temp / "LICENSE"))
        copied.push_back({"LICENSE", *license});
      failure = publish(temp, target, copied);
    }
    if (failure) {
      report("Could not copy Node out of the app, so it runs from inside it: " + *failure);
      fs::remove_all(temp, ignored);
      // Falls back to the executable inside the install.
      return source / node;
    }
  }
  touch(target);
  // touch makes the copy in use the newest before pruning; two runtime copies are kept, and three
  // daemon copies below.
  prune_copies(runtime, 2, target);
  return executable;
}

DaemonRoot copy_daemon(const fs::path& resource_dir, std::string_view version, const fs::path& root) {
  const fs::path versions = root / "versions";
  const fs::path target = versions / version;
  remove_abandoned(versions);

  if (!copy_is_whole(target, resource_dir)) {
    const fs::path temp = versions / ("." + std::string(version) + "-" + native::process_id());
    std::error_code ignored;
    fs::remove_all(temp, ignored);
    std::vector<CopiedEntry> copied;
    std::optional<std::string> failure;
    // All three folders must copy; the first failure stops the loop, its message prefixed with the
    // folder's name.
    for (const char* name : {"daemon", "web", "speech"}) {
      if (auto done = copy_tree(resource_dir / name, temp / name, std::string(name) + "/", copied); !done) {
        failure = std::string(name) + ": " + done.error();
        break;
      }
    }
    if (!failure) failure = publish(temp, target, copied);
    if (failure) {
      // What was copied goes: a later start copies again, and no half copy stays behind.
      report("Could not copy the daemon out of the app, so it runs from inside it: " + *failure);
      fs::remove_all(temp, ignored);
      return InstalledRoot{resource_dir};
    }
  }
  touch(target);
  prune_copies(versions, 3, target);
  return InstalledRoot{target};
}

// The noted files are dropped: no marker is written.
Status copy_dir(const fs::path& source, const fs::path& destination) {
  std::vector<CopiedEntry> copied;
  return copy_tree(source, destination, "", copied);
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
    // Names starting with a dot, the half-made copies among them, are never pruned here.
    if (path.filename().native().starts_with('.')) continue;
    const auto modified = native::entry_modified(path);
    if (!modified) continue;
    copies.push_back({*modified, path});
  }
  // Newest first, so indices from keep onward are the candidates: with keep 3 and five copies, the
  // two oldest.
  std::stable_sort(copies.begin(), copies.end(),
                   [](const Copy& a, const Copy& b) { return a.modified > b.modified; });
  // A daemon left running by an earlier version still runs from its copy.
  const std::vector<fs::path> used = copies.size() > keep ? paths_in_use() : std::vector<fs::path>{};
  for (std::size_t i = keep; i < copies.size(); ++i) {
    if (copies[i].path == current || holds_any(copies[i].path, used)) continue;
    std::error_code ignored;
    // Only folders are removed; a file or a link among the entries stays.
    if (!fs::is_directory(fs::symlink_status(copies[i].path, ignored))) continue;
    fs::remove_all(copies[i].path, ignored);
  }
}

}  // namespace ombrin
