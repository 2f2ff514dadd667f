/*
 * Starts copies of this program on POSIX with fork and execv. For a watched start, a close-on-exec
 * pipe's write end is made inheritable in the child alone and its number is passed as an extra
 * argument. The parent keeps the read end in a WatchedCopy, whose wait polls that end in short
 * slices while reaping the child without blocking, and whose end kills and reaps the child. An
 * unwatched start uses the pipe only to learn whether execv failed. The started copy calls
 * take_report_end and then report_came_up on the number it was given.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/text.h"
#include "base/unique_fd.h"
#include "update/new_copy.h"

namespace ombrin {
namespace {

// How often a wait looks whether the copy ended, while it listens for its report.
constexpr int kEndCheckMs = 50;

// The process's argument vector, built before the fork: the child may only exec.
struct Argv {
  // The pointers point into these strings' buffers, so texts is not changed after they are taken;
  // the trailing null is what execv needs to find the end.
  std::vector<std::string> texts;
  std::vector<char*> pointers;
  Argv(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    texts.push_back(program.string());
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
  }
};

class WatchedCopy final : public StartedCopy {
 public:
  WatchedCopy(pid_t pid, UniqueFd report) : pid_(pid), report_(std::move(report)) {}
  ~WatchedCopy() override = default;
  WatchedCopy(const WatchedCopy&) = delete;
  WatchedCopy& operator=(const WatchedCopy&) = delete;

  // Answers ended once the child is reaped, silent once the deadline passes, and came_up once the
  // bytes read so far begin with kCameUpWord. Each poll waits at most kEndCheckMs, so an exit is
  // noticed quickly; a 120 ms limit polls for 50, 50 and then 20 ms.
  Arrival wait(std::chrono::milliseconds limit) override {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string heard;
    while (true) {
      if (reaped()) return Arrival::ended;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Arrival::silent;
      pollfd entry{.fd = report_.get(), .events = POLLIN, .revents = 0};
      // Once the report end is closed, poll watches no descriptor and only sleeps, so the loop
      // goes on checking for the child's end until the deadline.
      const int ready = ::poll(&entry, report_.valid() ? 1 : 0,
                               static_cast<int>(std::min<long long>(left.count(), kEndCheckMs)));
      if (ready <= 0) continue;
      char bytes[16];
      const ssize_t count = ::read(report_.get(), bytes, sizeof bytes);
      if (count > 0) {
        heard.append(bytes, static_cast<std::size_t>(count));
        // The word may come split over several reads, which is why the bytes are gathered in
        // heard.
        if (heard.starts_with(kCameUpWord)) return Arrival::came_up;
      } else if (count == 0 || errno != EINTR) {
        // The copy let go of its end without reporting: only its end is left to wait for.
        (void)report_.close();
      }
    }
  }

  void end() override {
    if (reaped()) return;
    ::kill(pid_, SIGKILL);
    // The blocking wait is retried on EINTR so the killed child is surely reaped; done_ then keeps
    // reaped from calling waitpid again.
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    done_ = true;
  }

 private:
  bool reaped() {
    if (done_) return true;
    int status = 0;
    // Zero (still running) or -1 leaves done_ false; only the child's own pid latches it.
    done_ = ::waitpid(pid_, &status, WNOHANG) == pid_;
    return done_;
  }

  pid_t pid_;
  UniqueFd report_;
  bool done_ = false;
};

}  // namespace

Result<std::unique_ptr<StartedCopy>> start_watched_copy(const std::filesystem::path& program,
                                                        const std::vector<std::string>& arguments,
                                                        const std::string& report_option) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  std::vector<std::string> with_report = arguments;
  // With report_option "--report=" and write end 7, the argument is "--report=7"; no separator is
  // added.
  with_report.push_back(report_option + std::to_string(write_end.get()));
  Argv argv(program, with_report);
  const int fd = write_end.get();
  const pid_t pid = ::fork();
  if (pid < 0) return fail(os_error_text(errno));
  if (pid == 0) {
    // Only the report's end is handed on; everything else of ours closes on exec.
    ::fcntl(fd, F_SETFD, 0);
    ::execv(argv.pointers[0], argv.pointers.data());
    ::_exit(127);
  }
  (void)write_end.close();
  // The parent closed its write end, so once the child's copy is gone, a read sees end-of-file.
  return std::make_unique<WatchedCopy>(pid, std::move(read_end));
}

// The blocking read returns 0 when a successful exec closes the close-on-exec write end; a failed
// exec sends its errno. For a missing program, ENOENT arrives, the child is reaped, and the result
// is "<program>: <text>".
Status start_copy(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  Argv argv(program, arguments);
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  const pid_t pid = ::fork();
  if (pid < 0) return fail(os_error_text(errno));
  if (pid == 0) {
    ::execv(argv.pointers[0], argv.pointers.data());
    // Tells the starter why the program did not start.
    const int error = errno;
    (void)!::write(ends[1], &error, sizeof error);
    ::_exit(127);
  }
  (void)write_end.close();
  int error = 0;
  ssize_t count = 0;
  while ((count = ::read(read_end.get(), &error, sizeof error)) < 0 && errno == EINTR) {
  }
  // Any other count, including 0 after a successful exec, counts as started; that child is never
  // waited on.
  if (count == sizeof error) {
    ::waitpid(pid, nullptr, 0);
    return fail(program.string() + ": " + os_error_text(error));
  }
  return {};
}

std::optional<int> take_report_end(int fd) {
  // Only the pipe a watching copy gave: never the standard streams, a terminal or a file.
  struct stat about {};
  // fstat failing means the number is not open.
  if (fd <= 2 || ::fstat(fd, &about) != 0 || !S_ISFIFO(about.st_mode)) return std::nullopt;
  // Close-on-exec keeps the end from programs this copy starts; if setting it fails, the end is
  // refused.
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return std::nullopt;
  return fd;
}

void report_came_up(int fd) {
  // A negative fd means no watcher was given; the write's result is ignored and the end is closed
  // either way.
  if (fd < 0) return;
  const std::string_view word = kCameUpWord;
  (void)!::write(fd, word.data(), word.size());
  ::close(fd);
}

}  // namespace ombrin
