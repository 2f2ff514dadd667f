/*
 * Checks BoardWatcher, which turns each applied Board into a BoardReport. A report holds the
 * notices new since the last board, a count of the new ones not told one by one, the number of
 * open asks, whether any stream runs, and the tags of earlier notices whose subject has left the
 * board. The sequence tables repeat the apply_board cases at report level, where absent names and
 * details stay absent. Other tests cover withdrawal tags, tag length and stability, the
 * kNoticeBurst limit, how seen keys are replaced, and run, which alternates the pause and poll
 * callbacks given to the constructor.
 */
#include "watch/board_watcher.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "watch_fixtures.h"

namespace ombrin {
namespace {

// One applied board and what it means, as reported.
struct Applied {
  std::string board;
  std::vector<std::pair<std::string, std::string>> notified;  // titles and bodies of its new notices
  // Counts every element of the asks array, whether it is an object or not.
  std::size_t asks = 0;
  // True when any stream has the state "running", even one without an id.
  bool running = false;
};

struct ApplyCase {
  std::string name;
  std::vector<Applied> boards;
};

const std::string kQuiet = R"({"streams":[],"asks":[]})";

Applied quiet() { return {kQuiet, {}, 0}; }

void PrintTo(const ApplyCase& c, std::ostream* os) { *os << c.name; }

// A notice as the tables write it: its kind and Stream name, then its detail; "-" stands for none.
std::pair<std::string, std::string> described(const Notice& notice) {
  // Indexed by the integer value of notice.kind, so this order has to match the numbering of the
  // kind values.
  static constexpr const char* kKinds[] = {"ask", "finished", "stalled"};
  // In these tables an ask without a title and a finished turn without now have an empty detail,
  // shown as "". A stalled stream without a string reason has no detail, shown as "-".
  return {kKinds[static_cast<int>(notice.kind)] + std::string(" ") + notice.stream_name.value_or("-"),
          notice.detail.value_or("-")};
}

std::vector<std::pair<std::string, std::string>> descriptions(const std::vector<Notice>& notices) {
  std::vector<std::pair<std::string, std::string>> shown;
  for (const auto& notice : notices) shown.push_back(described(notice));
  return shown;
}

// Its poll never yields a board and its pause asks run to stop; the tests drive it through apply
// only.
BoardWatcher watcher_without_source() {
  return BoardWatcher([] { return std::optional<Board>(); }, [](std::chrono::milliseconds) { return false; });
}

class BoardWatcherTest : public ::testing::TestWithParam<ApplyCase> {};

TEST_P(BoardWatcherTest, ReportsEachNoticeOnceAndTheCount) {
  BoardWatcher watcher = watcher_without_source();
  int step = 0;
  for (const auto& applied : GetParam().boards) {
    SCOPED_TRACE("board " + std::to_string(++step) + ": " + applied.board);
    auto board = Board::read(applied.board);
    ASSERT_TRUE(board.has_value());
    const BoardReport report = watcher.apply(*board);
    EXPECT_EQ(descriptions(report.new_notices), applied.notified);
    // These boards bring at most three new notices at once, and all of them are told one by one.
    EXPECT_EQ(report.more_new_notices, 0u);
    EXPECT_EQ(report.open_asks, applied.asks);
    EXPECT_EQ(report.any_stream_running, applied.running);
  }
}

// Same sequences as the apply_board table; where that table shows "A Stream" or "It stopped.", the
// report has no name or detail.
INSTANTIATE_TEST_SUITE_P(
    Sequences, BoardWatcherTest,
    ::testing::Values(
        ApplyCase{
            "first_board_silent_then_one_new_ask",
            {{R"({"streams":[{"id":"s1","name":"Alpha","state":"waiting"},{"id":"s2","name":"Beta","state":"running"}],
                        "asks":[{"id":"a1","streamId":"s1","title":"First?"},{"id":"a2","streamId":"s2","title":"Second?"}]})",
              {},
              2,
              true},
             {R"({"streams":[{"id":"s1","name":"Alpha","state":"waiting"},{"id":"s2","name":"Beta","state":"running"}],
                        "asks":[{"id":"a1","streamId":"s1","title":"First?"},{"id":"a2","streamId":"s2","title":"Second?"},
                                {"id":"a3","streamId":"s1","title":"Third?"}]})",
              {{"ask Alpha", "Third?"}},
              3,
              true}}},
        ApplyCase{"ask_stream_name_fallbacks",
                  {quiet(),
                   {R"({"streams":[{"id":"s","name":"First"},{"id":"s","name":"Second"},{"id":"nameless"}],
                        "asks":[{"id":"a","streamId":"ghost","title":"Who?"},{"id":"b","streamId":"s","title":"Which?"},
                                {"id":"c","streamId":"nameless"}]})",
                    {{"ask -", "Who?"}, {"ask First", "Which?"}, {"ask -", ""}},
                    3}}},
        ApplyCase{
            "waiting_stream_with_ask_announced_by_ask_then_finished",
            {quiet(),
             {R"({"streams":[{"id":"s","name":"Alpha","state":"waiting","lastEventAt":"t1","now":"Turn done"}],
                        "asks":[{"id":"a","streamId":"s","title":"Go on?"}]})",
              {{"ask Alpha", "Go on?"}},
              1},
             {R"({"streams":[{"id":"s","name":"Alpha","state":"waiting","lastEventAt":"t1","now":"Turn done"}]})",
              {{"finished Alpha", "Turn done"}},
              0},
             {R"({"streams":[{"id":"s","name":"Alpha","state":"waiting","lastEventAt":"t1","now":"Turn done"}]})",
              {},
              0},
             {R"({"streams":[{"id":"s","name":"Alpha","state":"waiting","lastEventAt":"t2"}]})",
              {{"finished Alpha", ""}},
              0}}},
        ApplyCase{
            "stalled_stream_announced_once_and_again_after_resuming",
            {quiet(),
             {R"({"streams":[{"id":"s","name":"Alpha","state":"stalled","stateReason":"Out of disk"}]})",
              {{"stalled Alpha", "Out of disk"}},
              0},
             {R"({"streams":[{"id":"s","name":"Alpha","state":"stalled","stateReason":"Still out"}]})",
              {},
              0},
             {R"({"streams":[{"id":"s","name":"Alpha","state":"stalled"}]})", {}, 0},
             {R"({"streams":[{"id":"s","name":"Alpha","state":"running"}]})", {}, 0, true},
             {R"({"streams":[{"id":"s","name":"Alpha","state":"stalled"}]})", {{"stalled Alpha", "-"}}, 0}}},
        ApplyCase{"stalled_without_reason_and_other_states",
                  {quiet(),
                   {R"({"streams":[{"id":"s1","state":"stalled","stateReason":5},{"id":"s2","state":"paused"},
                                   {"id":"s3","state":"Stalled"},{"name":"No id","state":"stalled"}]})",
                    {{"stalled -", "-"}, {"stalled No id", "-"}},
                    0}}},
        ApplyCase{"two_asks_sharing_a_new_id",
                  {quiet(),
                   {R"({"streams":[{"id":"s1","name":"One"},{"id":"s2","name":"Two"}],
                        "asks":[{"id":"x","streamId":"s1","title":"A"},{"id":"x","streamId":"s2","title":"B"}]})",
                    {{"ask One", "A"}, {"ask Two", "B"}},
                    2}}},
        ApplyCase{"answered_ask_asked_again",
                  {quiet(),
                   {R"({"asks":[{"id":"a","title":"Q"}]})", {{"ask -", "Q"}}, 1},
                   quiet(),
                   {R"({"asks":[{"id":"a","title":"Q"}]})", {{"ask -", "Q"}}, 1}}},
        ApplyCase{"notice_order_asks_then_streams_in_board_order",
                  {quiet(),
                   {R"({"streams":[{"id":"s1","name":"Alpha","state":"stalled"},
                                   {"id":"s2","name":"Beta","state":"waiting","lastEventAt":"t","now":"Done"}],
                        "asks":[{"id":"a","streamId":"s3","title":"Q"}]})",
                    {{"ask -", "Q"}, {"stalled Alpha", "-"}, {"finished Beta", "Done"}},
                    1}}},
        ApplyCase{
            "boards_of_other_shapes_are_applied",
            {{R"({"asks":[{"id":"a"},{"id":"b"}]})", {}, 2},
             {"[]", {}, 0},
             {"42", {}, 0},
             {R"({"streams":{"s":{"id":"s","state":"running"}},"asks":[{"id":"a","streamId":"s","title":"Q"}]})",
              {{"ask -", "Q"}},
              1},
             {R"({"streams":[7,{"state":["running"]},{"state":"running"}],"asks":[7,{"id":"a"}]})",
              {{"ask -", ""}},
              2,
              true}}}),
    testing::case_name<ApplyCase>);

// What went since the last board, by "title|body" of the notices told for it.
struct Withdrawn {
  std::string board;
  // "kind name|detail" of the new notices this board tells, in report order.
  std::vector<std::string> told;
  // The same strings for earlier notices this board withdraws, in the order of gone_tags.
  std::vector<std::string> gone;
};

struct WithdrawCase {
  std::string name;
  std::vector<Withdrawn> boards;
};

void PrintTo(const WithdrawCase& c, std::ostream* os) { *os << c.name; }

class WithdrawTest : public ::testing::TestWithParam<WithdrawCase> {};

TEST_P(WithdrawTest, ToldNoticesGoWhenTheirSubjectLeavesTheBoard) {
  BoardWatcher watcher = watcher_without_source();
  std::map<std::string, std::string> told_by_tag;  // every tag told, to the notice it was told for
  int step = 0;
  for (const auto& applied : GetParam().boards) {
    SCOPED_TRACE("board " + std::to_string(++step) + ": " + applied.board);
    const BoardReport report = watcher.apply(*Board::read(applied.board));
    std::vector<std::string> gone;
    // Each gone tag must be one this watcher told before; the map turns it back into the text it
    // was told with.
    for (const auto& tag : report.gone_tags) {
      ASSERT_TRUE(told_by_tag.contains(tag)) << tag;
      gone.push_back(told_by_tag[tag]);
    }
    EXPECT_EQ(gone, applied.gone);
    std::vector<std::string> told;
    for (const auto& notice : report.new_notices) {
      const auto [what, detail] = described(notice);
      told.push_back(what + "|" + detail);
      // Tags are recorded only after the gone check, so a tag both told and gone in one report
      // would fail that check.
      told_by_tag[notice.tag] = told.back();
    }
    // The count of untold notices has one shared tag, which reads back as "more" when withdrawn.
    if (report.more_new_notices > 0) told_by_tag[kMoreNoticesTag] = "more";
    EXPECT_EQ(told, applied.told);
  }
}

const std::string kStalled =
    R"({"streams":[{"id":"s","name":"Alpha","state":"stalled","stateReason":"Disk"}]})";

// In the count case, six new asks give three told one by one (1, 2 and 3) and three counted.
// Keeping 1, 2, 3 and 6 withdraws nothing, because 4 and 5 were only counted and 6 still holds the
// count. Dropping to 1 and 2 withdraws ask 3, then the count. A new stateReason neither tells
// again nor withdraws, while a new lastEventAt or an ask on the stream withdraws the finished
// notice.
INSTANTIATE_TEST_SUITE_P(
    Sequences, WithdrawTest,
    ::testing::Values(
        WithdrawCase{
            "answered_ask",
            {{kQuiet, {}, {}},
             {R"({"asks":[{"id":"a","title":"Q"},{"id":"b","title":"R"}]})", {"ask -|Q", "ask -|R"}, {}},
             {R"({"asks":[{"id":"b","title":"R"}]})", {}, {"ask -|Q"}},
             {kQuiet, {}, {"ask -|R"}},
             {kQuiet, {}, {}}}},
        WithdrawCase{
            "stalled_stream_running_again",
            {{kQuiet, {}, {}},
             {kStalled, {"stalled Alpha|Disk"}, {}},
             {R"({"streams":[{"id":"s","name":"Alpha","state":"stalled","stateReason":"Still"}]})", {}, {}},
             {R"({"streams":[{"id":"s","name":"Alpha","state":"running"}]})", {}, {"stalled Alpha|Disk"}},
             {kStalled, {"stalled Alpha|Disk"}, {}}}},
        WithdrawCase{
            "a_new_turn_or_an_ask_replaces_the_finished_one",
            {{kQuiet, {}, {}},
             {R"({"streams":[{"id":"s","name":"Alpha","state":"waiting","lastEventAt":"t1","now":"One"}]})",
              {"finished Alpha|One"},
              {}},
             {R"({"streams":[{"id":"s","name":"Alpha","state":"waiting","lastEventAt":"t2","now":"Two"}]})",
              {"finished Alpha|Two"},
              {"finished Alpha|One"}},
             {R"({"streams":[{"id":"s","name":"Alpha","state":"waiting","lastEventAt":"t2","now":"Two"}],
                 "asks":[{"id":"a","streamId":"s","title":"Go on?"}]})",
              {"ask Alpha|Go on?"},
              {"finished Alpha|Two"}}}},
        WithdrawCase{"notices_of_the_first_board_were_never_told",
                     {{R"({"asks":[{"id":"a","title":"Q"}]})", {}, {}}, {kQuiet, {}, {}}}},
        WithdrawCase{"the_count_goes_once_none_it_stood_for_is_left",
                     {{kQuiet, {}, {}},
                      {R"({"asks":[{"id":"1"},{"id":"2"},{"id":"3"},{"id":"4"},{"id":"5"},{"id":"6"}]})",
                       {"ask -|", "ask -|", "ask -|"},
                       {}},
                      {R"({"asks":[{"id":"1"},{"id":"2"},{"id":"3"},{"id":"6"}]})", {}, {}},
                      {R"({"asks":[{"id":"1"},{"id":"2"}]})", {}, {"ask -|", "more"}}}}),
    testing::case_name<WithdrawCase>);

// Four keys share the id "a" across kinds. They must get four distinct tags of at most 32
// characters, even for an id of 1 << 20 characters. The same keys must get the same tags when they
// are new again later in this watcher.
TEST(BoardWatcher, TagsStandForTheKeyForTheRun) {
  BoardWatcher watcher = watcher_without_source();
  (void)watcher.apply(*Board::read(kQuiet));
  const std::string long_id(1 << 20, 'x');
  const std::string board = R"({"asks":[{"id":"a"},{"id":")" + long_id + R"("}],
      "streams":[{"id":"a","state":"stalled"},{"id":"a","state":"waiting","lastEventAt":"t"}]})";
  const BoardReport first = watcher.apply(*Board::read(board));
  ASSERT_EQ(first.new_notices.size(), 4u);
  std::set<std::string> tags;
  for (const auto& notice : first.new_notices) {
    tags.insert(notice.tag);
    EXPECT_LE(notice.tag.size(), 32u);  // a long key makes no long tag
  }
  EXPECT_EQ(tags.size(), 4u);
  (void)watcher.apply(*Board::read(kQuiet));
  const BoardReport again = watcher.apply(*Board::read(board));
  ASSERT_EQ(again.new_notices.size(), 4u);
  for (std::size_t i = 0; i < again.new_notices.size(); ++i)
    EXPECT_EQ(again.new_notices[i].tag, first.new_notices[i].tag);
}

// Told one by one up to kNoticeBurst, and one more rather than a number that stands for one.
TEST(BoardWatcher, ANumberStandsForTwoOrMoreNotices) {
  // fresh is the number of new asks in one board; told and more are the expected notice count and
  // untold count.
  struct Case {
    int fresh;
    std::size_t told, more;
  };
  // Up to kNoticeBurst + 1 new notices, all are told, since a count would stand for just one. From
  // kNoticeBurst + 2 on, kNoticeBurst are told and the rest, at least two, are counted; for
  // example, 1000 gives kNoticeBurst told and 1000 - kNoticeBurst counted.
  for (const Case& c :
       {Case{1, 1, 0}, Case{kNoticeBurst, kNoticeBurst, 0}, Case{kNoticeBurst + 1, kNoticeBurst + 1, 0},
        Case{kNoticeBurst + 2, kNoticeBurst, 2}, Case{1000, kNoticeBurst, 1000 - kNoticeBurst}}) {
    SCOPED_TRACE(c.fresh);
    // A fresh watcher per row keeps earlier rows' keys from hiding these asks.
    BoardWatcher watcher = watcher_without_source();
    (void)watcher.apply(*Board::read(kQuiet));
    std::string asks;
    for (int i = 0; i < c.fresh; ++i)
      asks += std::string(i ? "," : "") + R"({"id":"n)" + std::to_string(i) + R"("})";
    const BoardReport report = watcher.apply(*Board::read(R"({"asks":[)" + asks + "]}"));
    EXPECT_EQ(report.new_notices.size(), c.told);
    EXPECT_EQ(report.more_new_notices, c.more);
  }
}

TEST(BoardWatcher, BurstOfNewNoticesIsToldAsAFewThenANumber) {
  BoardWatcher watcher = watcher_without_source();
  (void)watcher.apply(*Board::read(R"({"asks":[{"id":"old"}]})"));
  std::string asks = R"({"id":"old"})";
  for (int i = 0; i < 1000; ++i)
    asks += R"(,{"id":"n)" + std::to_string(i) + R"(","title":"Q)" + std::to_string(i) + R"("})";
  const BoardReport report = watcher.apply(*Board::read(R"({"asks":[)" + asks + "]}"));
  // The open count includes "old" as well as the thousand new asks.
  EXPECT_EQ(report.open_asks, 1001u);
  ASSERT_EQ(report.new_notices.size(), kNoticeBurst);
  // The notices told are the first in board order, so the first detail is Q0.
  EXPECT_EQ(report.new_notices.front().detail, "Q0");
  EXPECT_EQ(report.more_new_notices, 1000u - kNoticeBurst);
  // Once seen, the thousand are quiet.
  const BoardReport again = watcher.apply(*Board::read(R"({"asks":[)" + asks + "]}"));
  EXPECT_TRUE(again.new_notices.empty());
  EXPECT_EQ(again.more_new_notices, 0u);
}

TEST(BoardWatcher, SeenKeysAreReplacedByTheKeysOfEachBoard) {
  BoardWatcher watcher = watcher_without_source();
  (void)watcher.apply(*Board::read("[]"));
  const std::string all =
      R"({"streams":[{"id":"s","state":"waiting","lastEventAt":"t"},{"id":"r","state":"stalled"}],
                              "asks":[{"id":"a","streamId":"x"}]})";
  // The ask a, turn:s:t and stalled:r notices are all new after the silent first board.
  EXPECT_EQ(watcher.apply(*Board::read(all)).new_notices.size(), 3u);
  // A board that drops one notice forgets its key, so it is new again when it comes back.
  (void)watcher.apply(*Board::read(R"({"asks":[{"id":"a","streamId":"x"}]})"));
  const BoardReport back = watcher.apply(*Board::read(all));
  ASSERT_EQ(back.new_notices.size(), 2u);
  // Only the two stream notices return, in board order; ask a's key was kept by the middle board.
  EXPECT_EQ(back.new_notices[0].key, "turn:s:t");
  EXPECT_EQ(back.new_notices[1].key, "stalled:r");
}

// The loop: pause first, one poll per pause, failed polls report nothing and keep the seen keys.
TEST(BoardWatcher, RunPausesFirstAndReportsOnlyBoardsItGot) {
  // Texts for successive polls; a nullopt entry is a poll that gets no board.
  std::deque<std::optional<std::string>> boards = {
      R"({"asks":[{"id":"a","title":"First"}],"streams":[{"id":"s","state":"running"}]})",
      std::nullopt,
      std::nullopt,
      R"({"asks":[{"id":"a","title":"First"},{"id":"b","title":"Second"}]})",
  };
  std::vector<std::string> log;
  BoardWatcher watcher(
      [&]() -> std::optional<Board> {
        log.push_back("poll");
        auto text = boards.front();
        boards.pop_front();
        return text ? Board::read(*text) : std::nullopt;
      },
      [&](std::chrono::milliseconds delay) {
        log.push_back("pause " + std::to_string(delay.count()));
        return !boards.empty();
      });
  std::vector<BoardReport> reports;
  watcher.run([&](const BoardReport& report) { reports.push_back(report); });

  // Four entries give four polls, each preceded by a 4000 ms pause, plus the last pause that
  // returns false: nine entries in all.
  EXPECT_EQ(log, (std::vector<std::string>{"pause 4000", "poll", "pause 4000", "poll", "pause 4000", "poll",
                                           "pause 4000", "poll", "pause 4000"}));
  // Only the two polls that returned a board are reported.
  ASSERT_EQ(reports.size(), 2u);
  // The first report is the silent first board, but it still reports the running stream.
  EXPECT_TRUE(reports[0].any_stream_running);
  EXPECT_TRUE(reports[0].new_notices.empty());
  // The second board has no streams, so nothing runs, and only b is new: ask a's key survived the
  // two failed polls.
  EXPECT_FALSE(reports[1].any_stream_running);
  EXPECT_EQ(reports[1].open_asks, 2u);
  EXPECT_EQ(descriptions(reports[1].new_notices),
            (std::vector<std::pair<std::string, std::string>>{{"ask -", "Second"}}));
}

}  // namespace
}  // namespace ombrin
