#include "update/rollback.h"

#include "base/files.h"
#include "update/install_steps.h"

namespace ombrin {
namespace fs = std::filesystem;
namespace {

// A version is a short line of text; anything longer is not ours.
constexpr std::size_t kVersionFileLimit = 256;

fs::path beside(const fs::path& install, const std::string& suffix) {
  const fs::path normal = install.lexically_normal();
  const fs::path named = normal.has_filename() ? normal : normal.parent_path();
  return named.parent_path() / (named.filename().string() + suffix);
}

}  // namespace

fs::path refused_version_file(const fs::path& install) { return beside(install, ".failed-version"); }

std::optional<std::string> read_refused_version(const fs::path& install) {
  auto text = read_small_file(refused_version_file(install), kVersionFileLimit);
  if (!text) return std::nullopt;
  while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
  if (text->empty()) return std::nullopt;
  return text;
}

Status remember_refused_version(const fs::path& install, const std::string& version) {
  return write_file_atomically(refused_version_file(install), version + "\n", 0600);
}

void forget_refused_version(const fs::path& install) {
  std::error_code ignored;
  fs::remove(refused_version_file(install), ignored);
}

Status restore_previous(const fs::path& install) {
  const fs::path normal = install.lexically_normal();
  const fs::path current = normal.has_filename() ? normal : normal.parent_path();
  const fs::path previous = previous_copy_of(current);
  std::error_code error;
  if (!fs::exists(fs::symlink_status(previous, error)))
    return fail(previous.string() + ": there is no previous copy");
  if (!fs::is_directory(fs::symlink_status(current, error))) {
    // A file (an AppImage) is replaced in one rename.
    fs::rename(previous, current, error);
    if (error) return fail(current.string() + ": " + error.message());
    flush_folder(current.parent_path());
    return {};
  }
  // A folder cannot be renamed over a folder that holds files: the failed one moves aside first.
  const fs::path failed = beside(current.parent_path() / ("." + current.filename().string()), ".failed");
  remove_tree(failed);
  fs::rename(current, failed, error);
  if (error) return fail(current.string() + ": " + error.message());
  fs::rename(previous, current, error);
  if (error) {
    std::error_code ignored;
    fs::rename(failed, current, ignored);
    return fail(current.string() + ": " + error.message());
  }
  flush_folder(current.parent_path());
  remove_tree(failed);
  return {};
}

WatchResult watch_new_copy(const NewCopyWatch& watch) {
  auto started = watch.start_new();
  if (started) {
    if ((*started)->wait(watch.limit) == Arrival::came_up) return {};
    (*started)->end();
  }
  // Not started, ended or silent: the previous copy comes back.
  if (auto restored = restore_previous(watch.install); !restored)
    return {WatchOutcome::not_restored, restored.error()};
  // The notice and the refusal still matter when this file cannot be written; the restore goes on.
  (void)remember_refused_version(watch.install, watch.new_version);
  if (auto again = watch.start_previous(watch.new_version); !again)
    return {WatchOutcome::not_restored, again.error()};
  return {WatchOutcome::rolled_back, {}};
}

}  // namespace ombrin
