#pragma once
// Why something Ombrin asked of the daemon did not happen, as data: the application puts it into words.

#include <cstdint>
#include <filesystem>
#include <string>

namespace ombrin {

struct DaemonProblem {
  enum class Kind {
    home_not_made,     // the daemon home (path) could not be made: the system's text
    script_missing,    // a script of the daemon is not at path
    log_not_opened,    // the log could not be opened: the system's text
    not_started,       // the daemon's main script could not be started: the system's text
    script_not_run,    // a stop or restart script could not be run or waited for: the system's text
    script_failed,     // a stop or restart script failed: what it said, empty when nothing
    not_up,            // the daemon did not listen with a key in time; its log is at path
    page_unusable,     // its page address does not parse: the parser's text
    foreign_listener,  // another user's program listens on the port
  };
  Kind kind = Kind::not_started;
  std::filesystem::path path;
  std::string text;
  std::uint16_t port = 0;
  bool operator==(const DaemonProblem&) const = default;
};

}  // namespace ombrin
