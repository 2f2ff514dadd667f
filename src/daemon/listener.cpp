/*
 * Builds the message shown when a program of another user holds the port.
 */
#include "daemon/listener.h"

namespace ombrin {

std::string foreign_listener_reason(std::uint16_t port) {
  return "Port " + std::to_string(port) +
         " is taken by a program of another user, so Ombrin does not use it as its daemon.";
}

}  // namespace ombrin
