/*
 * Checks what apply_board shows the user for a sequence of boards: the platform notifications it
 * raises, the window title, the main tray's title and tooltip, and the running flag it passes to
 * the idle release callback. Each parameterised case applies its boards in order to one App,
 * window and SeenKeys, so a board's notices depend on the keys earlier boards left behind. With a
 * fresh SeenKeys the first board is always silent. Separate tests cover a missing tray, when the
 * release runs relative to the display updates, and what SeenKeys holds afterwards.
 */
#include "watch/apply_board.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_platform.h"
#include "watch_fixtures.h"

namespace ombrin {
namespace {

using testing::FakePlatform;
using testing::FakeWindow;
using testing::Notification;

// One applied board and what the user sees right after it.
struct Applied {
  std::string board;
  std::vector<Notification> notified;  // raised by this board, in order
  // With n open asks the window title reads "(n) Ombrin", and with none it reads "Ombrin".
  std::string title;
  // The bare count, e.g. "2", and empty when no ask is open.
  std::string tray_title;
  // "Ombrin: n need you", or just "Ombrin" when no ask is open.
  std::string tooltip;
  // Defaults to false, so a case spells it out only for boards with a stream whose state is
  // "running".
  bool running = false;  // what the idle release is told
};

// A named sequence of boards, all applied to the same fixture in order.
struct ApplyCase {
  std::string name;
  std::vector<Applied> boards;
};

// An object board with both lists empty; applying it drops every seen key, so notices that come
// back later are raised again.
const std::string kQuiet = R"({"streams":[],"asks":[]})";

// Most sequences start with this so that the board under test is not the silent first one; it
// expects the no-ask display and no notifications.
Applied quiet() { return {kQuiet, {}, "Ombrin", "", "Ombrin"}; }

// Lets gtest name a failing case instead of dumping all of its boards.
void PrintTo(const ApplyCase& c, std::ostream* os) { *os << c.name; }

// Members are built in declaration order, and app is built from platform, so platform must stay
// declared first.
class ApplyBoardTest : public ::testing::TestWithParam<ApplyCase> {
 protected:
  // The tray is created once all members exist, so every step can read platform.tray("main")
  // without a null check.
  ApplyBoardTest() { (void)platform.create_tray(testing::main_tray_settings()); }
  FakePlatform platform;
  App app{platform};
  FakeWindow window{testing::main_window_settings()};
};

TEST_P(ApplyBoardTest, AnnouncesEachNoticeOnceAndShowsTheCount) {
  SeenKeys seen;
  std::size_t raised = 0;
  int step = 0;
  for (const auto& applied : GetParam().boards) {
    // Numbers steps from 1 and shows the board text, so a failure names the board in the sequence
    // that went wrong.
    SCOPED_TRACE("board " + std::to_string(++step) + ": " + applied.board);
    auto board = parse_board(applied.board);
    ASSERT_TRUE(board.has_value());
    std::vector<bool> releases;
    apply_board(app, window, *board, seen, [&](App&, bool running) { releases.push_back(running); });

    // The platform keeps every notification raised so far, so this board's notifications are only
    // the tail past `raised`. For example, with 2 earlier notifications and 1 new one, all has 3
    // entries and the slice holds only the last.
    const auto all = platform.notifications();
    EXPECT_EQ(std::vector(all.begin() + std::ptrdiff_t(raised), all.end()), applied.notified);
    // Moves the mark to the end so the next board is judged only by what it adds.
    raised = all.size();
    EXPECT_EQ(window.title(), applied.title);
    EXPECT_EQ(platform.tray("main")->title(), applied.tray_title);
    EXPECT_EQ(platform.tray("main")->tooltip(), applied.tooltip);
    // The expected vector has one element, so each board must call the release exactly once, not
    // zero or two times.
    EXPECT_EQ(releases, std::vector<bool>{applied.running});
  }
}

// In these tables an ask raises "<name> needs you" with its title as body. The name comes from the
// first stream whose id equals the ask's streamId, or is "A Stream". A waiting stream raises
// "<name> has finished" with its now text once per lastEventAt, and not while an ask is open on
// it. A stalled stream raises "<name> has stalled" with its string stateReason or "It stopped.",
// once until it stops being stalled. Only the exact "stalled" counts, asks come before streams,
// and two asks sharing a new id are both raised.
INSTANTIATE_TEST_SUITE_P(
    Sequences, ApplyBoardTest,
    ::testing::Values(
        ApplyCase{
            "first_board_silent_then_one_new_ask",
            {{R"({"streams":[{"id":"s1","name":"Alpha","state":"waiting"},{"id":"s2","name":"Beta","state":"running"}],
                        "asks":[{"id":"a1","streamId":"s1","title":"First?"},{"id":"a2","streamId":"s2","title":"Second?"}]})",
              {},
              "(2) Ombrin",
              "2",
              "Ombrin: 2 need you",
              true},
             {R"({"streams":[{"id":"s1","name":"Alpha","state":"waiting"},{"id":"s2","name":"Beta","state":"running"}],
                        "asks":[{"id":"a1","streamId":"s1","title":"First?"},{"id":"a2","streamId":"s2","title":"Second?"},
                                {"id":"a3","streamId":"s1","title":"Third?"}]})",
              {{"Alpha needs you", "Third?"}},
              "(3) Ombrin",
              "3",
              "Ombrin: 3 need you",
              true}}},
        ApplyCase{
            "ask_stream_name_fallbacks",
            {quiet(),
             {R"({"streams":[{"id":"s","name":"First"},{"id":"s","name":"Second"},{"id":"nameless"}],
                        "asks":[{"id":"a","streamId":"ghost","title":"Who?"},{"id":"b","streamId":"s","title":"Which?"},
                                {"id":"c","streamId":"nameless"}]})",
              {{"A Stream needs you", "Who?"}, {"First needs you", "Which?"}, {"A Stream needs you", ""}},
              "(3) Ombrin",
              "3",
              "Ombrin: 3 need you"}}},
        ApplyCase{
            "waiting_stream_with_ask_announced_by_ask_then_finished",
            {quiet(),
             {R"({"streams":[{"id":"s","name":"Alpha","state":"waiting","lastEventAt":"t1","now":"Turn done"}],
                        "asks":[{"id":"a","streamId":"s","title":"Go on?"}]})",
              {{"Alpha needs you", "Go on?"}},
              "(1) Ombrin",
              "1",
              "Ombrin: 1 need you"},
             {R"({"streams":[{"id":"s","name":"Alpha","state":"waiting","lastEventAt":"t1","now":"Turn done"}]})",
              {{"Alpha has finished", "Turn done"}},
              "Ombrin",
              "",
              "Ombrin"},
             {R"({"streams":[{"id":"s","name":"Alpha","state":"waiting","lastEventAt":"t1","now":"Turn done"}]})",
              {},
              "Ombrin",
              "",
              "Ombrin"},
             {R"({"streams":[{"id":"s","name":"Alpha","state":"waiting","lastEventAt":"t2"}]})",
              {{"Alpha has finished", ""}},
              "Ombrin",
              "",
              "Ombrin"}}},
        ApplyCase{
            "stalled_stream_announced_once_and_again_after_resuming",
            {quiet(),
             {R"({"streams":[{"id":"s","name":"Alpha","state":"stalled","stateReason":"Out of disk"}]})",
              {{"Alpha has stalled", "Out of disk"}},
              "Ombrin",
              "",
              "Ombrin"},
             {R"({"streams":[{"id":"s","name":"Alpha","state":"stalled","stateReason":"Still out"}]})",
              {},
              "Ombrin",
              "",
              "Ombrin"},
             {R"({"streams":[{"id":"s","name":"Alpha","state":"stalled"}]})", {}, "Ombrin", "", "Ombrin"},
             {R"({"streams":[{"id":"s","name":"Alpha","state":"running"}]})",
              {},
              "Ombrin",
              "",
              "Ombrin",
              true},
             {R"({"streams":[{"id":"s","name":"Alpha","state":"stalled"}]})",
              {{"Alpha has stalled", "It stopped."}},
              "Ombrin",
              "",
              "Ombrin"}}},
        ApplyCase{"stalled_without_reason_and_other_states",
                  {quiet(),
                   {R"({"streams":[{"id":"s1","state":"stalled","stateReason":5},{"id":"s2","state":"paused"},
                                   {"id":"s3","state":"Stalled"},{"name":"No id","state":"stalled"}]})",
                    {{"A Stream has stalled", "It stopped."}, {"No id has stalled", "It stopped."}},
                    "Ombrin",
                    "",
                    "Ombrin"}}},
        ApplyCase{"two_asks_sharing_a_new_id",
                  {quiet(),
                   {R"({"streams":[{"id":"s1","name":"One"},{"id":"s2","name":"Two"}],
                        "asks":[{"id":"x","streamId":"s1","title":"A"},{"id":"x","streamId":"s2","title":"B"}]})",
                    {{"One needs you", "A"}, {"Two needs you", "B"}},
                    "(2) Ombrin",
                    "2",
                    "Ombrin: 2 need you"}}},
        ApplyCase{"answered_ask_asked_again",
                  {quiet(),
                   {R"({"asks":[{"id":"a","title":"Q"}]})",
                    {{"A Stream needs you", "Q"}},
                    "(1) Ombrin",
                    "1",
                    "Ombrin: 1 need you"},
                   quiet(),
                   {R"({"asks":[{"id":"a","title":"Q"}]})",
                    {{"A Stream needs you", "Q"}},
                    "(1) Ombrin",
                    "1",
                    "Ombrin: 1 need you"}}},
        ApplyCase{"notice_order_asks_then_streams_in_board_order",
                  {quiet(),
                   {R"({"streams":[{"id":"s1","name":"Alpha","state":"stalled"},
                                   {"id":"s2","name":"Beta","state":"waiting","lastEventAt":"t","now":"Done"}],
                        "asks":[{"id":"a","streamId":"s3","title":"Q"}]})",
                    {{"A Stream needs you", "Q"},
                     {"Alpha has stalled", "It stopped."},
                     {"Beta has finished", "Done"}},
                    "(1) Ombrin",
                    "1",
                    "Ombrin: 1 need you"}}},
        ApplyCase{
            "boards_of_other_shapes_are_applied",
            {{R"({"asks":[{"id":"a"},{"id":"b"}]})", {}, "(2) Ombrin", "2", "Ombrin: 2 need you"},
             {"[]", {}, "Ombrin", "", "Ombrin"},
             {"42", {}, "Ombrin", "", "Ombrin"},
             {R"({"streams":{"s":{"id":"s","state":"running"}},"asks":[{"id":"a","streamId":"s","title":"Q"}]})",
              {{"A Stream needs you", "Q"}},
              "(1) Ombrin",
              "1",
              "Ombrin: 1 need you"},
             {R"({"streams":[7,{"state":["running"]},{"state":"running"}],"asks":[7,{"id":"a"}]})",
              {{"A Stream needs you", ""}},
              "(2) Ombrin",
              "2",
              "Ombrin: 2 need you",
              true}}}),
    testing::case_name<ApplyCase>);

// Without a tray only the window title changes; apply_board also accepts an empty release callback
// here.
TEST(ApplyBoard, WithoutTraySetsOnlyTheWindowTitle) {
  FakePlatform platform;
  App app{platform};
  FakeWindow window{testing::main_window_settings()};
  SeenKeys seen;
  // This first board is silent, so only ask b of the second board is raised, with body "Q".
  apply_board(app, window, *parse_board(R"({"asks":[{"id":"a"}]})"), seen, {});
  apply_board(app, window, *parse_board(R"({"asks":[{"id":"a"},{"id":"b","title":"Q"}]})"), seen, {});
  EXPECT_EQ(window.title(), "(2) Ombrin");
  EXPECT_EQ(platform.tray("main"), nullptr);
  EXPECT_EQ(platform.notifications(), (std::vector<Notification>{{"A Stream needs you", "Q"}}));
}

// The release runs while the display still shows the previous board; the new title, tooltip and
// notification appear only after it returns.
TEST(ApplyBoard, IdleReleaseRunsAfterNoticesAreBuiltAndBeforeAnythingIsShown) {
  FakePlatform platform;
  App app{platform};
  (void)platform.create_tray(testing::main_tray_settings());
  FakeWindow window{testing::main_window_settings()};
  SeenKeys seen;
  apply_board(app, window, *parse_board(R"({"asks":[{"id":"a"}]})"), seen, {});

  std::string title_then, tooltip_then;
  // Starts at 99 so that a release that never runs fails the check against 0 below.
  std::size_t notified_then = 99;
  apply_board(app, window, *parse_board(R"({"asks":[{"id":"a"},{"id":"b"}]})"), seen, [&](App& given, bool) {
    EXPECT_EQ(&given, &app);
    title_then = window.title();
    tooltip_then = platform.tray("main")->tooltip();
    notified_then = platform.notifications().size();
  });
  // These are still the first board's single-ask values.
  EXPECT_EQ(title_then, "(1) Ombrin");
  EXPECT_EQ(tooltip_then, "Ombrin: 1 need you");
  EXPECT_EQ(notified_then, 0u);
  EXPECT_EQ(window.title(), "(2) Ombrin");
  // The one notification is ask b, raised after the callback returned; the first board's ask a
  // stayed silent.
  EXPECT_EQ(platform.notifications().size(), 1u);
}

// After each board, SeenKeys holds exactly that board's notice keys and nothing from before.
TEST(ApplyBoard, SeenKeysAreReplacedByTheKeysOfEachBoard) {
  FakePlatform platform;
  App app{platform};
  FakeWindow window{testing::main_window_settings()};
  SeenKeys seen;
  apply_board(app, window, *parse_board("[]"), seen, {});
  EXPECT_EQ(seen, std::set<std::string>{});
  apply_board(app, window,
              *parse_board(
                  R"({"streams":[{"id":"s","state":"waiting","lastEventAt":"t"},{"id":"r","state":"stalled"}],
                               "asks":[{"id":"a","streamId":"x"}]})"),
              seen, {});
  // The ask's key is its id as it stands, whatever its streamId. The waiting stream's key is
  // "turn:" plus its id and lastEventAt, and the stalled stream's key is "stalled:" plus its id.
  EXPECT_EQ(seen, (std::set<std::string>{"a", "turn:s:t", "stalled:r"}));
}

}  // namespace
}  // namespace ombrin
