/*
 * Checks Board::read: which texts it accepts, which stream and ask fields it keeps, and how a
 * visited element can be reached again through its ElementPlace. parse_board copies everything the
 * board's visitors report into plain optional strings, so whole boards compare with ==. It also
 * checks the board's own counts against the elements visited. Only elements of the top-level
 * "streams" and "asks" arrays are kept; the rest of the document is ignored.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "watch/board.h"
#include "watch_fixtures.h"

namespace ombrin {
namespace {

// The fields of a read board, copied out for comparison.
using Text = std::optional<std::string>;
// One stream as read. A field is nullopt when the reader reports it absent, which includes values
// that are not strings.
struct BoardStream {
  Text id{}, name{}, state{}, last_event_at{}, now{}, state_reason{};
  bool operator==(const BoardStream&) const = default;
};
struct BoardAsk {
  Text id{}, stream_id{}, title{};
  bool operator==(const BoardAsk&) const = default;
};
struct ReadBoard {
  std::vector<BoardStream> streams;
  std::vector<BoardAsk> asks;
  bool operator==(const ReadBoard&) const = default;
};

// An absent field becomes nullopt; a present one is copied into an owned std::string.
Text copy(const BoardField& field) { return field ? Text(std::string(*field)) : std::nullopt; }

// Returns nullopt only when Board::read refuses the text. Streams and asks are collected in
// visiting order, and their places are ignored.
std::optional<ReadBoard> parse_board(const std::string& text) {
  auto board = Board::read(text);
  if (!board) return std::nullopt;
  ReadBoard read;
  board->for_each_stream([&](const StreamFields& s, ElementPlace) {
    read.streams.push_back(
        {copy(s.id), copy(s.name), copy(s.state), copy(s.last_event_at), copy(s.now), copy(s.state_reason)});
  });
  board->for_each_ask([&](const AskFields& a, ElementPlace) {
    read.asks.push_back({copy(a.id), copy(a.stream_id), copy(a.title)});
  });
  // The counts must equal the elements visited, including non-object elements that carry no
  // fields.
  EXPECT_EQ(board->ask_count(), read.asks.size());
  EXPECT_EQ(board->stream_count(), read.streams.size());
  return read;
}

struct ReadCase {
  std::string name;
  std::string text;
  ReadBoard expected;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// Builds an element whose only field is id.
BoardStream stream_with_id(std::string id) { return BoardStream{.id = std::move(id)}; }
BoardAsk ask_with_id(std::string id) { return BoardAsk{.id = std::move(id)}; }

class BoardReaderTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(BoardReaderTest, KeepsOnlyTheFieldsInUse) {
  const auto& c = GetParam();
  auto board = parse_board(c.text);
  ASSERT_TRUE(board.has_value());
  EXPECT_EQ(*board, c.expected);
}

// The reader keeps only id, name, state, lastEventAt, now and stateReason of streams, and id,
// streamId and title of asks. A top-level value that is not an object, or a list key whose value
// is not an array, gives no elements. Every array element is kept, a non-object one as an
// all-absent entry. With duplicate keys the last wins, so a later non-array "asks" empties the
// list and a later non-string "id" leaves it absent. Escapes, also in key names, are decoded, and
// lone surrogates become U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Shapes, BoardReaderTest,
    ::testing::Values(
        ReadCase{
            "full_fields",
            R"({"version":3,"streams":[{"id":"s1","name":"Alpha","state":"waiting","lastEventAt":"t1",
                     "now":"Did it","stateReason":"why","extra":{"id":"no"}}],
                     "asks":[{"id":"a1","streamId":"s1","title":"Which one?","options":[1,2]}]})",
            ReadBoard{{{"s1", "Alpha", "waiting", "t1", "Did it", "why"}}, {{"a1", "s1", "Which one?"}}}},
        ReadCase{"array_board", "[]", {}}, ReadCase{"number_board", "42", {}},
        ReadCase{"string_board", R"("streams")", {}},
        ReadCase{"streams_as_object_keeps_asks", R"({"streams":{"id":"s1"},"asks":[{"id":"a1"}]})",
                 ReadBoard{{}, {ask_with_id("a1")}}},
        ReadCase{"lists_as_scalars", R"({"streams":"x","asks":null})", {}},
        ReadCase{"non_object_elements_kept_without_fields",
                 R"({"asks":[1,"x",null,true,[{"id":"n"}],{"id":"a"}]})",
                 ReadBoard{{}, {{}, {}, {}, {}, {}, ask_with_id("a")}}},
        ReadCase{
            "fields_of_other_types_absent",
            R"({"streams":[{"id":7,"name":null,"state":["running"],"now":{"t":"x"},"lastEventAt":1.5e3}]})",
            ReadBoard{{BoardStream{}}, {}}},
        ReadCase{
            "nested_lists_and_fields_ignored",
            R"({"other":{"streams":[{"id":"deep"}]},"streams":[{"id":"s","meta":{"id":"inner","name":"N"}}]})",
            ReadBoard{{stream_with_id("s")}, {}}},
        ReadCase{"repeated_list_key_last_wins", R"({"asks":[{"id":"a"}],"asks":[{"id":"b"}]})",
                 ReadBoard{{}, {ask_with_id("b")}}},
        ReadCase{"repeated_list_key_non_array_empties", R"({"asks":[{"id":"a"}],"asks":5})", {}},
        ReadCase{"repeated_field_last_wins", R"({"asks":[{"id":"a","id":"b"},{"id":"c","id":7}]})",
                 ReadBoard{{}, {ask_with_id("b"), {}}}},
        ReadCase{"escapes_decoded", R"({"asks":[{"id":"a\u00e9\n\"q\"","title":"\ud83d\ude00"}]})",
                 ReadBoard{{}, {{"a\xc3\xa9\n\"q\"", std::nullopt, "\xf0\x9f\x98\x80"}}}},
        ReadCase{"lone_surrogates_become_replacement_characters",
                 R"({"asks":[{"id":"\ud83d","title":"cut \ud83d","streamId":"\ude00\ud83d\ude00"}]})",
                 ReadBoard{{}, {{"\xef\xbf\xbd", "\xef\xbf\xbd\xf0\x9f\x98\x80", "cut \xef\xbf\xbd"}}}},
        ReadCase{"numbers_of_any_size", R"({"big":1e400,"small":-1e-400,"long":123456789012345678901234567890,
                     "asks":[{"id":"a","n":1E+999}]})",
                 ReadBoard{{}, {ask_with_id("a")}}},
        ReadCase{"escaped_key_names", R"({"\u0061sks":[{"\u0069d":"a","str\u0065amId":"s"}]})",
                 ReadBoard{{}, {{"a", "s", std::nullopt}}}},
        ReadCase{"whitespace_everywhere", " \t\r\n{ \"asks\" : [ { \"id\" : \"a\" } , 1 ] } \n",
                 ReadBoard{{}, {ask_with_id("a"), {}}}},
        ReadCase{
            "deeply_nested_value_inside_element",
            R"({"asks":[{"id":"a","blob":)" + std::string(100000, '[') + std::string(100000, ']') + "}]}",
            ReadBoard{{}, {ask_with_id("a")}}}),
    testing::case_name<ReadCase>);

// Each text must be refused as a whole. The cases include broken syntax, number forms JSON forbids
// such as leading zeros or bare dots, unknown escapes, raw control characters, text after the
// value, and bytes that are not valid UTF-8.
TEST(BoardReader, RefusesTextThatIsNotJson) {
  const std::string cases[] = {"",
                               "   ",
                               "{",
                               R"({"asks":[}])",
                               "[1,]",
                               "{} x",
                               "nul",
                               "{'a':1}",
                               "{\"asks\":[{\"id\":\"\xff\"}]}",
                               R"({"a":1}{"b":2})",
                               "[01]",
                               "[1.]",
                               "[.5]",
                               "[1e]",
                               "[-]",
                               "[+1]",
                               "[\"\\x\"]",
                               "[\"\\u12G4\"]",
                               "[\"a\nb\"]",
                               "[tru]",
                               "[nulll]",
                               "{\"a\"}",
                               "{\"a\":}",
                               "{1:2}",
                               "[\"\xed\xa0\x80\"]",
                               std::string("[\"a\0b\"]", 6),
                               "[1 2]",
                               "{\"a\":1,}",
                               "\xef\xbb\xbf[]",
                               "[\"\xc3\"]"};
  // Streams the text into the message, so a wrongly accepted case can be identified.
  for (const std::string& text : cases) EXPECT_FALSE(Board::read(text).has_value()) << text;
}

TEST(BoardReader, AnElementIsVisitedAgainAtItsPlace) {
  auto board = Board::read(
      R"({"streams":[{"id":"s","name":"A\u00e9"}, 7 ,{"id":"t","name":"plain"}],"asks":[{"id":"a","title":"T"}]})");
  ASSERT_TRUE(board);
  std::vector<ElementPlace> places;
  // Collects the place of every stream, the non-object 7 included, before revisiting them.
  board->for_each_stream([&](const StreamFields&, ElementPlace at) { places.push_back(at); });
  ASSERT_EQ(places.size(), 3u);
  std::vector<Text> names;
  // Each saved place calls back with the same element's fields, so the names come back in board
  // order and decoded; the 7 has no name.
  for (const ElementPlace at : places)
    board->stream_at(at, [&](const StreamFields& s, ElementPlace) { names.push_back(copy(s.name)); });
  EXPECT_EQ(names, (std::vector<Text>{"A\xc3\xa9", std::nullopt, "plain"}));
  // Revisiting an ask from inside a for_each_ask callback works, and the revisited ask has its
  // title.
  board->for_each_ask([&](const AskFields&, ElementPlace at) {
    board->ask_at(at, [&](const AskFields& a, ElementPlace) { EXPECT_EQ(copy(a.title), Text("T")); });
  });
}

}  // namespace
}  // namespace ombrin
