#include "watch/apply_board.h"

#include "watch/notices.h"

namespace ombrin {
namespace {

constexpr const char* kAppName = "Ombrin";

void show_count(App& app, Window& window, std::size_t count) {
  const std::string number = std::to_string(count);
  window.set_title(count == 0 ? kAppName : "(" + number + ") " + kAppName);
  if (TrayHandle tray = app.platform().find_tray("main")) {
    tray->set_title(count == 0 ? "" : number);  // empty removes the label
    tray->set_tooltip(count == 0 ? kAppName : std::string(kAppName) + ": " + number + " need you");
  }
}

}  // namespace

void apply_board(App& app, Window& window, const Board& board, SeenKeys& seen,
                 const IdleRelease& idle_release) {
  std::vector<Notice> notices = board_notices(board);
  if (idle_release) idle_release(app, any_stream_running(board));
  show_count(app, window, board.asks.size());

  std::set<std::string> keys;
  for (const auto& notice : notices) keys.insert(notice.key);
  // Each notice is compared with the previous board only, so two new notices sharing a key both show.
  if (seen)
    for (const auto& notice : notices)
      if (!seen->contains(notice.key)) app.platform().notify(notice.title, notice.body);
  seen = std::move(keys);
}

}  // namespace ombrin
