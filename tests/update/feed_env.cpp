/*
 * Gives the update-check tests a loopback port that refuses connections and a way to run the
 * repository's release script under the test Python, with its output sent to a log file.
 * publish_release turns a file, version, notes, signing key, output folder and base URL into the
 * script's publish arguments, adding --legacy on request.
 */
#include "feed_env.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

#include "support/run_program.h"

namespace ombrin::testing {
namespace fs = std::filesystem;

int closed_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The value-initialised address leaves the port at zero, so bind lets the kernel pick a free one
  // and getsockname reads its number back. On either failure the socket is closed before throwing.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    throw std::runtime_error("could not find a free port");
  }
  close(fd);  // bound but never listening, and closed: connections are refused
  return ntohs(address.sin_port);
}

int run_release_tool(const std::vector<std::string>& args, const fs::path& log) {
  std::vector<std::string> argv = {test_python(),
                                   std::string(OMBRIN_SOURCE_DIR) + "/tools/release/release.py"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, log);
}

int publish_release(const fs::path& file, const std::string& version, const std::string& notes,
                    const TestKey& key, const fs::path& out, const std::string& base_url, const fs::path& log,
                    bool legacy) {
  std::vector<std::string> args = {"publish", "--file", file, "--version", version, "--notes", notes};
  args.insert(args.end(), {"--key", key.secret_key_file(), "--out", out, "--base-url", base_url});
  if (legacy) args.push_back("--legacy");
  return run_release_tool(args, log);
}

}  // namespace ombrin::testing
