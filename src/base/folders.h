#pragma once
// The user's own folders, placed as this system places them, from variables Ombrin read once at start.

#include <filesystem>
#include <optional>
#include <string>

namespace ombrin {

// USERPROFILE when set and not empty, else HOME when not empty, else the home the system records for the
// account; the empty relative path when none is known.
[[nodiscard]] std::filesystem::path profile_folder(const std::optional<std::string>& userprofile,
                                                   const std::optional<std::string>& home);
// LOCALAPPDATA when set, else XDG_DATA_HOME when it is absolute, else profile / ".local/share".
[[nodiscard]] std::filesystem::path local_data_folder(const std::filesystem::path& profile,
                                                      const std::optional<std::string>& localappdata,
                                                      const std::optional<std::string>& xdg_data_home);
// XDG_CONFIG_HOME when it is absolute, else profile / ".config".
[[nodiscard]] std::filesystem::path config_folder(const std::filesystem::path& profile,
                                                  const std::optional<std::string>& xdg_config_home);
// XDG_CACHE_HOME when it is absolute, else profile / ".cache".
[[nodiscard]] std::filesystem::path cache_folder(const std::filesystem::path& profile,
                                                 const std::optional<std::string>& xdg_cache_home);

// The account's home folder as the system records it; none where it keeps none apart from the environment.
[[nodiscard]] std::optional<std::filesystem::path> account_home();

}  // namespace ombrin
