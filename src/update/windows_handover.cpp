#include "update/windows_handover.h"

#include <archive_entry.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>

#include "base/handles.h"

#ifdef _WIN32
#include <shellapi.h>
#include <windows.h>
#endif

namespace ombrin {
namespace fs = std::filesystem;
namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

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
    if (r < ARCHIVE_WARN)
      return fail(std::string("the release archive cannot be read: ") + archive_error_string(reader.get()));
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    const char* raw = archive_entry_pathname(entry);
    const std::string_view name = raw ? raw : "";
    const bool exe = name.ends_with(".exe");
    if (!exe && !name.ends_with(".msi")) continue;

    Installer installer{exe ? InstallerKind::Nsis : InstallerKind::Msi, {}};
    char buffer[64 * 1024];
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
  if (starts_with(release, {'M', 'Z'})) return ReleaseFormat::Nsis;
  if (starts_with(release, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) return ReleaseFormat::Msi;
  if (starts_with(release, {'P', 'K', 0x03, 0x04}) || starts_with(release, {'P', 'K', 0x05, 0x06}) ||
      starts_with(release, {'P', 'K', 0x07, 0x08}))
    return ReleaseFormat::Zip;
  return fail("invalid updater binary format");
}

Result<Installer> installer_from_release(std::span<const std::uint8_t> release) {
  auto format = recognise_release_format(release);
  if (!format) return fail(format.error());
  switch (*format) {
    case ReleaseFormat::Nsis:
      return Installer{InstallerKind::Nsis, std::string(release.begin(), release.end())};
    case ReleaseFormat::Msi:
      return Installer{InstallerKind::Msi, std::string(release.begin(), release.end())};
    case ReleaseFormat::Zip:
      break;
  }
  return installer_from_zip(release);
}

Result<fs::path> write_installer(const Installer& installer, const fs::path& temp_root) {
  std::random_device random;
  std::error_code error;
  fs::path folder;
  for (int attempt = 0;; ++attempt) {
    folder = temp_root / ("ombrin-update-" + std::to_string(random()));
    if (fs::create_directory(folder, error)) break;
    if (error || attempt == 16) return fail("a temporary folder for the installer could not be made");
  }
  const fs::path file = folder / (installer.kind == InstallerKind::Nsis ? "installer.exe" : "installer.msi");
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(installer.bytes.data(), static_cast<std::streamsize>(installer.bytes.size()));
  out.close();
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

std::string quote_windows_argument(std::string_view argument) {
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string_view::npos)
    return std::string(argument);
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only before a quote: there they are doubled, and the quote escaped.
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    quoted += c;
    backslashes = 0;
  }
  quoted.append(backslashes * 2, '\\');  // they precede the closing quote
  quoted += '"';
  return quoted;
}

std::string windows_command_line(const std::vector<std::string>& arguments) {
  std::string line;
  for (const auto& argument : arguments) {
    if (!line.empty()) line += ' ';
    line += quote_windows_argument(argument);
  }
  return line;
}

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

#ifdef _WIN32

namespace {

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                      nullptr);
  return out;
}

}  // namespace

std::string windows_error_text(long code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0) return "Windows error " + std::to_string(code);
  std::wstring text(buffer, length);
  LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n')) text.pop_back();
  return narrow(text);
}

Status start_installer(const fs::path& installer, InstallerKind kind) {
  std::wstring file;
  std::string parameters;
  if (kind == InstallerKind::Nsis) {
    file = installer.wstring();
    parameters = windows_command_line(nsis_arguments());
  } else {
    const wchar_t* system_root = _wgetenv(L"SYSTEMROOT");
    file = msiexec_path(system_root ? fs::path(system_root) : fs::path(L"C:\\Windows")).wstring();
    parameters = windows_command_line(msi_arguments(narrow(installer.wstring())));
  }
  const std::wstring wide_parameters = widen(parameters);
  const auto answer = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", file.c_str(), wide_parameters.c_str(), nullptr, SW_SHOW));
  if (answer > 32) return {};
  return fail(shell_execute_error_text(static_cast<long>(answer)));
}

#else

std::string windows_error_text(long code) {
  switch (code) {
    case 2:
      return "The system cannot find the file specified.";
    case 3:
      return "The system cannot find the path specified.";
    case 5:
      return "Access is denied.";
    case 8:
      return "Not enough memory resources are available to process this command.";
    case 11:
      return "An attempt was made to load a program with an incorrect format.";
    default:
      return "Windows error " + std::to_string(code);
  }
}

#endif

}  // namespace ombrin
