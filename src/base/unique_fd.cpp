/*
 * Moves, hands off and closes the one descriptor held, with -1 meaning none.
 */
#include "base/unique_fd.h"

#include <unistd.h>

namespace ombrin {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int UniqueFd::close() {
  // Empty answers 0; the descriptor counts as gone even when close fails.
  const int result = fd_ >= 0 ? ::close(fd_) : 0;
  fd_ = -1;
  return result;
}

}  // namespace ombrin
