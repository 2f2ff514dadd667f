#include "base/environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "support/scoped_env.h"

namespace ombrin {
namespace {

namespace fs = std::filesystem;

TEST(EnvVar, TellsUnsetFromEmpty) {
  // A profile folder whose name the ANSI code page cannot write (C:\Users\Ζωή) comes back whole.
  const std::optional<std::string> cases[] = {std::nullopt, "", "a=b c\xC3\xA9",
                                              "C:\\Users\\\xCE\x96\xCF\x89\xCE\xAE"};
  for (const auto& value : cases) {
    testing::ScopedEnv env;
    if (value)
      env.set("OMBRIN_TEST_VARIABLE", *value);
    else
      env.unset("OMBRIN_TEST_VARIABLE");
    EXPECT_EQ(env_var("OMBRIN_TEST_VARIABLE"), value) << value.value_or("(unset)");
  }
}

TEST(EnvironmentEntries, HoldEachVariableOnce) {
  testing::ScopedEnv env("OMBRIN_TEST_VARIABLE", "C:\\Users\\\xCE\x96\xCF\x89\xCE\xAE");
  const auto entries = environment_entries();
  EXPECT_EQ(
      std::count(entries.begin(), entries.end(), "OMBRIN_TEST_VARIABLE=C:\\Users\\\xCE\x96\xCF\x89\xCE\xAE"),
      1);
}

TEST(RunningExecutable, IsThisTestInCanonicalForm) {
  const auto executable = running_executable();
  ASSERT_TRUE(executable);
  EXPECT_TRUE(executable->is_absolute());
  EXPECT_EQ(fs::canonical(*executable), *executable);
  EXPECT_EQ(executable->stem(), "test_base");
}

}  // namespace
}  // namespace ombrin
