// The record of notices told: what it answers as gone, and its bounds.

#include "watch/told_keys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ombrin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Keys = std::vector<std::uint64_t>;

// Keys are told as 30, 10, 20; a board holding all of them, plus an extra 5, yields nothing, one
// holding only 20 yields the tags of 30 and 10 in telling order, and gone drops what it returns,
// so a repeat yields nothing and the record ends empty.
TEST(ToldKeys, AnswersTheToldKeysABoardLacksInTheOrderTheyWereTold) {
  ToldKeys told;
  for (std::uint64_t key : {30, 10, 20}) told.told(key, "tag" + std::to_string(key));
  EXPECT_THAT(told.gone({5, 10, 20, 30}, "more"), IsEmpty());
  EXPECT_THAT(told.gone({20}, "more"), ElementsAre("tag30", "tag10"));
  EXPECT_THAT(told.gone({20}, "more"), IsEmpty());
  EXPECT_THAT(told.gone({}, "more"), ElementsAre("tag20"));
  EXPECT_TRUE(told.empty());
}

// The second argument of gone is answered once every key a complete count stood for has left: in
// the first case key 1 leaving gives only its own tag, and "more" waits for the empty board that
// also drops 3; an incomplete count never goes, and a key both told and counted gives its tag,
// then the count's.
TEST(ToldKeys, TheCountGoesWithTheLastKeyItStoodForUnlessSomeWereForgotten) {
  struct Case {
    const char* name;
    Keys summarised;
    bool complete;
    std::vector<Keys> boards;
    std::vector<std::vector<std::string>> gone;
  };
  for (const Case& c : {Case{"complete", {1, 2, 3}, true, {{1, 2}, {2}, {}}, {{}, {"one"}, {"more"}}},
                        Case{"some never kept", {1, 2}, false, {{}, {}}, {{"one"}, {}}},
                        Case{"a key also told in full", {1, 2}, true, {{1}, {}}, {{}, {"one", "more"}}}}) {
    SCOPED_TRACE(c.name);
    ToldKeys told;
    told.told(1, "one");
    told.summarised(c.summarised, c.complete);
    for (std::size_t i = 0; i < c.boards.size(); ++i)
      EXPECT_EQ(told.gone(c.boards[i], "more"), c.gone[i]) << i;
  }
}

TEST(ToldKeys, ANewCountReplacesTheLastOne) {
  ToldKeys told;
  told.summarised(Keys{1, 2}, true);
  told.summarised(Keys{3, 4}, true);
  // Keys 1 and 2 are no longer shown by any notice: they keep nothing alive.
  EXPECT_THAT(told.gone({1, 2, 3}, "more"), IsEmpty());
  // With 3 still on the board nothing goes; the count goes once neither 3 nor 4 remains.
  EXPECT_THAT(told.gone({1, 2}, "more"), ElementsAre("more"));
}

// Telling three times kMostTold keys keeps only the newest kMostTold, so an empty board returns
// their tags oldest first, starting with count - kMostTold + 1 and ending with count.
TEST(ToldKeys, KeepsOnlyTheLatestKeys) {
  ToldKeys told;
  const std::uint64_t count = ToldKeys::kMostTold * 3;
  for (std::uint64_t key = 1; key <= count; ++key)
    told.told(key * 0x9E3779B97F4A7C15ULL, std::to_string(key));
  EXPECT_EQ(told.size(), ToldKeys::kMostTold);
  const auto gone = told.gone({}, "more");
  ASSERT_EQ(gone.size(), ToldKeys::kMostTold);
  EXPECT_EQ(gone.front(), std::to_string(count - ToldKeys::kMostTold + 1));
  EXPECT_EQ(gone.back(), std::to_string(count));

  // A count that stood for more keys than are kept never goes by itself.
  Keys many(ToldKeys::kMostTold + 1);
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = i + 1;
  told.summarised(many, true);
  // The gone above emptied the record, so this size comes from the summarised keys alone, held at
  // kMostTold.
  EXPECT_EQ(told.size(), ToldKeys::kMostTold);
  EXPECT_THAT(told.gone({}, "more"), IsEmpty());
}

}  // namespace
}  // namespace ombrin
