// Another user's program on the daemon's port: POSIX systems tell who owns a socket.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "supervisor_fixture.h"

namespace ombrin {
namespace {

using testing::eventually;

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

// ---- a daemon that Ombrin launched, ended by signals

TEST_F(ScriptTest, ALaunchedDaemonThatCrashesIsStartedAgainAndOneThatEndsWellIsNot) {
  script("main", read_file(kServeKey));
  auto& daemon = supervisor(kPatient);
  run(daemon);
  ASSERT_TRUE(told_eventually([&](const DaemonHealth& h) { return h.state == DaemonState::ready; }));
  const int first = std::stoi(read_file(home / "daemon.pid"));

  ::kill(first, SIGKILL);
  ASSERT_TRUE(
      told_eventually([](const DaemonHealth& h) { return is(h, DaemonState::stopped, DownCause::crashed); }));
  ASSERT_TRUE(eventually(
      [&] {
        return daemon.health().state == DaemonState::ready &&
               std::stoi(read_file(home / "daemon.pid")) != first;
      },
      std::chrono::seconds(30)));

  // Ended with success (its stop script, a SIGTERM): the user decides whether it comes back.
  ::kill(std::stoi(read_file(home / "daemon.pid")), SIGTERM);
  ASSERT_TRUE(
      told_eventually([](const DaemonHealth& h) { return is(h, DaemonState::stopped, DownCause::exited); }));
  std::this_thread::sleep_for(kPatient.board_interval * 5);
  EXPECT_EQ(daemon.health(), (DaemonHealth{.state = DaemonState::stopped, .cause = DownCause::exited}));
}

TEST_F(ScriptTest, AStopWaitsForTheStartUnderWayAndStopsWhatItStarted) {
  // A daemon that takes its time to listen, and a stop script that, like the real one, does nothing when
  // nothing listens yet.
  script("main", read_file(kServeKey));
  env.set("QUORVANE_TEST_DELAY_MS", "700");
  script("stop",
         "import fs from 'node:fs'; import net from 'node:net';\n"
         "const home = process.env.QUORVANE_HOME, port = Number(process.env.QUORVANE_PORT);\n"
         "const socket = net.connect(port, '127.0.0.1');\n"
         "socket.on('connect', () => { process.kill(Number(fs.readFileSync(home + '/daemon.pid', 'utf8')), "
         "'SIGTERM'); socket.end(); });\n"
         "socket.on('error', () => console.log('No daemon is running.'));\n");
  auto& daemon = supervisor(kPatient);
  run(daemon);
  ASSERT_TRUE(eventually([&] { return fs::exists(home / "daemon.pid"); }));

  ASSERT_TRUE(daemon.stop());

  const int pid = std::stoi(read_file(home / "daemon.pid"));
  EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; })) << "the daemon was left running";
  EXPECT_EQ(daemon.health(), (DaemonHealth{.state = DaemonState::stopped, .cause = DownCause::stopped}));
  // Stopped on purpose: not started again.
  std::this_thread::sleep_for(kPatient.board_interval * 5);
  EXPECT_EQ(daemon.health().state, DaemonState::stopped);
}

}  // namespace
}  // namespace ombrin
