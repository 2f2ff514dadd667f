/*
 * Turns a downloaded release into an installer file and builds the argument lists that start it.
 * recognise_release_format reads the leading bytes. installer_from_release keeps a bare NSIS or
 * MSI release whole and unpacks a zip through libarchive. write_installer stores the bytes under a
 * fresh random folder with a fixed file name, and that path feeds msi_arguments.
 * shell_execute_error_text turns a failed launch code into text.
 */
#include "update/windows_handover.h"

#include <archive_entry.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>

#include "update/archive_handles.h"

namespace ombrin {
namespace fs = std::filesystem;
namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// Returns at the first regular entry whose name ends in ".exe" or ".msi" (case-sensitive), so
// later installers in the zip are never read; the suffix alone sets the kind.
Result<Installer> installer_from_zip(std::span<const std::uint8_t> zip) {
  ArchiveReaderPtr reader(archive_read_new());
  if (!reader) return fail("the archive library could not start");
  archive_read_support_format_zip(reader.get());
  if (archive_read_open_memory(reader.get(), zip.data(), zip.size()) != ARCHIVE_OK)
    return fail(std::string("the release archive cannot be read: ") + archive_error_string(reader.get()));
  while (true) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(reader.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // ARCHIVE_WARN and better go on to the entry; only worse codes end the read.
    if (r < ARCHIVE_WARN)
      return fail(std::string("the release archive cannot be read: ") + archive_error_string(reader.get()));
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    const char* raw = archive_entry_pathname(entry);
    const std::string_view name = raw ? raw : "";
    const bool exe = name.ends_with(".exe");
    if (!exe && !name.ends_with(".msi")) continue;

    Installer installer{exe ? InstallerKind::nsis : InstallerKind::msi, {}};
    char buffer[64 * 1024];
    // Copies the entry in 64 KiB chunks until archive_read_data reports 0 for its end; a negative
    // count fails the whole release.
    while (true) {
      const la_ssize_t read = archive_read_data(reader.get(), buffer, sizeof buffer);
      if (read == 0) break;
      if (read < 0)
        return fail(std::string("the release archive cannot be read: ") + archive_error_string(reader.get()));
      installer.bytes.append(buffer, static_cast<std::size_t>(read));
    }
    return installer;
  }
  return fail("binary for the current target not found in the archive");
}

}  // namespace

Result<ReleaseFormat> recognise_release_format(std::span<const std::uint8_t> release) {
  if (starts_with(release, {'M', 'Z'})) return ReleaseFormat::nsis;
  if (starts_with(release, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) return ReleaseFormat::msi;
  if (starts_with(release, {'P', 'K', 0x03, 0x04}) || starts_with(release, {'P', 'K', 0x05, 0x06}) ||
      starts_with(release, {'P', 'K', 0x07, 0x08}))
    return ReleaseFormat::zip;
  return fail("invalid updater binary format");
}

Result<Installer> installer_from_release(std::span<const std::uint8_t> release) {
  auto format = recognise_release_format(release);
  if (!format) return fail(format.error());
  switch (*format) {
    case ReleaseFormat::nsis:
      return Installer{InstallerKind::nsis, std::string(release.begin(), release.end())};
    case ReleaseFormat::msi:
      return Installer{InstallerKind::msi, std::string(release.begin(), release.end())};
    // A zip release falls out of the switch to the archive path; the other two formats are copied
    // whole.
    case ReleaseFormat::zip:
      break;
  }
  return installer_from_zip(release);
}

Result<fs::path> write_installer(const Installer& installer, const fs::path& temp_root) {
  std::random_device random;
  std::error_code error;
  fs::path folder;
  // create_directory answers false without an error when the name exists, which retries with a new
  // random number; a real error or the seventeenth clash (attempt 16) gives up.
  for (int attempt = 0;; ++attempt) {
    folder = temp_root / ("ombrin-update-" + std::to_string(random()));
    if (fs::create_directory(folder, error)) break;
    if (error || attempt == 16) return fail("a temporary folder for the installer could not be made");
  }
  fs::path file = folder / (installer.kind == InstallerKind::nsis ? "installer.exe" : "installer.msi");
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(installer.bytes.data(), static_cast<std::streamsize>(installer.bytes.size()));
  out.close();
  // Checking the stream after close catches a failed open as well as a short write, since writing
  // to an unopened stream only sets its fail state.
  if (!out) return fail("the installer could not be written to " + file.string());
  return file;
}

std::vector<std::string> nsis_arguments(const std::vector<std::string>& extra) {
  std::vector<std::string> arguments = {"/P", "/UPDATE"};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  return arguments;
}

std::vector<std::string> msi_arguments(const std::string& package) {
  return {"/i", package, "/passive", "/promptrestart"};
}

fs::path msiexec_path(const fs::path& system_root) { return system_root / "System32" / "msiexec.exe"; }

// Codes 2, 3, 5, 8 and 11 use windows_error_text; any code not listed gets a text naming the
// number.
std::string shell_execute_error_text(long code) {
  switch (code) {
    case 0:
      return "the system is out of memory or resources";
    case 2:
    case 3:
    case 5:
    case 8:
    case 11:
      return windows_error_text(code);
    case 26:
      return "a sharing violation occurred";
    case 27:
    case 31:
      return "no application is associated with the installer";
    case 28:
    case 29:
    case 30:
      return "the DDE transaction failed";
    case 32:
      return "the specified DLL was not found";
    default:
      return "ShellExecuteW failed with code " + std::to_string(code);
  }
}

}  // namespace ombrin
