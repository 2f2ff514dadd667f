/*
 * Opens daemon.log in the home for appending, creating it as 0600 (owner read and write only), and
 * fails with errno's text.
 */
#include <fcntl.h>

#include <cerrno>

#include "base/text.h"
#include "daemon/log.h"

namespace ombrin {

Result<UniqueFd> open_log(const std::filesystem::path& home) {
  const std::filesystem::path log = home / "daemon.log";
  UniqueFd fd(::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.valid()) return fail(os_error_text(errno));
  return fd;
}

}  // namespace ombrin
