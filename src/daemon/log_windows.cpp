#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "base/windows_handle.h"
#include "base/windows_text.h"
#include "daemon/log.h"
#include "daemon/windows_rules.h"

namespace ombrin {

// The log is opened through CreateFileW for its sharing, then given a C runtime descriptor, which owns the
// handle from then on; spawn_child hands the handle behind it to the daemon.
Result<UniqueFd> open_log(const std::filesystem::path& home) {
  const std::filesystem::path log = home / "daemon.log";
  const FileOpenRequest request = log_open_request();
  WindowsHandle file(CreateFileW(log.wstring().c_str(), request.access, request.share, nullptr,
                                 request.disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return fail(windows_system_text(GetLastError()));
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file.get()), _O_WRONLY | _O_APPEND | _O_BINARY);
  if (fd < 0) return fail(windows_system_text(ERROR_TOO_MANY_OPEN_FILES));
  (void)file.release();  // the descriptor closes it from now on
  return UniqueFd(fd);
}

}  // namespace ombrin
