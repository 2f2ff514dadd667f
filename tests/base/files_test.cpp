/*
 * Checks read_small_file, which gives all of a file's bytes only for a regular file no larger than
 * the limit, and nothing otherwise. Each case makes its path in a fresh temporary folder, reads it
 * on a detached thread through read_within and compares the result. A read that has not returned
 * after five seconds is a failure, and release_reader then frees it. The cases cover missing
 * paths, folders, sizes at and over the limit, empty files, arbitrary bytes and files longer than
 * one read; system_file_cases adds pipes and devices.
 */
#include "base/files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "files_cases.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace ombrin {
namespace {

namespace fs = std::filesystem;
using testing::FileCase;
using testing::write_file;

// read_small_file on a thread of its own, so that a read that blocks fails the test instead of hanging it:
// the outer none means it had not returned by the deadline.
std::optional<std::optional<std::string>> read_within(const fs::path& path, std::size_t limit) {
  // Shared by the thread and this function, so the detached thread can still set the value after a
  // timeout has returned here.
  auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
  auto future = answer->get_future();
  // Detached so a read that never returns does not block the test at a join.
  std::thread([answer, path, limit] { answer->set_value(read_small_file(path, limit)); }).detach();
  if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return std::nullopt;
  return future.get();
}

fs::path with_text(const fs::path& folder, const std::string& text) {
  write_file(folder / "file", text);
  return folder / "file";
}

TEST(ReadSmallFile, ReadsOnlyRegularFilesWithinTheLimit) {
  // Five bytes that include a NUL, so the length is passed. The literal is split so that \xFF does
  // not take the following b as another hex digit.
  const std::string bytes(
      "a\0\xFF"
      "b\n",
      5);
  const std::string several_reads(10'000, 'r');
  std::vector<FileCase> cases = {
      {"missing file", [](const fs::path& folder) { return folder / "missing"; }, 64, std::nullopt},
      {"folder",
       [](const fs::path& folder) {
         fs::create_directory(folder / "sub");
         return folder / "sub";
       },
       64, std::nullopt},
      {"over the limit", [](const fs::path& folder) { return with_text(folder, "12345"); }, 4, std::nullopt},
      {"at the limit", [](const fs::path& folder) { return with_text(folder, "1234"); }, 4, "1234"},
      {"empty file", [](const fs::path& folder) { return with_text(folder, ""); }, 0, ""},
      {"any bytes", [&](const fs::path& folder) { return with_text(folder, bytes); }, 64, bytes},
      {"longer than one read", [&](const fs::path& folder) { return with_text(folder, several_reads); },
       several_reads.size(), several_reads},
  };
  // The system's own kinds of file that are not regular files (pipes, devices).
  for (auto& c : testing::system_file_cases()) cases.push_back(std::move(c));
  for (const auto& c : cases) {
    // A new folder for each case, so the fixed name file that with_text writes never holds an
    // earlier case's bytes.
    testing::TempDir folder;
    const fs::path path = c.make(folder.path());
    const auto answer = read_within(path, c.limit);
    if (!answer) {
      ADD_FAILURE() << c.name << ": the read did not return";
      // Frees a thread still blocked on a pipe, so it does not outlive the test.
      testing::release_reader(path);
      continue;
    }
    EXPECT_EQ(*answer, c.content) << c.name;
  }
}

}  // namespace
}  // namespace ombrin
