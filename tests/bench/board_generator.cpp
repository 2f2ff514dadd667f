/*
 * Builds the benchmark boards as JSON text, each kept within a byte budget. The daemon-like board
 * is made from nlohmann ordered_json values, Streams with a short history plus an ask for every
 * fourth Stream, dumped and grown until the next dump would pass the budget. The other shapes are
 * hand-written text built by repeated, which appends elements between a fixed opening and closing
 * until the next one would not fit. board_shapes lists them all once, by name, in a function-local
 * static vector.
 */
#include "board_generator.h"

#include <nlohmann/json.hpp>
#include <string_view>

namespace ombrin::bench {
namespace {

using json = nlohmann::ordered_json;

// Six entries with running and waiting twice each, so those two states come up twice as often as
// stalled and idle.
const char* const kStates[] = {"running", "waiting", "stalled", "idle", "running", "waiting"};

json stream(std::size_t i) {
  const std::string id = "st_" + std::to_string(100000 + i);
  json history = json::array();
  for (std::size_t h = 0; h < 3; ++h)
    history.push_back(
        {{"at", "2026-03-01T10:" + std::to_string(10 + h) + ":00.000Z"},
         {"kind", h % 2 ? "tool" : "message"},
         {"text", "Step " + std::to_string(h) + " of turn " + std::to_string(i) + ": ran the checks"}});
  // Fields vary with i modulo small numbers so neighbouring Streams differ; every third Stream has
  // a stateReason, the others null.
  return {{"id", id},
          {"name", "Refactor module " + std::to_string(i)},
          {"state", kStates[i % std::size(kStates)]},
          {"lastEventAt",
           "2026-03-01T10:" + std::to_string(10 + i % 50) + ":" + std::to_string(10 + i % 49) + ".123Z"},
          {"now", "Updating the tests for \"parser\" \u2014 file " + std::to_string(i) + " of 40"},
          {"stateReason", i % 3 == 2 ? json("The tool exited with status 1") : json(nullptr)},
          {"createdAt", "2026-02-28T08:00:00.000Z"},
          {"turns", i % 17},
          {"cost", 0.0125 * double(i % 100)},
          {"tags", {"repo", "backend", i % 2 ? "urgent" : "later"}},
          {"history", history}};
}

json ask(std::size_t i) {
  // ask(k) names Stream 4k + 1, the Stream generate_board pushed just before adding this ask: ask
  // 2 names st_100009.
  return {{"id", "ask_" + std::to_string(500000 + i)},
          {"streamId", "st_" + std::to_string(100000 + i * 4 + 1)},
          {"title", "Should I keep the old interface for module " + std::to_string(i) + "?"},
          {"options", {"Keep it", "Remove it", "Ask me later"}},
          {"createdAt", "2026-03-01T09:59:00.000Z"}};
}

// `open`, then elements made by `element(i)` joined by commas, then `close`: as many as fit in `bytes`.
template <class Element>
std::string repeated(std::size_t bytes, std::string_view open, Element&& element, std::string_view close) {
  std::string text(open);
  for (std::size_t i = 0;; ++i) {
    // Only the first element has no leading comma.
    const std::string next = (i ? "," : "") + element(i);
    // The closing text is counted too, so the result stays within bytes whenever open and close
    // fit; if even the first element does not fit, the text is just open then close.
    if (text.size() + next.size() + close.size() > bytes) break;
    text += next;
  }
  return text.append(close);
}

std::string tiny_asks(std::size_t bytes) {
  return repeated(
      bytes, R"({"asks":[)", [](std::size_t i) { return R"({"id":")" + std::to_string(i) + R"("})"; }, "]}");
}

std::string empty_elements(std::size_t bytes) {
  // One Stream, then as many empty objects as fit.
  return repeated(
      bytes, R"({"streams":[1],"asks":[)", [](std::size_t) { return std::string("{}"); }, "]}");
}

std::string waiting_streams(std::size_t bytes) {
  return repeated(
      bytes, R"({"streams":[)",
      [](std::size_t i) {
        return R"({"id":")" + std::to_string(i) + R"(","state":"waiting","lastEventAt":"t"})";
      },
      "]}");
}

std::string asks_naming_streams(std::size_t bytes) {
  return repeated(
      bytes, R"({"asks":[)",
      [](std::size_t i) {
        return R"({"id":")" + std::to_string(i) + R"(","streamId":"s)" + std::to_string(i) + R"("})";
      },
      "]}");
}

std::string long_texts(std::size_t bytes) {
  return repeated(
      bytes, R"({"streams":[)",
      [](std::size_t i) {
        // Each element carries a 64 KiB now text, so a budget below one element gives an empty
        // array.
        return R"({"id":")" + std::to_string(i) + R"(","now":")" + std::string(64 * 1024, 'x') + R"("})";
      },
      "]}");
}

std::string escapes(std::size_t bytes) {
  return repeated(
      bytes, R"({"asks":[)",
      [](std::size_t i) {
        // The id and title hold escapes, including a surrogate pair, so reading them means
        // decoding every escape.
        return R"({"id":"\u00e9\u00e8)" + std::to_string(i) + R"(","title":"a\"b\\c\n\ud83d\ude00"})";
      },
      "]}");
}

std::string deep_nesting(std::size_t bytes) {
  // Half the rest of the budget opens arrays and half closes them: 1016 bytes gives 500 of each,
  // 1007 bytes in all.
  const std::size_t depth = (bytes - 16) / 2;
  return R"({"x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

}  // namespace

std::string generate_board(std::size_t bytes) {
  json streams = json::array();
  json asks = json::array();
  std::string fitting = "{}";
  // Dumping the whole board for every Stream would cost the square of its size: check every 64.
  for (std::size_t i = 0;; ++i) {
    streams.push_back(stream(i));
    // An ask for every fourth Stream, at i = 1, 5, 9 and so on.
    if (i % 4 == 1) asks.push_back(ask(i / 4));
    if (i % 64 != 0) continue;
    json board = {
        {"version", 3}, {"generatedAt", "2026-03-01T10:00:00.000Z"}, {"streams", streams}, {"asks", asks}};
    std::string text = board.dump();
    // The first dump is at i = 0 with one Stream; if even that is over the budget, the result is
    // the empty object.
    if (text.size() > bytes) return fitting;
    // Keeps the last dump that fit, so the board returned is never longer than bytes.
    fitting = std::move(text);
  }
}

const std::vector<Shape>& board_shapes() {
  // Built once on the first call; every later call returns the same vector in the same order.
  static const std::vector<Shape> shapes = {
      {"daemon-like", generate_board},
      {"tiny asks, new ids", tiny_asks},
      {"empty elements", empty_elements},
      {"waiting Streams, new ids", waiting_streams},
      {"asks naming new Streams", asks_naming_streams},
      {"long texts", long_texts},
      {"escapes", escapes},
      {"deep nesting", deep_nesting},
  };
  return shapes;
}

}  // namespace ombrin::bench
