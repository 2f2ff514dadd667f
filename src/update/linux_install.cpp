/*
 * Puts a downloaded Linux release in place of the running copy. The release is either a gzip tar
 * archive unpacked into a new folder beside the install folder, or an AppImage written beside the
 * running one. Each prepare step builds the new copy under a hidden ".<name>.new-XXXXXX" name and
 * returns a PreparedRelease. Its commit() swaps the copy in by rename, and its destructor removes
 * it if never committed. Unpacking refuses entries whose names or link targets leave the new
 * folder, checked before writing and again on disk afterwards. Other helpers check whether the
 * location may be replaced, remove leftovers of interrupted installs, and accept an AppImage path
 * only when its mount holds the running executable.
 */
#include "update/linux_install.h"

#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "update/archive_handles.h"
#include "update/updater_config.h"

namespace ombrin {
namespace fs = std::filesystem;
namespace {

bool has_prefix(std::span<const std::uint8_t> bytes, std::string_view prefix) {
  // Compares raw bytes to check a file's leading magic; a buffer shorter than the prefix never
  // matches.
  return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

// An archive name as its components, without empty and "." parts; none for an absolute name or one
// with a ".." component.
std::optional<std::vector<std::string>> relative_components(std::string_view name) {
  // Absolute names are refused outright; the loop below walks the slash-separated parts.
  if (name.starts_with('/')) return std::nullopt;
  std::vector<std::string> parts;
  while (!name.empty()) {
    const auto slash = name.find('/');
    const std::string_view part = name.substr(0, slash);
    // Any ".." is refused even when it would stay inside. For "./bin//ombrin" the loop yields
    // {"bin", "ombrin"}, while "a/../b" gives nullopt.
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  return parts;
}

// Whether a link stored at `parts` with this target stays inside the unpacked folder, read lexically.
bool link_target_stays_inside(const std::vector<std::string>& parts, std::string_view target) {
  if (target.empty() || target.starts_with('/')) return false;
  // parts is never empty here because place_entry skips empty names first. For a link at bin/run,
  // depth starts at 1, so "../lib/x" goes to 0 and then 2 and passes, while "../../x" fails at the
  // second "..".
  std::size_t depth = parts.size() - 1;  // the link's folder
  while (!target.empty()) {
    const auto slash = target.find('/');
    const std::string_view part = target.substr(0, slash);
    if (part == "..") {
      if (depth == 0) return false;
      --depth;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    if (slash == std::string_view::npos) break;
    target.remove_prefix(slash + 1);
  }
  return true;
}

// True when some existing component of root/parts is a link (the last one included when asked).
bool passes_through_link(const fs::path& root, const std::vector<std::string>& parts, bool include_last) {
  // root itself is not checked; it is the canonical folder from unpack_release_archive.
  fs::path path = root;
  const std::size_t checked = include_last ? parts.size() : parts.size() - 1;
  for (std::size_t i = 0; i < checked; ++i) {
    path /= parts[i];
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return false;  // nothing there yet, nor below it
    // lstat, not stat, so the link itself is seen rather than what it points to.
    if (S_ISLNK(info.st_mode)) return true;
  }
  return false;
}

fs::path join(const fs::path& root, const std::vector<std::string>& parts) {
  fs::path path = root;
  for (const auto& part : parts) path /= part;
  return path;
}

bool is_within(const fs::path& path, const fs::path& root) {
  // Whole components are compared, so /opt/app-x is not inside /opt/app. Both paths must be in the
  // same form, which is canonical here.
  auto it = path.begin();
  for (const auto& part : root) {
    if (it == path.end() || *it != part) return false;
    ++it;
  }
  return true;
}

// Every link of the unpacked tree, resolved by the file system, must end inside it; this catches
// chains of links that each looked harmless on their own.
Status check_links_resolve_inside(const fs::path& root) {
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); it != fs::recursive_directory_iterator();
       it.increment(error)) {
    // An iteration error stops the walk and is reported after the loop rather than passing
    // unchecked.
    if (error) break;
    if (!it->is_symlink(error)) continue;
    // weakly_canonical follows the whole chain of links and keeps a missing tail lexical. A chain
    // ending outside root, or one that cannot be resolved, fails.
    const fs::path resolved = fs::weakly_canonical(it->path(), error);
    if (error || !is_within(resolved, root))
      return fail("the release archive holds a link that leads outside its folder: " +
                  it->path().lexically_relative(root).string());
  }
  if (error) return fail("the unpacked release could not be checked: " + error.message());
  return {};
}

std::string archive_text(archive* a) {
  // libarchive may have no message set, so a fixed text stands in.
  const char* text = archive_error_string(a);
  return text ? text : "unknown error";
}

// What the disk said when a write failed, with the file it was writing: a full disk is "No space left on
// device" in the system's own words.
std::string write_failure(archive* out, const std::string& name) {
  // archive_errno is zero when libarchive failed for a reason of its own, and then its message is
  // used instead.
  const int error = archive_errno(out);
  return name + ": " + (error != 0 ? os_error_text(error) : archive_text(out));
}

// Every answer but a clean one fails: libarchive reports a short write as a mere warning and pads the
// file to its declared size with zeros, which would install a damaged copy.
Status copy_entry_data(archive* in, archive* out, const std::string& name) {
  const void* block = nullptr;
  std::size_t size = 0;
  la_int64_t offset = 0;
  while (true) {
    // Each block carries its own offset, so gaps in a sparse file are written at the right places.
    const int r = archive_read_data_block(in, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return {};
    // Warnings from the reader are accepted; only worse answers fail.
    if (r < ARCHIVE_WARN) return fail("the release archive is damaged: " + archive_text(in));
    if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK)
      return fail(write_failure(out, name));
  }
}

// Checks one entry and points it into `root`; the entry's own name appears in the failure text.
Status place_entry(archive_entry* entry, const fs::path& root, bool& skip) {
  // A null pathname becomes an empty name, which has no components and is skipped like the top
  // folder.
  const char* raw_name = archive_entry_pathname(entry);
  const std::string name = raw_name ? raw_name : "";
  const auto parts = relative_components(name);
  if (!parts) return fail("the release archive holds an entry that leaves its folder: " + name);
  skip = parts->empty();  // the archive's own top folder: the new folder already stands for it
  if (skip) return {};

  const char* hardlink = archive_entry_hardlink(entry);
  const auto type = archive_entry_filetype(entry);
  // A hard link's target is an archive name too. It is checked like a name and rewritten to an
  // absolute path under root, so libarchive links to the file already unpacked.
  if (hardlink) {
    const auto target = relative_components(hardlink);
    if (!target || target->empty())
      return fail("the release archive holds a link that leads outside its folder: " + name);
    // The target itself is checked as well, so a hard link cannot point at a symlink written
    // earlier by this archive.
    if (passes_through_link(root, *target, true))
      return fail("the release archive holds a link that leads outside its folder: " + name);
    archive_entry_set_hardlink(entry, join(root, *target).c_str());
  } else if (type == AE_IFLNK) {
    const char* target = archive_entry_symlink(entry);
    // Symlinks keep their relative target as written. Only a lexical check is possible before
    // writing, and check_links_resolve_inside repeats it on disk afterwards.
    if (!target || !link_target_stays_inside(*parts, target))
      return fail("the release archive holds a link that leads outside its folder: " + name);
  } else if (type != AE_IFREG && type != AE_IFDIR) {
    return fail("the release archive holds a device, pipe or socket: " + name);
  }
  // An entry may not overwrite a symlink that an earlier entry created, nor be written below one.
  if (passes_through_link(root, *parts, true))
    return fail("the release archive writes through a link: " + name);

  archive_entry_set_pathname(entry, join(root, *parts).c_str());
  // Modes are kept, but never set-user-ID, set-group-ID or sticky bits.
  archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
  return {};
}

Status write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // write may take fewer bytes than asked. The loop writes the rest and retries when a signal
    // interrupts it.
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace

Status unpack_release_archive(std::span<const std::uint8_t> archive_bytes, const fs::path& destination) {
  std::error_code error;
  // Canonical so that is_within and passes_through_link compare against the real path of the
  // folder.
  const fs::path root = fs::canonical(destination, error);
  if (error) return fail("the folder for the new release is missing: " + error.message());

  ArchiveReaderPtr in(archive_read_new());
  ArchiveWriterPtr out(archive_write_disk_new());
  if (!in || !out) return fail("the archive library could not start");
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // Entries are written under `root` by absolute names, so the library's refusal of absolute names
  // cannot be used; place_entry refuses them before the names are rewritten.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  // The bytes are read in place, so archive_bytes must stay alive until in is freed when this
  // function returns.
  if (archive_read_open_memory(in.get(), archive_bytes.data(), archive_bytes.size()) != ARCHIVE_OK)
    return fail("the release is not a gzip-compressed tar archive: " + archive_text(in.get()));

  bool any_entry = false;
  while (true) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return fail("the release archive is damaged: " + archive_text(in.get()));
    // Only gzip compression is accepted; libarchive reads an uncompressed tar as well.
    if (!any_entry && archive_filter_code(in.get(), 0) != ARCHIVE_FILTER_GZIP)
      return fail("the release is not a gzip-compressed tar archive");
    any_entry = true;

    bool skip = false;
    // place_entry rewrites the entry's pathname to an absolute path under root before its header
    // is written.
    if (auto placed = place_entry(entry, root, skip); !placed) return placed;
    if (skip) continue;
    // Error texts use the name relative to root, so they show the archive name rather than the
    // full path.
    const std::string name = fs::path(archive_entry_pathname(entry)).lexically_relative(root).string();
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) return fail(write_failure(out.get(), name));
    // Entries without data, such as folders and empty files, skip the copy.
    if (archive_entry_size(entry) > 0) {
      if (auto copied = copy_entry_data(in.get(), out.get(), name); !copied) return copied;
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) return fail(write_failure(out.get(), name));
  }
  // An archive holding only its top folder still counts as having an entry. The missing executable
  // is then caught later by prepare_install_folder.
  if (!any_entry) return fail("the release archive is empty");
  // Folder modes and times are applied here, after their contents.
  if (archive_write_close(out.get()) != ARCHIVE_OK) return fail(write_failure(out.get(), root.string()));
  // Runs after close, so every link the archive made is on disk when it is resolved.
  return check_links_resolve_inside(root);
}

namespace {

std::unexpected<InstallFailure> failed(InstallStep step, std::string cause) {
  return std::unexpected(InstallFailure{step, std::move(cause)});
}

// The new folder beside the installed one, until it is swapped in.
class PreparedFolder final : public PreparedRelease {
 public:
  PreparedFolder(fs::path current, fs::path fresh) : current_(std::move(current)), fresh_(std::move(fresh)) {}
  // Until a commit succeeds, the new folder is removed on every early return from
  // prepare_install_folder, and also after a preparation that is never used.
  ~PreparedFolder() override {
    if (!swapped_) remove_tree(fresh_);
  }
  PreparedFolder(const PreparedFolder&) = delete;
  PreparedFolder& operator=(const PreparedFolder&) = delete;

  std::expected<InstallOutcome, InstallFailure> commit() override {
    // RENAME_EXCHANGE swaps both names in one step, so current_ always names a complete folder.
    // The old copy ends up under fresh_.
    if (::renameat2(AT_FDCWD, fresh_.c_str(), AT_FDCWD, current_.c_str(), RENAME_EXCHANGE) != 0)
      return failed(InstallStep::swap, os_error_text(errno));
    // Set before clean-up so the destructor leaves fresh_ alone, since it now holds the old copy.
    swapped_ = true;
    // The old copy now sits at the new folder's name; keep it as the previous copy. Failures here are
    // clean-up failures: the new release is already in place.
    const fs::path parent = current_.parent_path();
    const fs::path previous = previous_copy_of(current_);
    // An older previous copy is removed first, since rename cannot replace a non-empty folder.
    remove_tree(previous);
    std::error_code ignored;
    fs::rename(fresh_, previous, ignored);
    flush_folder(parent);
    return InstallOutcome::replaced;
  }

 private:
  fs::path current_, fresh_;
  bool swapped_ = false;
};

// The new AppImage written beside the running one, until it is renamed over it.
class PreparedAppImage final : public PreparedRelease {
 public:
  PreparedAppImage(fs::path target, fs::path temporary)
      : target_(std::move(target)), temporary_(std::move(temporary)) {}
  ~PreparedAppImage() override {
    // After a successful rename the temporary name is gone, so only an uncommitted file is
    // unlinked.
    if (!renamed_) ::unlink(temporary_.c_str());
  }
  PreparedAppImage(const PreparedAppImage&) = delete;
  PreparedAppImage& operator=(const PreparedAppImage&) = delete;

  std::expected<InstallOutcome, InstallFailure> commit() override {
    // rename replaces the target's name in one step, so the path names either the old file or the
    // complete new one.
    if (::rename(temporary_.c_str(), target_.c_str()) != 0)
      return failed(InstallStep::swap, target_.string() + ": " + os_error_text(errno));
    renamed_ = true;
    flush_folder(target_.parent_path());
    return InstallOutcome::replaced;
  }

 private:
  fs::path target_, temporary_;
  bool renamed_ = false;
};

}  // namespace

Prepared prepare_install_folder(const fs::path& install_dir, std::span<const std::uint8_t> archive_bytes) {
  const fs::path folder = install_dir.lexically_normal();
  // A trailing slash leaves an empty filename after normalising, so the parent is used. For
  // /opt/ombrin/, current is /opt/ombrin and parent is /opt.
  const fs::path current = folder.has_filename() ? folder : folder.parent_path();
  const fs::path parent = current.parent_path();

  struct stat old_info {};
  // The old folder's mode is kept and given to the new folder once it is complete.
  if (::stat(current.c_str(), &old_info) != 0 || !S_ISDIR(old_info.st_mode))
    return failed(InstallStep::place, current.string() + ": " + os_error_text(errno));

  // The new folder is made in the same parent so the exchange rename stays within one file system.
  // For /opt/ombrin the pattern is /opt/.ombrin.new-XXXXXX.
  std::string pattern = (parent / ("." + current.filename().string() + ".new-XXXXXX")).string();
  if (!::mkdtemp(pattern.data()))
    return failed(InstallStep::unpack, parent.string() + ": " + os_error_text(errno));
  // Created right after mkdtemp, so every failure below removes the folder through the destructor.
  auto prepared = std::make_unique<PreparedFolder>(current, fs::path(pattern));
  const fs::path fresh = pattern;

  if (auto unpacked = unpack_release_archive(archive_bytes, fresh); !unpacked)
    return failed(InstallStep::unpack, unpacked.error());

  struct stat program {};
  const fs::path executable = fresh / "ombrin";
  // lstat so that a symlink named ombrin does not count. The file must be regular and executable
  // by its owner.
  if (::lstat(executable.c_str(), &program) != 0 || !S_ISREG(program.st_mode) ||
      (program.st_mode & S_IXUSR) == 0)
    return failed(InstallStep::unpack, "the release archive does not hold an executable ombrin");

  ::chmod(fresh.c_str(), old_info.st_mode & 07777);
  // A disk that fills up may say so only when the written data reaches it.
  UniqueFd fd(::open(fresh.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // syncfs flushes the whole file system that holds the folder, so write errors show up before the
  // swap.
  if (!fd.valid() || ::syncfs(fd.get()) != 0) return failed(InstallStep::unpack, os_error_text(errno));
  return prepared;
}

Prepared prepare_appimage(const fs::path& appimage, std::span<const std::uint8_t> bytes) {
  std::error_code error;
  // Resolved so that a symlink to the AppImage leads to its real file being replaced, not the
  // link. An unresolvable path is used as given.
  fs::path target = fs::canonical(appimage, error);
  if (error) target = appimage;
  mode_t mode = 0755;
  // The new file takes the old file's permission bits, or 0755 when the old one cannot be read.
  if (struct stat info{}; ::stat(target.c_str(), &info) == 0) mode = info.st_mode & 0777;

  std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".new-XXXXXX")).string();
  // mkstemp creates the file exclusively with mode 0600; fchmod below sets the final mode.
  UniqueFd fd(::mkstemp(pattern.data()));
  if (fd.get() < 0)
    return failed(InstallStep::unpack, target.parent_path().string() + ": " + os_error_text(errno));
  auto prepared = std::make_unique<PreparedAppImage>(target, fs::path(pattern));
  if (auto written = write_all(fd.get(), bytes); !written)
    return failed(InstallStep::unpack, written.error());
  // The data is flushed before the file can be renamed over the target. close is checked because
  // it may report a failed write.
  if (::fchmod(fd.get(), mode) != 0 || ::fsync(fd.get()) != 0 || fd.close() != 0)
    return failed(InstallStep::unpack, os_error_text(errno));
  return prepared;
}

// Prepares and commits at once. When the commit fails, the prepared release is dropped and its new
// copy removed.
std::expected<void, InstallFailure> replace_install_folder(const fs::path& install_dir,
                                                           std::span<const std::uint8_t> archive) {
  auto prepared = prepare_install_folder(install_dir, archive);
  if (!prepared) return std::unexpected(prepared.error());
  if (auto done = (*prepared)->commit(); !done) return std::unexpected(done.error());
  return {};
}

std::expected<void, InstallFailure> replace_appimage(const fs::path& appimage,
                                                     std::span<const std::uint8_t> bytes) {
  auto prepared = prepare_appimage(appimage, bytes);
  if (!prepared) return std::unexpected(prepared.error());
  if (auto done = (*prepared)->commit(); !done) return std::unexpected(done.error());
  return {};
}

Prepared prepare_on_linux(std::span<const std::uint8_t> release, const std::optional<fs::path>& appimage,
                          const std::optional<fs::path>& resource_dir) {
  // An AppImage path takes precedence over an install folder, and the release must then start with
  // the ELF magic.
  if (appimage && !appimage->empty()) {
    if (!has_prefix(release,
                    "\x7f"
                    "ELF"))
      return failed(InstallStep::unpack, "invalid updater binary format");
    return prepare_appimage(*appimage, release);
  }
  std::error_code error;
  // A folder counts as installed only when it holds a regular file named ombrin, and the release
  // must then start with the gzip magic bytes.
  if (resource_dir && fs::is_regular_file(*resource_dir / "ombrin", error)) {
    if (!has_prefix(release, "\x1f\x8b")) return failed(InstallStep::unpack, "invalid updater binary format");
    return prepare_install_folder(*resource_dir, release);
  }
  return failed(InstallStep::place,
                "this copy of Ombrin is neither an AppImage nor an installed folder holding ombrin");
}

namespace {

// The folder an install writes its new copy into.
fs::path replaced_folder(const std::optional<fs::path>& appimage,
                         const std::optional<fs::path>& install_dir) {
  std::error_code error;
  if (appimage && !appimage->empty()) {
    // Resolved the same way as in prepare_appimage, so the checks and the leftover clean-up look
    // in the folder the install writes into.
    fs::path target = fs::canonical(*appimage, error);
    return (error ? *appimage : target).parent_path();
  }
  // install_dir must hold a value here; both callers return early when neither path is given.
  const fs::path folder = install_dir->lexically_normal();
  return (folder.has_filename() ? folder : folder.parent_path()).parent_path();
}

bool is_mount_point(const fs::path& folder) {
  struct stat inside {
  }, above{};
  // A folder is a mount point when its parent lies on another device, or when it is its own
  // parent, as / is.
  return ::stat(folder.c_str(), &inside) == 0 && S_ISDIR(inside.st_mode) &&
         ::stat((folder / "..").c_str(), &above) == 0 &&
         (inside.st_dev != above.st_dev || inside.st_ino == above.st_ino);
}

}  // namespace

std::expected<void, PlaceProblem> check_can_replace(const std::optional<fs::path>& appimage,
                                                    const std::optional<fs::path>& install_dir) {
  using Kind = PlaceProblem::Kind;
  if ((!appimage || appimage->empty()) && !install_dir)
    return std::unexpected(PlaceProblem{.kind = Kind::unknown_layout, .subject = {}, .cause = {}});
  const fs::path folder = replaced_folder(appimage, install_dir);
  // Checks the parent folder, where the new copy is created and the rename is made, for the right
  // to add and remove entries.
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    return std::unexpected(
        PlaceProblem{.kind = Kind::not_writable, .subject = folder.string(), .cause = os_error_text(errno)});
  return {};
}

std::expected<void, PlaceProblem> check_can_update_here(std::string_view bundle_type,
                                                        const std::optional<fs::path>& appimage,
                                                        const std::optional<fs::path>& install_dir) {
  // A bundle type left to a package manager is refused before any path is looked at.
  if (left_to_package_manager(bundle_type))
    return std::unexpected(PlaceProblem{
        .kind = PlaceProblem::Kind::package_managed, .subject = std::string(bundle_type), .cause = {}});
  return check_can_replace(appimage, install_dir);
}

void remove_interrupted_installs(const std::optional<fs::path>& appimage,
                                 const std::optional<fs::path>& install_dir) {
  if ((!appimage || appimage->empty()) && !install_dir) return;
  std::error_code error;
  // running is named the same way the prepare functions name it, so the prefix matches what they
  // created.
  const fs::path running =
      appimage && !appimage->empty() ? fs::canonical(*appimage, error) : install_dir->lexically_normal();
  if (error) return;
  const std::string name = (running.has_filename() ? running : running.parent_path()).filename().string();
  const std::string prefix = "." + name + ".new-";
  // For ombrin, the prefix is ".ombrin.new-", and entries such as ".ombrin.new-a1B2c3" are
  // removed.
  for (fs::directory_iterator it(replaced_folder(appimage, install_dir), error), end; !error && it != end;
       it.increment(error)) {
    const std::string entry = it->path().filename().string();
    // mkdtemp and mkstemp add six characters to the pattern.
    if (entry.size() == prefix.size() + 6 && entry.starts_with(prefix)) remove_tree(it->path());
  }
}

std::optional<fs::path> trusted_appimage(const std::optional<std::string>& appimage,
                                         const std::optional<std::string>& appdir,
                                         const std::optional<fs::path>& executable) {
  // All three inputs are needed; if any is missing the copy is not treated as an AppImage.
  if (!appimage || appimage->empty() || !appdir || appdir->empty() || !executable) return std::nullopt;
  std::error_code error;
  const fs::path mount = fs::canonical(*appdir, error);
  // APPDIR must resolve to a real mount point.
  if (error || !is_mount_point(mount)) return std::nullopt;
  const fs::path program = fs::canonical(*executable, error);
  // An empty relative path means none could be formed. For mount /tmp/.mount_x and program
  // /usr/bin/ombrin, the relative path starts with "..", so the executable lies outside and
  // nullopt is returned.
  if (error || program.lexically_relative(mount).empty() ||
      *program.lexically_relative(mount).begin() == "..")
    return std::nullopt;
  // Only then is the APPIMAGE path accepted, and only as a regular file. It is returned as given,
  // not resolved.
  if (!fs::is_regular_file(*appimage, error)) return std::nullopt;
  return fs::path(*appimage);
}

void keep_previous_appimage(const fs::path& appimage) {
  std::error_code ignored;
  // overwrite_existing replaces a copy kept by an earlier update. A failed copy is ignored,
  // leaving only the chance to roll back missing.
  fs::copy_file(appimage, previous_copy_of(appimage), fs::copy_options::overwrite_existing, ignored);
}

}  // namespace ombrin
