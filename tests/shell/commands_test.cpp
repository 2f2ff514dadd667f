/*
 * Checks the page command table: each call carries a window label, an origin, a command name and
 * JSON arguments, and answers with a string or an error. The fixture builds an App over a fake
 * platform with an UpdateState and a set version, then drives the page_commands() table through
 * call(). The tests cover the update_status JSON, refusal by origin, label and unknown name,
 * argument checks for install_update, and the refusal to self-update when not installed, each time
 * confirming when_idle was left false.
 */
#include <gtest/gtest.h>

#include "daemon/cells.h"
#include "fake_platform.h"
#include "main/page_commands.h"
#include "update/state.h"

namespace ombrin {
namespace {

class PageCommands : public ::testing::Test {
 protected:
  PageCommands() {
    app.emplace<UpdateState>();
    // This is the version update_status reports as current.
    APP_VERSION.set("0.1.62");
  }
  Result<std::string> call(const std::string& command, const std::string& origin,
                           const std::string& args = "{}", const std::string& label = "main") {
    return table.call(app, CommandCall{label, origin, command, args});
  }

  testing::FakePlatform platform;
  App app{platform};
  CommandTable table = page_commands();
};

TEST_F(PageCommands, UpdateStatusAnswersTheSevenKeysInOrder) {
  auto answer = call("update_status", "http://127.0.0.1:7420");
  ASSERT_TRUE(answer) << answer.error();
  // Absent values are written as JSON null, not left out, so all seven keys are always present in
  // this order.
  EXPECT_EQ(*answer,
            R"({"current":"0.1.62","canUpdate":false,"available":null,"notes":null,"whenIdle":false,)"
            R"("installing":false,"error":null})");
}

TEST_F(PageCommands, UpdateStatusCopiesThePendingRelease) {
  auto& state = *app.state<UpdateState>();
  state.pending.emplace();
  state.pending->version = "0.1.63";
  state.error = "Could not check for updates: offline";
  state.when_idle = true;
  // A second accepted origin.
  auto answer = call("update_status", "ombrin://localhost");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer,
            R"({"current":"0.1.62","canUpdate":false,"available":"0.1.63","notes":null,"whenIdle":true,)"
            R"("installing":false,"error":"Could not check for updates: offline"})");
}

TEST_F(PageCommands, RefusedCallsNeverReachTheCommand) {
  for (const auto& origin :
       {"http://localhost:7420", "https://127.0.0.1:7420", "http://127.0.0.2:7420", ""}) {
    auto answer = call("install_update", origin, R"({"whenIdle":true})");
    ASSERT_FALSE(answer) << origin;
    EXPECT_NE(answer.error().find("not allowed"), std::string::npos);
  }
  // The accepted origin is still refused when the call comes from a window other than main.
  EXPECT_FALSE(call("update_status", "http://127.0.0.1:7420", "{}", "other"));
  EXPECT_FALSE(call("unknown_command", "http://127.0.0.1:7420"));
  // when_idle staying false shows none of the refused install_update calls ran.
  EXPECT_FALSE(app.state<UpdateState>()->when_idle);
}

TEST_F(PageCommands, InstallUpdateNeedsABooleanWhenIdle) {
  // A string, a number, a missing key, an array and unparsable text all fail with the same prefix
  // naming the argument and the command.
  for (const auto& args : {"{}", R"({"whenIdle":"true"})", R"({"whenIdle":1})", "[]", "not json"}) {
    auto answer = call("install_update", "http://127.0.0.1:7420", args);
    ASSERT_FALSE(answer) << args;
    EXPECT_TRUE(answer.error().starts_with("invalid args `whenIdle` for command `install_update`"))
        << answer.error();
  }
  EXPECT_FALSE(app.state<UpdateState>()->when_idle);
}

TEST_F(PageCommands, ADevelopmentRunDoesNotUpdateItself) {
  // A pending release exists, so the refusal below comes from running uninstalled, not from having
  // nothing to install.
  app.state<UpdateState>()->pending.emplace();
  app.state<UpdateState>()->pending->version = "0.1.63";
  auto answer = call("install_update", "http://127.0.0.1:7420", R"({"whenIdle":true})");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Only the installed app updates itself.");
  EXPECT_FALSE(app.state<UpdateState>()->when_idle);
}

}  // namespace
}  // namespace ombrin
