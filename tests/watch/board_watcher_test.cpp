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
  std::size_t asks = 0;
  bool running = false;
};

struct ApplyCase {
  std::string name;
  std::vector<Applied> boards;
};

const std::string kQuiet = R"({"streams":[],"asks":[]})";

Applied quiet() { return {kQuiet, {}, 0}; }

void PrintTo(const ApplyCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::pair<std::string, std::string>> titles_and_bodies(const std::vector<Notice>& notices) {
  std::vector<std::pair<std::string, std::string>> shown;
  for (const auto& notice : notices) shown.emplace_back(notice.title, notice.body);
  return shown;
}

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
    EXPECT_EQ(titles_and_bodies(report.new_notices), applied.notified);
    EXPECT_EQ(report.more_new_notices, 0u);
    EXPECT_EQ(report.open_asks, applied.asks);
    EXPECT_EQ(report.any_stream_running, applied.running);
  }
}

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
              {{"Alpha needs you", "Third?"}},
              3,
              true}}},
        ApplyCase{
            "ask_stream_name_fallbacks",
            {quiet(),
             {R"({"streams":[{"id":"s","name":"First"},{"id":"s","name":"Second"},{"id":"nameless"}],
                        "asks":[{"id":"a","streamId":"ghost","title":"Who?"},{"id":"b","streamId":"s","title":"Which?"},
                                {"id":"c","streamId":"nameless"}]})",
              {{"A Stream needs you", "Who?"}, {"First needs you", "Which?"}, {"A Stream needs you", ""}},
              3}}},
        ApplyCase{
            "waiting_stream_with_ask_announced_by_ask_then_finished",
            {quiet(),
             {R"({"streams":[{"id":"s","name":"Alpha","state":"waiting","lastEventAt":"t1","now":"Turn done"}],
                        "asks":[{"id":"a","streamId":"s","title":"Go on?"}]})",
              {{"Alpha needs you", "Go on?"}},
              1},
             {R"({"streams":[{"id":"s","name":"Alpha","state":"waiting","lastEventAt":"t1","now":"Turn done"}]})",
              {{"Alpha has finished", "Turn done"}},
              0},
             {R"({"streams":[{"id":"s","name":"Alpha","state":"waiting","lastEventAt":"t1","now":"Turn done"}]})",
              {},
              0},
             {R"({"streams":[{"id":"s","name":"Alpha","state":"waiting","lastEventAt":"t2"}]})",
              {{"Alpha has finished", ""}},
              0}}},
        ApplyCase{
            "stalled_stream_announced_once_and_again_after_resuming",
            {quiet(),
             {R"({"streams":[{"id":"s","name":"Alpha","state":"stalled","stateReason":"Out of disk"}]})",
              {{"Alpha has stalled", "Out of disk"}},
              0},
             {R"({"streams":[{"id":"s","name":"Alpha","state":"stalled","stateReason":"Still out"}]})",
              {},
              0},
             {R"({"streams":[{"id":"s","name":"Alpha","state":"stalled"}]})", {}, 0},
             {R"({"streams":[{"id":"s","name":"Alpha","state":"running"}]})", {}, 0, true},
             {R"({"streams":[{"id":"s","name":"Alpha","state":"stalled"}]})",
              {{"Alpha has stalled", "It stopped."}},
              0}}},
        ApplyCase{"stalled_without_reason_and_other_states",
                  {quiet(),
                   {R"({"streams":[{"id":"s1","state":"stalled","stateReason":5},{"id":"s2","state":"paused"},
                                   {"id":"s3","state":"Stalled"},{"name":"No id","state":"stalled"}]})",
                    {{"A Stream has stalled", "It stopped."}, {"No id has stalled", "It stopped."}},
                    0}}},
        ApplyCase{"two_asks_sharing_a_new_id",
                  {quiet(),
                   {R"({"streams":[{"id":"s1","name":"One"},{"id":"s2","name":"Two"}],
                        "asks":[{"id":"x","streamId":"s1","title":"A"},{"id":"x","streamId":"s2","title":"B"}]})",
                    {{"One needs you", "A"}, {"Two needs you", "B"}},
                    2}}},
        ApplyCase{"answered_ask_asked_again",
                  {quiet(),
                   {R"({"asks":[{"id":"a","title":"Q"}]})", {{"A Stream needs you", "Q"}}, 1},
                   quiet(),
                   {R"({"asks":[{"id":"a","title":"Q"}]})", {{"A Stream needs you", "Q"}}, 1}}},
        ApplyCase{"notice_order_asks_then_streams_in_board_order",
                  {quiet(),
                   {R"({"streams":[{"id":"s1","name":"Alpha","state":"stalled"},
                                   {"id":"s2","name":"Beta","state":"waiting","lastEventAt":"t","now":"Done"}],
                        "asks":[{"id":"a","streamId":"s3","title":"Q"}]})",
                    {{"A Stream needs you", "Q"},
                     {"Alpha has stalled", "It stopped."},
                     {"Beta has finished", "Done"}},
                    1}}},
        ApplyCase{
            "boards_of_other_shapes_are_applied",
            {{R"({"asks":[{"id":"a"},{"id":"b"}]})", {}, 2},
             {"[]", {}, 0},
             {"42", {}, 0},
             {R"({"streams":{"s":{"id":"s","state":"running"}},"asks":[{"id":"a","streamId":"s","title":"Q"}]})",
              {{"A Stream needs you", "Q"}},
              1},
             {R"({"streams":[7,{"state":["running"]},{"state":"running"}],"asks":[7,{"id":"a"}]})",
              {{"A Stream needs you", ""}},
              2,
              true}}}),
    testing::case_name<ApplyCase>);

// What went since the last board, by "title|body" of the notices told for it.
struct Withdrawn {
  std::string board;
  std::vector<std::string> told;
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
    for (const auto& tag : report.gone_tags) {
      ASSERT_TRUE(told_by_tag.contains(tag)) << tag;
      gone.push_back(told_by_tag[tag]);
    }
    EXPECT_EQ(gone, applied.gone);
    std::vector<std::string> told;
    for (const auto& notice : report.new_notices) {
      told.push_back(notice.title + "|" + notice.body);
      told_by_tag[notice.tag] = told.back();
    }
    if (report.more_new_notices > 0) told_by_tag[kMoreNoticesTag] = "more";
    EXPECT_EQ(told, applied.told);
  }
}

const std::string kStalled =
    R"({"streams":[{"id":"s","name":"Alpha","state":"stalled","stateReason":"Disk"}]})";

INSTANTIATE_TEST_SUITE_P(
    Sequences, WithdrawTest,
    ::testing::Values(
        WithdrawCase{"answered_ask",
                     {{kQuiet, {}, {}},
                      {R"({"asks":[{"id":"a","title":"Q"},{"id":"b","title":"R"}]})",
                       {"A Stream needs you|Q", "A Stream needs you|R"},
                       {}},
                      {R"({"asks":[{"id":"b","title":"R"}]})", {}, {"A Stream needs you|Q"}},
                      {kQuiet, {}, {"A Stream needs you|R"}},
                      {kQuiet, {}, {}}}},
        WithdrawCase{
            "stalled_stream_running_again",
            {{kQuiet, {}, {}},
             {kStalled, {"Alpha has stalled|Disk"}, {}},
             {R"({"streams":[{"id":"s","name":"Alpha","state":"stalled","stateReason":"Still"}]})", {}, {}},
             {R"({"streams":[{"id":"s","name":"Alpha","state":"running"}]})", {}, {"Alpha has stalled|Disk"}},
             {kStalled, {"Alpha has stalled|Disk"}, {}}}},
        WithdrawCase{
            "a_new_turn_or_an_ask_replaces_the_finished_one",
            {{kQuiet, {}, {}},
             {R"({"streams":[{"id":"s","name":"Alpha","state":"waiting","lastEventAt":"t1","now":"One"}]})",
              {"Alpha has finished|One"},
              {}},
             {R"({"streams":[{"id":"s","name":"Alpha","state":"waiting","lastEventAt":"t2","now":"Two"}]})",
              {"Alpha has finished|Two"},
              {"Alpha has finished|One"}},
             {R"({"streams":[{"id":"s","name":"Alpha","state":"waiting","lastEventAt":"t2","now":"Two"}],
                 "asks":[{"id":"a","streamId":"s","title":"Go on?"}]})",
              {"Alpha needs you|Go on?"},
              {"Alpha has finished|Two"}}}},
        WithdrawCase{"notices_of_the_first_board_were_never_told",
                     {{R"({"asks":[{"id":"a","title":"Q"}]})", {}, {}}, {kQuiet, {}, {}}}},
        WithdrawCase{"the_count_goes_once_none_it_stood_for_is_left",
                     {{kQuiet, {}, {}},
                      {R"({"asks":[{"id":"1"},{"id":"2"},{"id":"3"},{"id":"4"},{"id":"5"},{"id":"6"}]})",
                       {"A Stream needs you|", "A Stream needs you|", "A Stream needs you|"},
                       {}},
                      {R"({"asks":[{"id":"1"},{"id":"2"},{"id":"3"},{"id":"6"}]})", {}, {}},
                      {R"({"asks":[{"id":"1"},{"id":"2"}]})", {}, {"A Stream needs you|", "more"}}}}),
    testing::case_name<WithdrawCase>);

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
  struct Case {
    int fresh;
    std::size_t told, more;
  };
  for (const Case& c :
       {Case{1, 1, 0}, Case{kNoticeBurst, kNoticeBurst, 0}, Case{kNoticeBurst + 1, kNoticeBurst + 1, 0},
        Case{kNoticeBurst + 2, kNoticeBurst, 2}, Case{1000, kNoticeBurst, 1000 - kNoticeBurst}}) {
    SCOPED_TRACE(c.fresh);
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
  EXPECT_EQ(report.open_asks, 1001u);
  ASSERT_EQ(report.new_notices.size(), kNoticeBurst);
  EXPECT_EQ(report.new_notices.front().body, "Q0");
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
  EXPECT_EQ(watcher.apply(*Board::read(all)).new_notices.size(), 3u);
  // A board that drops one notice forgets its key, so it is new again when it comes back.
  (void)watcher.apply(*Board::read(R"({"asks":[{"id":"a","streamId":"x"}]})"));
  const BoardReport back = watcher.apply(*Board::read(all));
  ASSERT_EQ(back.new_notices.size(), 2u);
  EXPECT_EQ(back.new_notices[0].key, "turn:s:t");
  EXPECT_EQ(back.new_notices[1].key, "stalled:r");
}

// The loop: pause first, one poll per pause, failed polls report nothing and keep the seen keys.
TEST(BoardWatcher, RunPausesFirstAndReportsOnlyBoardsItGot) {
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

  EXPECT_EQ(log, (std::vector<std::string>{"pause 4000", "poll", "pause 4000", "poll", "pause 4000", "poll",
                                           "pause 4000", "poll", "pause 4000"}));
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_TRUE(reports[0].any_stream_running);
  EXPECT_TRUE(reports[0].new_notices.empty());
  EXPECT_FALSE(reports[1].any_stream_running);
  EXPECT_EQ(reports[1].open_asks, 2u);
  EXPECT_EQ(titles_and_bodies(reports[1].new_notices),
            (std::vector<std::pair<std::string, std::string>>{{"A Stream needs you", "Second"}}));
}

}  // namespace
}  // namespace ombrin
