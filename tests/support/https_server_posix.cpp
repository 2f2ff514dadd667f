/*
 * Starts the Python HTTPS helper as a child process and talks to it only through files and its
 * stdout. The constructor writes the rules file, spawns the script with the root, certificate,
 * key, rules and log paths, and reads the port from the first line the child prints into a pipe.
 * Each rule method sets one entry of the in-memory JSON object, keyed by path, and rewrites the
 * whole rules file, so a later rule for a path replaces the earlier one. requests() parses the
 * JSON-lines log file, and stop() sends SIGTERM and reaps the child, from the destructor or after
 * a failed start.
 */
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "file_text.h"
#include "https_server.h"
#include "run_program.h"

namespace ombrin::testing {
namespace fs = std::filesystem;

namespace {

// The first line a program writes to `fd`, waiting at most `limit` for it.
std::string first_line(int fd, std::chrono::seconds limit) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Reads until a newline has arrived or the deadline passes; each poll waits at most 100 ms, so a
  // quiet child only loops again and the deadline is rechecked often.
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    char buffer[64];
    const auto got = read(fd, buffer, sizeof buffer);
    // End of file or a read error ends the wait early, for example when the child exits without
    // printing; the partial text goes back and the caller's atoi rejects it.
    if (got <= 0) break;
    line.append(buffer, static_cast<std::size_t>(got));
  }
  return line;
}

}  // namespace

HttpsServer::HttpsServer(const fs::path& root, const TestCa& ca, const fs::path& work)
    : rules_(work / "rules.json"), log_(work / "requests.jsonl") {
  fs::create_directories(work);
  // The rules file exists, holding {}, before the server is started.
  replace_file(rules_, rules_json_.dump());
  int out[2];
  // O_CLOEXEC keeps both pipe ends out of spawned programs; only the write end reaches the child,
  // as the copy that start_program makes onto its stdout.
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = start_program(
      {test_python(), OMBRIN_SOURCE_DIR "/tests/support/https_server.py", "--root", root, "--cert",
       ca.server_cert, "--key", ca.server_key, "--rules", rules_, "--log", log_, "--lifetime", "300"},
      out[1]);
  // The parent must drop its own write end, or read would never see end of file if the child died,
  // and first_line would wait the full 20 seconds.
  close(out[1]);
  if (pid_ < 0) {
    close(out[0]);
    throw std::runtime_error("could not start the HTTPS server");
  }
  // The first line of its output is the port.
  const std::string line = first_line(out[0], std::chrono::seconds(20));
  close(out[0]);
  // atoi parses up to the newline, so "43121\n" gives 43121; empty or non-numeric text gives 0,
  // which the check below treats as failure.
  port_ = std::atoi(line.c_str());
  if (port_ <= 0) {
    stop();
    throw std::runtime_error("the HTTPS server did not report its port");
  }
}

HttpsServer::~HttpsServer() { stop(); }

void HttpsServer::stop() {
  // pid_ is reset to -1 after the wait, so a second stop does nothing.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    wait_program(pid_);
    pid_ = -1;
  }
}

std::string HttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpsServer::answer(const std::string& path, int status, const std::string& body) {
  rules_json_[path] = {{"status", status}, {"body", body}};
  replace_file(rules_, rules_json_.dump());
}

void HttpsServer::stall(const std::string& path, std::size_t length, std::size_t sent) {
  rules_json_[path] = {{"length", length}, {"send", sent}};
  replace_file(rules_, rules_json_.dump());
}

void HttpsServer::trickle(const std::string& path, std::size_t length, double per_second) {
  rules_json_[path] = {{"length", length}, {"trickle", per_second}};
  replace_file(rules_, rules_json_.dump());
}

void HttpsServer::serve_file(const std::string& path, bool ranges, std::optional<std::size_t> cut,
                             const std::string& etag) {
  nlohmann::json rule = {{"file", true}, {"ranges", ranges}};
  // Optional keys are only written when given, so a rule without a cut or etag has no such key at
  // all.
  if (cut) rule["cut"] = *cut;
  if (!etag.empty()) rule["etag"] = etag;
  rules_json_[path] = rule;
  replace_file(rules_, rules_json_.dump());
}

void HttpsServer::redirect(const std::string& path, const std::string& location) {
  rules_json_[path] = {{"redirect", location}};
  replace_file(rules_, rules_json_.dump());
}

std::vector<nlohmann::json> HttpsServer::requests() const {
  std::vector<nlohmann::json> entries;
  // Each non-empty line is one JSON object; a line that does not parse makes nlohmann::json::parse
  // throw.
  std::istringstream lines(read_file(log_));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) entries.push_back(nlohmann::json::parse(line));
  }
  return entries;
}

std::vector<std::string> HttpsServer::requested_paths() const {
  std::vector<std::string> paths;
  // at() throws if an entry has no "path" key.
  for (const auto& entry : requests()) paths.push_back(entry.at("path").get<std::string>());
  return paths;
}

}  // namespace ombrin::testing
