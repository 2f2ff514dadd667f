// How long reading and applying one board takes, and the most memory it holds at once, for
// each JSON reader considered, beside a plain scan of the same bytes.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>

#include "alloc_counter.h"
#include "board_generator.h"
#include "watch/board_watcher.h"

#ifdef OMBRIN_BENCH_SIMDJSON
#include <simdjson.h>
#endif

namespace ombrin::bench {
namespace {

const std::string& board_of(std::int64_t bytes) {
  static std::map<std::int64_t, std::string> boards;
  auto [it, added] = boards.try_emplace(bytes);
  if (added) it->second = generate_board(std::size_t(bytes));
  return it->second;
}

// Runs `work` once per iteration; reports the text's throughput and the largest number of
// bytes an iteration held beyond what was allocated before it started.
template <class Work>
void measure(benchmark::State& state, Work&& work) {
  const std::string& text = board_of(state.range(0));
  std::size_t worst = 0;
  for (auto _ : state) {
    const std::size_t before = bytes_in_use();
    restart_peak();
    work(text);
    worst = std::max(worst, peak_bytes() - before);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
  state.counters["board_bytes"] = double(text.size());
  state.counters["peak_bytes"] = double(worst);
  state.counters["peak_per_board_byte"] = double(worst) / double(text.size());
}

// --- plain scan --------------------------------------------------------------------------

void scan(benchmark::State& state) {
  measure(state, [](const std::string& text) {
    std::size_t braces = 0;
    for (const char *at = text.data(), *end = at + text.size();
         (at = static_cast<const char*>(std::memchr(at, '{', std::size_t(end - at)))) != nullptr; ++at)
      ++braces;
    benchmark::DoNotOptimize(braces);
  });
}

// --- nlohmann event parser into the compact board (what the watcher uses) ----------------

void nlohmann_events(benchmark::State& state) {
  measure(state, [](const std::string& text) {
    auto board = parse_board(text);
    benchmark::DoNotOptimize(board);
  });
}

// --- nlohmann document tree, then the same compact board ---------------------------------

std::optional<std::string> text_field(const nlohmann::json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<Board> board_from_tree(std::string_view text) {
  const auto tree = nlohmann::json::parse(text, nullptr, false);
  if (tree.is_discarded()) return std::nullopt;
  Board board;
  if (!tree.is_object()) return board;
  if (auto streams = tree.find("streams"); streams != tree.end() && streams->is_array())
    for (const auto& element : *streams) {
      auto& stream = board.streams.emplace_back();
      if (!element.is_object()) continue;
      stream = {text_field(element, "id"),    text_field(element, "name"),
                text_field(element, "state"), text_field(element, "lastEventAt"),
                text_field(element, "now"),   text_field(element, "stateReason")};
    }
  if (auto asks = tree.find("asks"); asks != tree.end() && asks->is_array())
    for (const auto& element : *asks) {
      auto& ask = board.asks.emplace_back();
      if (!element.is_object()) continue;
      ask = {text_field(element, "id"), text_field(element, "streamId"), text_field(element, "title")};
    }
  return board;
}

void nlohmann_tree(benchmark::State& state) {
  measure(state, [](const std::string& text) {
    auto board = board_from_tree(text);
    benchmark::DoNotOptimize(board);
  });
}

// --- simdjson document, then the same compact board --------------------------------------

#ifdef OMBRIN_BENCH_SIMDJSON
std::optional<std::string> text_field(simdjson::dom::object object, const char* name) {
  std::string_view value;
  if (object[name].get_string().get(value) != simdjson::SUCCESS) return std::nullopt;
  return std::string(value);
}

std::optional<Board> board_from_simdjson(const std::string& text) {
  simdjson::dom::parser parser;  // a fresh one per poll: nothing is kept between polls
  simdjson::dom::element root;
  if (parser.parse(text).get(root) != simdjson::SUCCESS) return std::nullopt;
  Board board;
  simdjson::dom::object object;
  if (root.get_object().get(object) != simdjson::SUCCESS) return board;
  simdjson::dom::array list;
  if (object["streams"].get_array().get(list) == simdjson::SUCCESS)
    for (auto element : list) {
      auto& stream = board.streams.emplace_back();
      simdjson::dom::object fields;
      if (element.get_object().get(fields) != simdjson::SUCCESS) continue;
      stream = {text_field(fields, "id"),    text_field(fields, "name"),
                text_field(fields, "state"), text_field(fields, "lastEventAt"),
                text_field(fields, "now"),   text_field(fields, "stateReason")};
    }
  if (object["asks"].get_array().get(list) == simdjson::SUCCESS)
    for (auto element : list) {
      auto& ask = board.asks.emplace_back();
      simdjson::dom::object fields;
      if (element.get_object().get(fields) != simdjson::SUCCESS) continue;
      ask = {text_field(fields, "id"), text_field(fields, "streamId"), text_field(fields, "title")};
    }
  return board;
}

void simdjson_tree(benchmark::State& state) {
  measure(state, [](const std::string& text) {
    auto board = board_from_simdjson(text);
    benchmark::DoNotOptimize(board);
  });
}
#endif

// --- the whole poll after the fetch: read with the event parser, then apply ----------------

void read_and_apply(benchmark::State& state) {
  BoardWatcher watcher([] { return std::optional<Board>(); },
                       [](std::chrono::milliseconds) { return false; });
  // Steady state: the keys of this board were seen on the previous one.
  (void)watcher.apply(*parse_board(board_of(state.range(0))));
  measure(state, [&](const std::string& text) {
    if (auto board = parse_board(text)) benchmark::DoNotOptimize(watcher.apply(*board));
  });
}

void sizes(benchmark::internal::Benchmark* bench) {
  for (std::int64_t bytes :
       {std::int64_t(1) << 10, std::int64_t(100) << 10, std::int64_t(1) << 20, std::int64_t(10) << 20})
    bench->Arg(bytes);
  bench->Unit(benchmark::kMicrosecond);
}

BENCHMARK(scan)->Apply(sizes);
BENCHMARK(nlohmann_events)->Apply(sizes);
BENCHMARK(nlohmann_tree)->Apply(sizes);
#ifdef OMBRIN_BENCH_SIMDJSON
BENCHMARK(simdjson_tree)->Apply(sizes);
#endif
BENCHMARK(read_and_apply)->Apply(sizes);

}  // namespace
}  // namespace ombrin::bench

BENCHMARK_MAIN();
