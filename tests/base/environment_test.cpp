#include "base/environment.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/scoped_env.h"

namespace ombrin {
namespace {

namespace fs = std::filesystem;

TEST(EnvVar, TellsUnsetFromEmpty) {
  const std::optional<std::string> cases[] = {std::nullopt, "", "a=b c\xC3\xA9"};
  for (const auto& value : cases) {
    testing::ScopedEnv env;
    if (value)
      env.set("OMBRIN_TEST_VARIABLE", *value);
    else
      env.unset("OMBRIN_TEST_VARIABLE");
    EXPECT_EQ(env_var("OMBRIN_TEST_VARIABLE"), value) << value.value_or("(unset)");
  }
}

TEST(RunningExecutable, IsThisTestInCanonicalForm) {
  const auto executable = running_executable();
  ASSERT_TRUE(executable);
  EXPECT_TRUE(executable->is_absolute());
  EXPECT_EQ(fs::canonical(*executable), *executable);
  EXPECT_EQ(executable->filename(), "test_base");
}

}  // namespace
}  // namespace ombrin
