#include <gtest/gtest.h>

#include <string>

#include "watch/board.h"
#include "watch_fixtures.h"

namespace ombrin {
namespace {

struct ReadCase {
  std::string name;
  std::string text;
  Board expected;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

BoardStream stream_with_id(std::string id) { return BoardStream{.id = std::move(id)}; }
BoardAsk ask_with_id(std::string id) { return BoardAsk{.id = std::move(id)}; }

class BoardReaderTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(BoardReaderTest, KeepsOnlyTheFieldsInUse) {
  const auto& c = GetParam();
  auto board = parse_board(c.text);
  ASSERT_TRUE(board.has_value());
  EXPECT_EQ(*board, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, BoardReaderTest,
    ::testing::Values(
        ReadCase{"full_fields",
                 R"({"version":3,"streams":[{"id":"s1","name":"Alpha","state":"waiting","lastEventAt":"t1",
                     "now":"Did it","stateReason":"why","extra":{"id":"no"}}],
                     "asks":[{"id":"a1","streamId":"s1","title":"Which one?","options":[1,2]}]})",
                 Board{{{"s1", "Alpha", "waiting", "t1", "Did it", "why"}}, {{"a1", "s1", "Which one?"}}}},
        ReadCase{"array_board", "[]", {}}, ReadCase{"number_board", "42", {}},
        ReadCase{"string_board", R"("streams")", {}},
        ReadCase{"streams_as_object_keeps_asks", R"({"streams":{"id":"s1"},"asks":[{"id":"a1"}]})",
                 Board{{}, {ask_with_id("a1")}}},
        ReadCase{"lists_as_scalars", R"({"streams":"x","asks":null})", {}},
        ReadCase{"non_object_elements_kept_without_fields",
                 R"({"asks":[1,"x",null,true,[{"id":"n"}],{"id":"a"}]})",
                 Board{{}, {{}, {}, {}, {}, {}, ask_with_id("a")}}},
        ReadCase{
            "fields_of_other_types_absent",
            R"({"streams":[{"id":7,"name":null,"state":["running"],"now":{"t":"x"},"lastEventAt":1.5e3}]})",
            Board{{BoardStream{}}, {}}},
        ReadCase{
            "nested_lists_and_fields_ignored",
            R"({"other":{"streams":[{"id":"deep"}]},"streams":[{"id":"s","meta":{"id":"inner","name":"N"}}]})",
            Board{{stream_with_id("s")}, {}}},
        ReadCase{"repeated_list_key_last_wins", R"({"asks":[{"id":"a"}],"asks":[{"id":"b"}]})",
                 Board{{}, {ask_with_id("b")}}},
        ReadCase{"repeated_list_key_non_array_empties", R"({"asks":[{"id":"a"}],"asks":5})", {}},
        ReadCase{"repeated_field_last_wins", R"({"asks":[{"id":"a","id":"b"},{"id":"c","id":7}]})",
                 Board{{}, {ask_with_id("b"), {}}}},
        ReadCase{"escapes_decoded", R"({"asks":[{"id":"a\u00e9\n\"q\"","title":"\ud83d\ude00"}]})",
                 Board{{}, {{"a\xc3\xa9\n\"q\"", std::nullopt, "\xf0\x9f\x98\x80"}}}},
        ReadCase{
            "deeply_nested_value_inside_element",
            R"({"asks":[{"id":"a","blob":)" + std::string(100000, '[') + std::string(100000, ']') + "}]}",
            Board{{}, {ask_with_id("a")}}}),
    testing::case_name<ReadCase>);

TEST(BoardReader, RefusesTextThatIsNotJson) {
  for (const std::string text : {"", "   ", "{", R"({"asks":[}])", "[1,]", "{} x", "nul", "{'a':1}",
                                 "{\"asks\":[{\"id\":\"\xff\"}]}", R"({"a":1}{"b":2})"}) {
    EXPECT_FALSE(parse_board(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace ombrin
