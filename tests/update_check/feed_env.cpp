/*
 * Process and file helpers for the update-check tests that run real programs. run_program starts a
 * command with input from /dev/null and both outputs appended to a log, then returns its exit
 * code. TestCa and TestSigningKey make certificates and a signing key by running openssl and
 * minisign in a folder. FeedServer starts a Python HTTPS server script, learns its port from the
 * first line the script prints, steers its answers through a rules file it rewrites whole, and
 * reads back the requests the server logged one JSON object per line. A FeedServer's process gets
 * SIGTERM and is reaped when the object goes, and a TempFolder deletes its folder.
 */
#include "feed_env.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace ombrin::testing {
namespace fs = std::filesystem;

namespace {

// The pointers point into the strings of argv, so argv must outlive the result. The trailing
// nullptr ends the list, as posix_spawnp requires.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& arg : argv) out.push_back(const_cast<char*>(arg.c_str()));
  out.push_back(nullptr);
  return out;
}

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
};

// Retries a wait that a signal interrupted. -1 covers a failed wait and a child that did not exit
// normally, such as one killed by a signal, so it cannot be mistaken for an exit status from 0 to
// 255.
int wait_status(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::string python_program() {
  // The distribution's interpreter starts much faster than a version-manager shim found first on PATH.
  return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

// Tries up to 100 random names; create_directory reports false for a name that already exists, so
// a collision just moves on to the next attempt.
TempFolder::TempFolder() {
  std::random_device random;
  const auto base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / ("ombrin-check-" + std::to_string(random()));
    std::error_code error;
    if (fs::create_directory(candidate, error)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("could not make a temporary folder");
}

// Errors are ignored so the destructor never throws.
TempFolder::~TempFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

int run_program(const std::vector<std::string>& argv, const fs::path& log) {
  SpawnActions spawn;
  // Order matters: fd 1 is opened on the log first, then copied onto fd 2, so stderr lands in the
  // same file. Append mode lets several steps share one log.
  posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&spawn.actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&spawn.actions, 1, 2);
  pid_t pid = -1;
  auto args = c_argv(argv);
  // posix_spawnp searches PATH for args[0]. If the spawn fails it returns -1 without waiting.
  if (posix_spawnp(&pid, args[0], &spawn.actions, nullptr, args.data(), environ) != 0) return -1;
  return wait_status(pid);
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  const fs::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
  }
  // The temporary file sits beside the target, so the rename stays on one filesystem and replaces
  // the target in a single step.
  fs::rename(temporary, path);  // the server never reads half a file
}

// Each alphabet character adds 6 bits, and a byte comes out whenever 8 or more are held. For four
// characters, bits goes 6, then 12 (one byte out, 4 left), then 10 (byte out, 2 left), then 8
// (byte out, 0 left): 24 bits make three bytes. buffer keeps the old high bits, but the mask with
// 0xFF drops them.
std::string decode_base64(const std::string& text) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    const auto index = kAlphabet.find(c);
    if (index == std::string::npos) continue;  // padding and line breaks
    buffer = (buffer << 6) | static_cast<unsigned>(index);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

// The zeroed address has port 0, so bind lets the system choose a free port, and getsockname reads
// back which one it chose.
int closed_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    throw std::runtime_error("could not find a free port");
  }
  // Until something else binds the port, connections to it are refused.
  close(fd);  // bound but never listening, and closed: connections are refused
  return ntohs(address.sin_port);
}

TestCa::TestCa(const fs::path& folder)
    : ca_cert(folder / "ca.pem"), server_cert(folder / "server.pem"), server_key(folder / "server.key") {
  fs::create_directories(folder);
  const fs::path ca_key = folder / "ca.key", request = folder / "server.csr",
                 extensions = folder / "server.ext";
  const fs::path log = folder / "openssl.log";
  write_text(
      extensions,
      "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n"
      "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
  const std::vector<std::vector<std::string>> steps = {
      {"openssl",
       "req",
       "-x509",
       "-newkey",
       "ec",
       "-pkeyopt",
       "ec_paramgen_curve:P-256",
       "-nodes",
       "-keyout",
       ca_key,
       "-out",
       ca_cert,
       "-days",
       "2",
       "-subj",
       "/CN=Ombrin test CA",
       "-addext",
       "basicConstraints=critical,CA:TRUE",
       "-addext",
       "keyUsage=critical,keyCertSign,cRLSign"},
      {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
       server_key, "-out", request, "-subj", "/CN=127.0.0.1"},
      {"openssl", "x509", "-req", "-in", request, "-CA", ca_cert, "-CAkey", ca_key, "-CAcreateserial", "-out",
       server_cert, "-days", "2", "-extfile", extensions},
  };
  for (const auto& step : steps) {
    // All steps append to the same log, so a failure reports the output of every step so far.
    if (run_program(step, log) != 0) throw std::runtime_error("openssl failed: " + read_text(log));
  }
}

TestSigningKey::TestSigningKey(const fs::path& folder)
    : public_key(folder / "test.pub"), secret_key(folder / "test.key") {
  fs::create_directories(folder);
  const fs::path log = folder / "minisign.log";
  if (run_program({"minisign", "-G", "-W", "-p", public_key, "-s", secret_key}, log) != 0)
    throw std::runtime_error("minisign -G failed: " + read_text(log));
}

// The rules file starts as an empty object, so the server begins with no scripted answers. The
// pipe is close-on-exec. The child's stdout is a copy of the write end, which dup2 leaves open
// across exec; the parent closes its own write end so that reads see end of file once the child's
// output closes.
FeedServer::FeedServer(const fs::path& root, const TestCa& ca, const fs::path& work)
    : rules_(work / "rules.json"), log_(work / "requests.jsonl") {
  fs::create_directories(work);
  write_text(rules_, "{}");
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  SpawnActions spawn;
  posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&spawn.actions, out[1], 1);
  const std::string script = std::string(OMBRIN_SOURCE_DIR) + "/tests/update_check/feed_server.py";
  const std::vector<std::string> argv = {python_program(), script,  "--root",      root,      "--cert",
                                         ca.server_cert,   "--key", ca.server_key, "--rules", rules_,
                                         "--log",          log_,    "--lifetime",  "300"};
  auto args = c_argv(argv);
  const int spawned = posix_spawnp(&pid_, args[0], &spawn.actions, nullptr, args.data(), environ);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    throw std::runtime_error("could not start the feed server");
  }
  // The first line of its output is the port; wait for it with a deadline.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{out[0], POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    char buffer[64];
    const auto got = read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    line.append(buffer, static_cast<std::size_t>(got));
  }
  close(out[0]);
  // atoi reads the leading digits and stops at the newline, so an output of 43117 and a newline
  // gives 43117. Empty or non-numeric output gives 0, which is treated as a failure.
  port_ = std::atoi(line.c_str());
  if (port_ <= 0) {
    // The child has started, so it must be stopped and reaped before the constructor throws.
    kill(pid_, SIGTERM);
    wait_status(pid_);
    throw std::runtime_error("the feed server did not report its port");
  }
}

// Sends SIGTERM, then waits, so the server's process does not outlive the object.
FeedServer::~FeedServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    wait_status(pid_);
  }
}

// Uses the IP address, which the server certificate names.
std::string FeedServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

// rules_json_ holds every rule given so far, and a new answer for the same path replaces the old
// one. The whole file is rewritten through write_text each time.
void FeedServer::answer(const std::string& path, int status, const std::string& body) {
  rules_json_[path] = {{"status", status}, {"body", body}};
  write_text(rules_, rules_json_.dump());
}

// Parses each non-empty line of the log as its own JSON object; a line that is not valid JSON
// makes parse throw.
std::vector<nlohmann::json> FeedServer::requests() const {
  std::vector<nlohmann::json> entries;
  std::istringstream lines(read_text(log_));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) entries.push_back(nlohmann::json::parse(line));
  }
  return entries;
}

std::vector<std::string> FeedServer::requested_paths() const {
  std::vector<std::string> paths;
  for (const auto& entry : requests()) paths.push_back(entry.at("path").get<std::string>());
  return paths;
}

// Runs the release tool's publish command; legacy adds --legacy. Returns the tool's exit code from
// run_program, with its output in log.
int publish_release(const fs::path& file, const std::string& version, const std::string& notes,
                    const TestSigningKey& key, const fs::path& out, const std::string& base_url,
                    const fs::path& log, bool legacy) {
  std::vector<std::string> argv = {python_program(),
                                   std::string(OMBRIN_SOURCE_DIR) + "/tools/release/release.py",
                                   "publish",
                                   "--file",
                                   file,
                                   "--version",
                                   version,
                                   "--notes",
                                   notes,
                                   "--key",
                                   key.secret_key,
                                   "--out",
                                   out,
                                   "--base-url",
                                   base_url};
  if (legacy) argv.push_back("--legacy");
  return run_program(argv, log);
}

}  // namespace ombrin::testing
