#include <windows.h>

#include <memory>
#include <random>
#include <stdexcept>

#include "files_cases.h"

namespace ombrin::testing {
namespace fs = std::filesystem;

namespace {

// A named pipe that nobody writes to, kept open for the rest of the test program.
fs::path silent_pipe() {
  static std::random_device random;
  const std::wstring name = L"\\\\.\\pipe\\ombrin-test-" + std::to_wstring(random());
  const HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096,
                                       4096, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) throw std::runtime_error("CreateNamedPipeW failed");
  return fs::path(name);
}

}  // namespace

std::vector<FileCase> system_file_cases() {
  return {
      {"named pipe without a writer", [](const fs::path&) { return silent_pipe(); }, 64, std::nullopt},
      {"device", [](const fs::path&) { return fs::path(L"NUL"); }, 64, std::nullopt},
  };
}

void release_reader(const fs::path&) {}

}  // namespace ombrin::testing
