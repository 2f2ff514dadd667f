// A long run in a few seconds: thousands of polls of large and hostile boards, in turn, through the real
// reader and attention rules, as the daemon thread makes them. Prints each poll's peak memory beyond its
// body, and the process's resident memory at the start, at its highest and at the end: a long run must
// hold no more than one poll's working set.
//
//   bench_soak [--polls N] [--bytes N]

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "board_generator.h"
#include "watch/board_watcher.h"
#include "watch/fetch_board.h"

namespace {

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

double mib(std::size_t bytes) { return double(bytes) / (1024.0 * 1024.0); }

}  // namespace

int main(int argc, char** argv) {
  using namespace ombrin;
  std::size_t polls = 2000, bytes = kMaxBoardBytes;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--polls" && i + 1 < argc) polls = std::strtoull(argv[++i], nullptr, 10);
    if (arg == "--bytes" && i + 1 < argc) bytes = std::strtoull(argv[++i], nullptr, 10);
  }
  std::vector<std::string> boards;
  for (const auto& shape : bench::board_shapes()) boards.push_back(shape.make(bytes));
  // Each large board also comes again with one element more, so its notices are new and get built.
  boards.push_back(bench::board_shapes()[1].make(bytes / 2));

  std::size_t next = 0, body = 0;
  BoardWatcher watcher(
      [&]() -> std::optional<Board> {
        std::string text = boards[next++ % boards.size()];
        body = text.size();
        bench::restart_peak();
        return Board::read(std::move(text));
      },
      [](std::chrono::milliseconds) { return true; });

  const std::size_t start = resident_bytes();
  std::size_t highest = start, worst_extra = 0, worst_body = 1, told = 0;
  for (std::size_t i = 0; i < polls; ++i) {
    const std::size_t before = bench::bytes_in_use();
    if (auto report = watcher.poll()) told += report->new_notices.size() + report->more_new_notices;
    // The poll's copy of the board stands for the HTTP client's buffer: the body, not beyond it.
    const std::size_t used = bench::peak_bytes() - before;
    const std::size_t extra = used > body ? used - body : 0;
    if (double(extra) / double(body) > double(worst_extra) / double(worst_body))
      worst_extra = extra, worst_body = body;
    highest = std::max(highest, resident_bytes());
  }
  std::printf("polls %zu of %zu boards up to %.1f MiB; %zu notices told\n", polls, boards.size(), mib(bytes),
              told);
  std::printf("one poll's peak beyond its body: %.2f MiB for a %.2f MiB body (%.2fx)\n", mib(worst_extra),
              mib(worst_body), double(worst_extra) / double(worst_body));
  std::printf("resident: %.1f MiB at start, %.1f MiB at most, %.1f MiB at the end\n", mib(start),
              mib(highest), mib(resident_bytes()));
  return 0;
}
