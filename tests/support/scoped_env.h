#pragma once
// Environment changes for one test, undone when the owner goes.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ombrin::testing {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  // Sets name to value, or removes it when value is empty.
  ScopedEnv(const char* name, std::optional<std::string> value);
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

  void set(const char* name, const std::string& value);
  void unset(const char* name);

 private:
  void remember(const char* name);
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The process's environment, in UTF-8: the platform's own calls (scoped_env_posix.cpp,
// scoped_env_windows.cpp).
[[nodiscard]] std::optional<std::string> variable(const char* name);
// Every variable, "NAME=value", in the system's order.
[[nodiscard]] std::vector<std::string> process_environment();
void set_variable(const char* name, const std::string& value);
void unset_variable(const char* name);

}  // namespace ombrin::testing
