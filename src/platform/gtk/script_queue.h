#pragma once
// The scripts the application sends a page, each run in the document it was meant for: one that arrives
// while a document loads waits for it, none outlives the document it was for, and the last one since the
// page was opened runs again when the same page loads afresh (after its process died, or it came back from
// being released).

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ombrin::gtk {

class ScriptQueue {
 public:
  using Run = std::function<void(const std::string& script)>;

  // A new page is opened: what was held or remembered was for the one it replaces.
  void opened_another();
  // The same page loads again: the last script waits to run in it.
  void loads_again();
  // The document started loading, or has loaded and runs what waited.
  void load_started() { ready_ = false; }
  void load_finished(const Run& run);

  // Runs the script now when the document is ready, or holds it until it is.
  void add(const std::string& script, const Run& run);
  [[nodiscard]] bool ready() const { return ready_; }

 private:
  bool ready_ = false;
  std::vector<std::string> held_;
  std::optional<std::string> last_;
};

}  // namespace ombrin::gtk
