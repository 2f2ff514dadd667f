// Another user's program on the daemon's port: POSIX systems tell who owns a socket.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "supervisor_fixture.h"

namespace ombrin {
namespace {

// Listens on 127.0.0.1 as another user (nobody), as a program that took the daemon's port would.
class ForeignListener {
 public:
  ForeignListener() {
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ends[0]);
      // A socket belongs to the user that made it.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t length = sizeof address;
      if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
          ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        ::_exit(1);
      const std::uint16_t port = ntohs(address.sin_port);
      if (::write(ends[1], &port, sizeof port) != sizeof port) ::_exit(1);
      while (true) ::pause();
    }
    ::close(ends[1]);
    if (::read(ends[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
    ::close(ends[0]);
  }
  ~ForeignListener() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ForeignListener(const ForeignListener&) = delete;
  ForeignListener& operator=(const ForeignListener&) = delete;
  [[nodiscard]] std::uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

TEST_F(SupervisorTest, ListenerProbeTellsWhoListens) {
  using namespace std::chrono_literals;
  EXPECT_EQ(probe_listener(testing::unused_port(), 300ms), Listener::none);
  testing::Listener own;
  EXPECT_EQ(probe_listener(own.port(), 300ms), Listener::own);
  if (::geteuid() != 0) GTEST_SKIP() << "a listener of another user needs root to make";
  ForeignListener foreign;
  ASSERT_NE(foreign.port(), 0);
  EXPECT_EQ(probe_listener(foreign.port(), 300ms), Listener::foreign);
}

// Another user's program on the daemon's port would be shown as Ombrin's window, could call its page
// commands and would receive the daemon's key: it is never adopted, launched over or waited for.
TEST_F(SupervisorTest, AnotherUsersListenerIsNeverAdopted) {
  if (::geteuid() != 0) GTEST_SKIP() << "a listener of another user needs root to make";
  ForeignListener foreign;
  ASSERT_NE(foreign.port(), 0);
  use_port(foreign.port());
  write_key("secret");
  const DaemonProblem taken{.kind = DaemonProblem::Kind::foreign_listener, .port = foreign.port()};
  for (auto operation : {&DaemonSupervisor::start, &DaemonSupervisor::restart}) {
    auto& daemon = supervisor();
    const auto answered = (daemon.*operation)();
    ASSERT_FALSE(answered);
    EXPECT_EQ(answered.error(), taken);
    EXPECT_EQ(daemon.health().problem, taken);
  }
  EXPECT_FALSE(fs::exists(home / "daemon.log"));
}

}  // namespace
}  // namespace ombrin
