#pragma once
// What the steps of an install answer: the step that failed and the system's own words for why, and a
// release written beside the running copy that waits to be swapped in.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace ombrin {

// Where the copy an update replaced is kept, beside the install (a folder or an AppImage), so that a new
// copy that does not come up can be rolled back to it.
[[nodiscard]] inline std::filesystem::path previous_copy_of(const std::filesystem::path& install) {
  const std::filesystem::path normal = install.lexically_normal();
  const std::filesystem::path named = normal.has_filename() ? normal : normal.parent_path();
  return named.parent_path() / (named.filename().string() + ".previous");
}

// The steps of an install in their order, as a failure names them.
enum class InstallStep { place, confirm, download, signature, unpack, swap, start };

struct InstallFailure {
  InstallStep step = InstallStep::place;
  std::string cause;
  bool operator==(const InstallFailure&) const = default;
};

// How a release went in: it replaced this copy in place (the new copy is started), or an installer took
// over (the process ends).
enum class InstallOutcome { replaced, handed_over };

// A release unpacked or written beside the running copy; nothing that runs has been touched yet. Dropped
// without commit(), it removes what it wrote.
class PreparedRelease {
 public:
  virtual ~PreparedRelease() = default;
  // Puts the release in place of the running copy (or starts its installer).
  [[nodiscard]] virtual std::expected<InstallOutcome, InstallFailure> commit() = 0;
};

using Prepared = std::expected<std::unique_ptr<PreparedRelease>, InstallFailure>;

}  // namespace ombrin
