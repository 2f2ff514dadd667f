#include "board_generator.h"

#include <nlohmann/json.hpp>

namespace ombrin::bench {
namespace {

using json = nlohmann::ordered_json;

const char* const kStates[] = {"running", "waiting", "stalled", "idle", "running", "waiting"};

json stream(std::size_t i) {
  const std::string id = "st_" + std::to_string(100000 + i);
  json history = json::array();
  for (std::size_t h = 0; h < 3; ++h)
    history.push_back(
        {{"at", "2026-03-01T10:" + std::to_string(10 + h) + ":00.000Z"},
         {"kind", h % 2 ? "tool" : "message"},
         {"text", "Step " + std::to_string(h) + " of turn " + std::to_string(i) + ": ran the checks"}});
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
  return {{"id", "ask_" + std::to_string(500000 + i)},
          {"streamId", "st_" + std::to_string(100000 + i * 4 + 1)},
          {"title", "Should I keep the old interface for module " + std::to_string(i) + "?"},
          {"options", {"Keep it", "Remove it", "Ask me later"}},
          {"createdAt", "2026-03-01T09:59:00.000Z"}};
}

}  // namespace

std::string generate_board(std::size_t bytes) {
  json streams = json::array();
  json asks = json::array();
  std::size_t size = 64;
  for (std::size_t i = 0; size < bytes; ++i) {
    streams.push_back(stream(i));
    size += streams.back().dump().size() + 1;
    if (i % 4 == 1) {
      asks.push_back(ask(i / 4));
      size += asks.back().dump().size() + 1;
    }
  }
  json board = {
      {"version", 3}, {"generatedAt", "2026-03-01T10:00:00.000Z"}, {"streams", streams}, {"asks", asks}};
  return board.dump();
}

}  // namespace ombrin::bench
