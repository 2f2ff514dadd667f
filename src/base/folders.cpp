/*
 * Picks the user's profile, data, config and cache folders from variables read at start. Each one
 * tries its sources in order, then falls back to a fixed place under the profile.
 */
#include "base/folders.h"

#include "base/path_list.h"

namespace ombrin {
namespace fs = std::filesystem;

// An empty variable counts as unset. With no account home either, the empty path is returned, and
// the folders below then come out relative, e.g. ".config".
fs::path profile_folder(const std::optional<std::string>& userprofile,
                        const std::optional<std::string>& home) {
  if (userprofile && !userprofile->empty()) return utf8_path(*userprofile);
  if (home && !home->empty()) return utf8_path(*home);
  if (auto recorded = account_home()) return *recorded;
  return {};
}

fs::path local_data_folder(const fs::path& profile, const std::optional<std::string>& localappdata,
                           const std::optional<std::string>& xdg_data_home) {
  // LOCALAPPDATA is taken as set, even empty or relative, while the XDG variables count only when
  // absolute.
  if (localappdata) return utf8_path(*localappdata);
  // A relative XDG_DATA_HOME such as "data" is ignored: with profile /home/u the answer is then
  // /home/u/.local/share.
  if (xdg_data_home && utf8_path(*xdg_data_home).is_absolute()) return utf8_path(*xdg_data_home);
  return profile / ".local" / "share";
}

fs::path config_folder(const fs::path& profile, const std::optional<std::string>& xdg_config_home) {
  if (xdg_config_home && utf8_path(*xdg_config_home).is_absolute()) return utf8_path(*xdg_config_home);
  return profile / ".config";
}

fs::path cache_folder(const fs::path& profile, const std::optional<std::string>& xdg_cache_home) {
  if (xdg_cache_home && utf8_path(*xdg_cache_home).is_absolute()) return utf8_path(*xdg_cache_home);
  return profile / ".cache";
}

}  // namespace ombrin
