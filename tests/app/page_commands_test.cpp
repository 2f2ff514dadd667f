// The page commands: admission, update_status's JSON and install_update's argument rules.

#include "app/page_commands.h"

#include <gtest/gtest.h>

namespace ombrin {
namespace {

AvailableUpdate release(std::string version, std::optional<std::string> notes = std::nullopt) {
  return AvailableUpdate{std::move(version), std::move(notes), std::nullopt, "https://example.test/r", "sig"};
}

class PageCommands : public ::testing::Test {
 protected:
  // An updater that finds `found` on its one check and starts no thread.
  Updater& updater(bool installed, std::optional<AvailableUpdate> found = std::nullopt) {
    UpdaterServices services;
    services.check_feed = [found] { return FeedOutcome(found); };
    services.start_thread = [this](std::string name, std::function<void()>) -> Status {
      started.push_back(name);
      return {};
    };
    updater_.emplace("1.2.3", installed, std::move(services));
    if (found) (void)updater_->check();
    table = page_commands(*updater_);
    return *updater_;
  }
  Result<std::string> call(const std::string& command, const std::string& origin,
                           const std::string& args = "{}", const std::string& label = "main") {
    return table.call(CommandCall{label, origin, command, args});
  }

  std::optional<Updater> updater_;
  CommandTable table;
  std::vector<std::string> started;
};

TEST_F(PageCommands, UpdateStatusAnswersTheSevenKeysInOrder) {
  updater(false);
  auto answer = call("update_status", "http://127.0.0.1:7420");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, R"({"current":"1.2.3","canUpdate":false,"available":null,"notes":null,"whenIdle":false,)"
                     R"("installing":false,"error":null})");
}

TEST_F(PageCommands, UpdateStatusCopiesThePendingRelease) {
  updater(true, release("1.2.4", "Fixes"));
  ASSERT_TRUE(call("install_update", "ombrin://localhost", R"({"whenIdle":true})"));
  auto answer = call("update_status", "ombrin://localhost");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer,
            R"({"current":"1.2.3","canUpdate":true,"available":"1.2.4","notes":"Fixes","whenIdle":true,)"
            R"("installing":false,"error":null})");
}

TEST_F(PageCommands, RefusedCallsNeverReachTheCommand) {
  Updater& installed = updater(true, release("1.2.4"));
  for (const auto& origin :
       {"http://localhost:7420", "https://127.0.0.1:7420", "http://127.0.0.2:7420", ""}) {
    auto answer = call("install_update", origin, R"({"whenIdle":false})");
    ASSERT_FALSE(answer) << origin;
    EXPECT_NE(answer.error().find("not allowed"), std::string::npos);
  }
  EXPECT_FALSE(call("update_status", "http://127.0.0.1:7420", "{}", "other"));
  // The shell's own commands are not the page's to call: only those of the table are.
  for (const char* command : {"unknown_command", "plugin:window|close", "check"})
    EXPECT_FALSE(call(command, "http://127.0.0.1:7420")) << command;
  EXPECT_FALSE(installed.status().when_idle);
  EXPECT_TRUE(started.empty());
}

TEST_F(PageCommands, RefusalTextIsValidUtf8WhateverThePageSent) {
  updater(false);
  auto answer = call("bad\xff", "http://127.0.0.1:1", "{}", "main\xc3");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "bad\xEF\xBF\xBD not allowed on window \"main\xEF\xBF\xBD\" from origin http://127.0.0.1:1");
}

TEST_F(PageCommands, InstallUpdateNeedsABooleanWhenIdle) {
  Updater& installed = updater(true, release("1.2.4"));
  for (const auto& args : {"{}", R"({"whenIdle":"true"})", R"({"whenIdle":1})", "[]", "not json"}) {
    auto answer = call("install_update", "http://127.0.0.1:7420", args);
    ASSERT_FALSE(answer) << args;
    EXPECT_TRUE(answer.error().starts_with("invalid args `whenIdle` for command `install_update`"))
        << answer.error();
  }
  EXPECT_FALSE(installed.status().when_idle);
  EXPECT_TRUE(started.empty());
}

TEST_F(PageCommands, InstallUpdateAnswersNullAndStartsTheInstallUnlessIdleIsAskedFor) {
  updater(true, release("1.2.4"));
  EXPECT_EQ(call("install_update", "http://127.0.0.1:7420", R"({"whenIdle":true})"), "null");
  EXPECT_TRUE(started.empty());
  EXPECT_EQ(call("install_update", "http://127.0.0.1:7420", R"({"whenIdle":false})"), "null");
  EXPECT_EQ(started, std::vector<std::string>{"install"});
}

TEST_F(PageCommands, ADevelopmentRunDoesNotUpdateItself) {
  Updater& development = updater(false, release("1.2.4"));
  auto answer = call("install_update", "http://127.0.0.1:7420", R"({"whenIdle":true})");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Only the installed app updates itself.");
  EXPECT_FALSE(development.status().when_idle);
}

}  // namespace
}  // namespace ombrin
