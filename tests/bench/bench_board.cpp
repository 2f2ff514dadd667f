// What one poll costs once the board has arrived: reading the whole text and applying the attention rules,
// for boards of several shapes up to the board limit, beside a plain byte loop over the same bytes and V8's
// JSON.parse of the same text (the daemon's own Node.js). Prints the time (min/median over interleaved
// rounds), the ratios, and the poll's peak memory beyond the body.
//
//   bench_board [--rounds N] [--bytes N] [--no-node] [--shape NAME]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "board_generator.h"
#include "watch/board_watcher.h"
#include "watch/fetch_board.h"

namespace {

using namespace ombrin;
using Clock = std::chrono::steady_clock;

// The reference: one pass over the bytes, one at a time (kept from being vectorised, so it stays a plain
// loop on every compiler).
__attribute__((noinline, optimize("no-tree-vectorize"))) std::size_t byte_loop(const std::string& text) {
  std::size_t quotes = 0;
  for (const char c : text) quotes += c == '"';
  return quotes;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures {
  std::vector<double> times;
  void add(double ms) { times.push_back(ms); }
  double min() const { return *std::min_element(times.begin(), times.end()); }
  double median() const {
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
  }
};

// V8's JSON.parse of the file: min and median of `rounds`, from the daemon's own Node.js.
std::pair<double, double> v8_parse(const std::filesystem::path& file, int rounds) {
  const std::string script =
      "const t=require('fs').readFileSync(process.argv[1],'utf8');const r=[];"
      "for(let i=0;i<" +
      std::to_string(rounds) +
      ";i++){const s=process.hrtime.bigint();JSON.parse(t);"
      "r.push(Number(process.hrtime.bigint()-s)/1e6);}r.sort((a,b)=>a-b);"
      "console.log(r[0]+' '+r[Math.floor(r.length/2)]);";
  const std::string command = std::string(OMBRIN_BENCH_NODE) + " -e \"" + script + "\" " + file.string();
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) return {0, 0};
  double min = 0, median = 0;
  if (std::fscanf(out, "%lf %lf", &min, &median) != 2) min = median = 0;
  ::pclose(out);
  return {min, median};
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 15;
  std::size_t bytes = kMaxBoardBytes;
  bool node = std::strlen(OMBRIN_BENCH_NODE) > 0;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
    if (arg == "--bytes" && i + 1 < argc) bytes = std::strtoull(argv[++i], nullptr, 10);
    if (arg == "--no-node") node = false;
    if (arg == "--shape" && i + 1 < argc) only = argv[++i];
  }
  std::printf("%-26s %9s | %8s %8s | %8s %8s | %7s | %8s | %8s %7s | %9s\n", "board", "bytes", "loop ms", "",
              "read ms", "", "/loop", "check ms", "V8 ms", "V8/read", "extra/body");
  std::printf("%-26s %9s | %8s %8s | %8s %8s | %7s | %8s | %8s %7s | %9s\n", "", "", "min", "median", "min",
              "median", "median", "median", "median", "median", "peak");
  for (const auto& shape : bench::board_shapes()) {
    if (!only.empty() && only != shape.name) continue;
    const std::string text = shape.make(bytes);
    BoardWatcher watcher([] { return std::optional<Board>(); },
                         [](std::chrono::milliseconds) { return false; });
    // Steady state: the board was seen on the poll before.
    (void)watcher.apply(*Board::read(text));

    Figures loop, read, check;
    std::size_t extra = 0;
    std::size_t sink = 0;
    for (int round = 0; round < rounds; ++round) {
      auto start = Clock::now();
      sink += byte_loop(text);
      loop.add(ms_since(start));

      std::string body = text;  // as the HTTP client hands it over
      bench::restart_peak();
      const std::size_t before = bench::bytes_in_use();
      start = Clock::now();
      {
        auto board = Board::read(std::move(body));
        if (!board) return std::fprintf(stderr, "the %s board did not read\n", shape.name), 1;
        check.add(ms_since(start));
        sink += watcher.apply(*board).open_asks;
      }
      read.add(ms_since(start));
      extra = std::max(extra, bench::peak_bytes() - before);
    }
    double v8 = 0;
    if (node) {
      const auto file = std::filesystem::temp_directory_path() / "ombrin-bench-board.json";
      std::ofstream(file, std::ios::binary) << text;
      v8 = v8_parse(file, rounds).second;
      std::filesystem::remove(file);
    }
    // The body was held before the poll began: what the poll added is its own.
    const double extra_ratio = double(extra) / double(text.size());
    std::printf("%-26s %9zu | %8.2f %8.2f | %8.2f %8.2f | %7.2f | %8.2f | %8.2f %7.2f | %9.2f\n", shape.name,
                text.size(), loop.min(), loop.median(), read.min(), read.median(),
                read.median() / loop.median(), check.median(), v8, v8 > 0 ? v8 / read.median() : 0.0,
                extra_ratio);
    if (sink == 42) std::puts("");
  }
  return 0;
}
