#include "daemon_sandbox.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace ombrin::testing {

void set_age(const fs::path& path, std::chrono::seconds age) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

std::uint16_t bound_port(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

}  // namespace

Listener::Listener() {
  // Non-blocking so that counting probes never waits for one.
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const sockaddr_in address = loopback(0);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd_, 64) != 0)
    throw std::runtime_error("cannot listen");
  port_ = bound_port(fd_);
}

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t Listener::probes_seen() {
  for (;;) {
    const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return probes_;
    ::close(connection);
    ++probes_;
  }
}

std::uint16_t unused_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = loopback(0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("cannot bind");
  const std::uint16_t port = bound_port(fd);
  ::close(fd);
  return port;
}

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::optional<fs::path> system_node() {
  for (const char* candidate : {"/usr/bin/node", "/usr/local/bin/node"})
    if (::access(candidate, X_OK) == 0) return fs::path(candidate);
  return std::nullopt;
}

void DaemonTest::SetUp() {
  profile = temp.path() / "profile";
  local_data = temp.path() / "local";
  home = temp.path() / "daemon-home";
  fs::create_directories(profile);
  port = unused_port();
  env.set("HOME", profile.string());
  env.unset("USERPROFILE");
  env.set("LOCALAPPDATA", local_data.string());
  env.unset("XDG_DATA_HOME");
  env.set("QUORVANE_HOME", home.string());
  env.set("QUORVANE_PORT", std::to_string(port));
  env.unset("QUORVANE_REPO");
  env.unset("APPDATA");
}

}  // namespace ombrin::testing
