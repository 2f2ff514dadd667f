#pragma once
// Real helper programs run from tests: openssl, minisign, Python scripts.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace ombrin::testing {

// Runs a program with stdin from /dev/null and both outputs appended to `log`; answers its exit status,
// -1 when it could not run or did not exit normally.
int run_program(const std::vector<std::string>& argv, const std::filesystem::path& log = "/dev/null");

// Starts a program with stdin from /dev/null, stdout on `stdout_fd` and the test's own stderr; answers
// its process id, -1 when it could not start.
[[nodiscard]] pid_t start_program(const std::vector<std::string>& argv, int stdout_fd);

// Waits for a started program to end; answers its exit status, -1 when it did not exit normally.
int wait_program(pid_t pid);

// The Python 3 that runs the test helpers and the release tools.
[[nodiscard]] std::string test_python();

}  // namespace ombrin::testing
