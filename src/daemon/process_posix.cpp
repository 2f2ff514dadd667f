#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "base/text.h"
#include "base/unique_fd.h"
#include "daemon/process.h"

namespace ombrin {
namespace fs = std::filesystem;

bool CapturedRun::succeeded() const { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0; }

namespace {

// The child's descriptors are moved above the standard three first, so that placing them on 0-2 never
// overwrites one another, even when we run with a standard stream closed.
constexpr int kFirstLiftedFd = 10;
// In the child, the error pipe sits here until exec closes it.
constexpr int kErrorFd = 3;

bool is_executable_file(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

Result<UniqueFd> lifted(int fd) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, kFirstLiftedFd);
  if (copy < 0) return fail(os_error_text(errno));
  return UniqueFd(copy);
}

struct Pipe {
  UniqueFd read, write;
};

Result<Pipe> make_pipe() {
  std::array<int, 2> ends{};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) return fail(os_error_text(errno));
  return Pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

Result<UniqueFd> open_null_input() {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  return UniqueFd(fd);
}

// Everything the child needs, made before the fork: after it only async-signal-safe calls are allowed.
class ExecPlan {
 public:
  ExecPlan(const DaemonCommand& command, const fs::path& program)
      : program_(program.native()),
        working_dir_(command.working_dir.native()),
        new_session_(command.new_session) {
    texts_.push_back(command.program.native());
    texts_.insert(texts_.end(), command.args.begin(), command.args.end());
    const std::size_t argc = texts_.size();
    texts_.insert(texts_.end(), command.environment.begin(), command.environment.end());
    for (std::size_t i = 0; i < texts_.size(); ++i) (i < argc ? argv_ : envp_).push_back(texts_[i].data());
    argv_.push_back(nullptr);
    envp_.push_back(nullptr);
    const long open_max = ::sysconf(_SC_OPEN_MAX);
    max_fd_ = open_max > 0 && open_max < 65536 ? static_cast<int>(open_max) : 65536;
  }

  // Takes the child's standard descriptors and the write end of its error pipe.
  Status set_fds(int stdin_fd, int stdout_fd, int stderr_fd, int error_fd) {
    for (auto [source, target] :
         {std::pair{stdin_fd, &stdin_}, {stdout_fd, &stdout_}, {stderr_fd, &stderr_}, {error_fd, &error_}}) {
      auto copy = lifted(source);
      if (!copy) return fail(copy.error());
      *target = std::move(*copy);
    }
    return {};
  }

  // Drops our copies of the child's descriptors once it has its own.
  void release_fds() {
    stdin_.reset();
    stdout_.reset();
    stderr_.reset();
    error_.reset();
  }

  [[noreturn]] void report_failure(int fd) const noexcept {
    const int error_number = errno;
    [[maybe_unused]] const auto written = ::write(fd, &error_number, sizeof error_number);
    ::_exit(127);
  }

  // Runs in the child: only async-signal-safe calls from here on.
  [[noreturn]] void exec() const noexcept {
    if (new_session_ && ::setsid() < 0) report_failure(error_.get());
    if (::dup2(stdin_.get(), 0) < 0 || ::dup2(stdout_.get(), 1) < 0 || ::dup2(stderr_.get(), 2) < 0)
      report_failure(error_.get());
    if (::dup2(error_.get(), kErrorFd) < 0 || ::fcntl(kErrorFd, F_SETFD, FD_CLOEXEC) < 0)
      report_failure(error_.get());
    // Descriptors opened by other threads without close-on-exec must not reach the child either.
    if (::syscall(SYS_close_range, kErrorFd + 1, ~0U, 0) != 0)
      for (int fd = kErrorFd + 1; fd < max_fd_; ++fd) ::close(fd);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (!working_dir_.empty() && ::chdir(working_dir_.c_str()) != 0) report_failure(kErrorFd);
    ::execve(program_.c_str(), argv_.data(), envp_.data());
    report_failure(kErrorFd);
  }

 private:
  std::string program_;
  std::string working_dir_;
  bool new_session_;
  std::vector<std::string> texts_;
  std::vector<char*> argv_, envp_;
  int max_fd_ = 0;
  UniqueFd stdin_, stdout_, stderr_, error_;
};

Result<int> wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return fail(os_error_text(errno));
  return status;
}

// The error number the child sent before exec, or 0 once exec closed the pipe.
int read_child_error(const UniqueFd& pipe) {
  int error_number = 0;
  std::size_t got = 0;
  auto* bytes = reinterpret_cast<char*>(&error_number);
  while (got < sizeof error_number) {
    const ssize_t n = ::read(pipe.get(), bytes + got, sizeof error_number - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got == sizeof error_number ? error_number : 0;
}

// Reads both outputs together, so a script that fills one pipe while we wait on the other cannot stall.
Status drain(const UniqueFd& out_pipe, const UniqueFd& err_pipe, std::string& out, std::string& err) {
  std::array<pollfd, 2> fds{pollfd{out_pipe.get(), POLLIN, 0}, pollfd{err_pipe.get(), POLLIN, 0}};
  std::array<std::string*, 2> sinks{&out, &err};
  std::array<char, 65536> buffer{};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        fds[i].fd = -1;
        continue;
      }
      sinks[i]->append(buffer.data(), static_cast<std::size_t>(n));
    }
  }
  return {};
}

}  // namespace

Result<fs::path> resolve_program(const DaemonCommand& command) {
  const fs::path& program = command.program;
  if (program.native().find('/') != std::string::npos) return program;
  if (auto found = search_program(command, program, {"/usr/local/bin", "/usr/bin", "/bin"}, PathStyle::posix,
                                  is_executable_file))
    return *found;
  return fail(os_error_text(ENOENT));
}

struct ChildProcess::Native {
  pid_t pid = -1;
  // Readable once the process has ended; invalid where the kernel has no pidfd_open.
  UniqueFd pidfd;
  std::mutex lock;
  std::optional<ChildExit> exit;
};

ChildProcess::ChildProcess(std::unique_ptr<Native> native) : native_(std::move(native)) {}

// A child that is still running goes on as it is; one that has ended is reaped now rather than left behind.
ChildProcess::~ChildProcess() { (void)ended(); }

long ChildProcess::id() const { return native_->pid; }

std::optional<ChildExit> ChildProcess::ended() {
  std::lock_guard guard(native_->lock);
  if (native_->exit) return native_->exit;
  int status = 0;
  pid_t reaped = 0;
  do {
    reaped = ::waitpid(native_->pid, &status, WNOHANG);
  } while (reaped < 0 && errno == EINTR);
  // ECHILD: someone else reaped it, so it has ended all the same; how is not known.
  if (reaped < 0) native_->exit = ChildExit{.signalled = false, .code = -1};
  if (reaped == native_->pid)
    native_->exit = WIFSIGNALED(status) ? ChildExit{.signalled = true, .code = WTERMSIG(status)}
                                        : ChildExit{.signalled = false, .code = WEXITSTATUS(status)};
  return native_->exit;
}

Result<std::shared_ptr<ChildProcess>> spawn_child(const DaemonCommand& command, int stdout_fd,
                                                  int stderr_fd) {
  auto program = resolve_program(command);
  if (!program) return fail(program.error());
  auto null_input = open_null_input();
  if (!null_input) return fail(null_input.error());
  auto errors = make_pipe();
  if (!errors) return fail(errors.error());
  ExecPlan plan(command, *program);
  if (auto set = plan.set_fds(null_input->get(), stdout_fd, stderr_fd, errors->write.get()); !set)
    return fail(set.error());

  const pid_t pid = ::fork();
  if (pid < 0) return fail(os_error_text(errno));
  if (pid == 0) plan.exec();
  plan.release_fds();
  errors->write.reset();
  if (const int child_error = read_child_error(errors->read)) {
    (void)wait_for(pid);
    return fail(os_error_text(child_error));
  }
  auto native = std::make_unique<ChildProcess::Native>();
  native->pid = pid;
  // Not yet reaped, so the pid is still this child's.
  native->pidfd = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  return std::make_shared<ChildProcess>(std::move(native));
}

struct Waiter::Native {
  UniqueFd wake;
};

Waiter::Waiter() : native_(std::make_unique<Native>()) {
  native_->wake = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
}

Waiter::~Waiter() = default;

void Waiter::wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(native_->wake.get(), &one, sizeof one);
}

void Waiter::wait(ChildProcess* child, std::chrono::milliseconds timeout) {
  std::array<pollfd, 2> fds{pollfd{native_->wake.get(), POLLIN, 0}, pollfd{-1, POLLIN, 0}};
  nfds_t count = 1;
  // An end that came before the wait is news already.
  if (child && child->ended()) return;
  if (child) {
    const int pidfd = child->native().pidfd.get();
    if (pidfd >= 0) {
      fds[1].fd = pidfd;
      count = 2;
    } else {
      // Without a pidfd the child's end is looked for every second.
      timeout = std::min(timeout, std::chrono::milliseconds(1000));
    }
  }
  const auto millis = std::max<long long>(0, timeout.count());
  const int ready = ::poll(fds.data(), count, static_cast<int>(std::min<long long>(millis, INT32_MAX)));
  if (ready > 0 && (fds[0].revents & POLLIN)) {
    std::uint64_t drained = 0;
    [[maybe_unused]] const auto got = ::read(native_->wake.get(), &drained, sizeof drained);
  }
}

Result<CapturedRun> run_captured(const DaemonCommand& command) {
  auto program = resolve_program(command);
  if (!program) return fail(program.error());
  auto null_input = open_null_input();
  if (!null_input) return fail(null_input.error());
  auto out = make_pipe();
  if (!out) return fail(out.error());
  auto err = make_pipe();
  if (!err) return fail(err.error());
  auto errors = make_pipe();
  if (!errors) return fail(errors.error());
  ExecPlan plan(command, *program);
  if (auto set = plan.set_fds(null_input->get(), out->write.get(), err->write.get(), errors->write.get());
      !set)
    return fail(set.error());

  const pid_t pid = ::fork();
  if (pid < 0) return fail(os_error_text(errno));
  if (pid == 0) plan.exec();
  plan.release_fds();
  out->write.reset();
  err->write.reset();
  errors->write.reset();

  if (const int child_error = read_child_error(errors->read)) {
    (void)wait_for(pid);
    return fail(os_error_text(child_error));
  }
  CapturedRun run;
  const Status drained = drain(out->read, err->read, run.out, run.err);
  out->read.reset();
  err->read.reset();
  auto status = wait_for(pid);
  if (!drained) return fail(drained.error());
  if (!status) return fail(status.error());
  run.wait_status = *status;
  return run;
}

}  // namespace ombrin
