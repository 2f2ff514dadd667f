/*
 * Helpers for the install tests: temporary folders, running programs with all output discarded,
 * reading and writing files, base64 through libsodium, a minisign key that signs files, an openssl
 * test CA, and a Python HTTPS release server. The server starts with its stdout on a pipe and
 * prints its port as the first line. The test steers its answers by rewriting a JSON rules file,
 * and the server logs each request as one JSON object per line.
 */
#include "sandbox.h"

#include <fcntl.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace ombrin::testing {

TempDir::TempDir() {
  // mkdtemp replaces the XXXXXX in place, so `pattern` becomes the path of the folder it created.
  std::string pattern = (std::filesystem::temp_directory_path() / "ombrin-install-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests leave read-only or swapped folders behind; give write access back before removing.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                               ignored);
  std::filesystem::remove_all(path_, ignored);
}

// Answers the exit status. It answers -1 when the spawn fails, when waitpid fails for a reason
// other than EINTR, or when the program was ended by a signal. All three standard streams go to
// /dev/null.
int run_program(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  // A signal arriving during the wait interrupts waitpid, so the wait is retried.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("could not write " + path.string());
}

std::string base64(std::string_view bytes) {
  // The length includes a terminating NUL; for example, 3 bytes give 4 characters plus 1.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// A view of the text's own bytes, so `text` must outlive the span.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// -W makes the key without a password. public_key_ is the base64 of the whole .pub file, comment
// line included.
TestKey::TestKey(const std::filesystem::path& folder) : folder_(folder) {
  std::filesystem::create_directories(folder_);
  const auto pub = folder_ / "t.pub";
  const auto key = folder_ / "t.key";
  if (run_program({"minisign", "-G", "-W", "-p", pub.string(), "-s", key.string()}) != 0)
    throw std::runtime_error("minisign could not make a key");
  public_key_ = base64(read_file(pub));
}

// Writes `<name>.minisig` into the key folder, with -t as the trusted comment and -l for the
// legacy format. Answers the base64 of the whole signature file.
std::string TestKey::sign(const std::filesystem::path& file, const std::string& trusted_comment,
                          bool legacy) const {
  const auto out = folder_ / (file.filename().string() + ".minisig");
  std::vector<std::string> argv = {"minisign", "-S",           "-s", (folder_ / "t.key").string(),
                                   "-m",       file.string(),  "-x", out.string(),
                                   "-t",       trusted_comment};
  if (legacy) argv.push_back("-l");
  if (run_program(argv) != 0) throw std::runtime_error("minisign could not sign " + file.string());
  return base64(read_file(out));
}

// Three openssl steps: a self-signed P-256 CA, then a server key and signing request, then the CA
// signing that request with the alternative-name extension. Both certificates last two days.
TestCa::TestCa(const std::filesystem::path& folder)
    : ca_cert(folder / "ca.pem"), server_cert(folder / "server.pem"), server_key(folder / "server.key") {
  std::filesystem::create_directories(folder);
  const auto ca_key = folder / "ca.key";
  const auto request = folder / "server.csr";
  const auto extensions = folder / "server.ext";
  write_file(extensions, "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
  const std::vector<std::vector<std::string>> steps = {
      {"openssl",
       "req",
       "-x509",
       "-newkey",
       "ec",
       "-pkeyopt",
       "ec_paramgen_curve:prime256v1",
       "-nodes",
       "-keyout",
       ca_key.string(),
       "-out",
       ca_cert.string(),
       "-days",
       "2",
       "-subj",
       "/CN=Ombrin test CA",
       "-addext",
       "basicConstraints=critical,CA:TRUE",
       "-addext",
       "keyUsage=critical,keyCertSign"},
      {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       server_key.string(), "-out", request.string(), "-subj", "/CN=127.0.0.1"},
      {"openssl", "x509", "-req", "-in", request.string(), "-CA", ca_cert.string(), "-CAkey", ca_key.string(),
       "-CAcreateserial", "-out", server_cert.string(), "-days", "2", "-extfile", extensions.string()},
  };
  for (const auto& step : steps)
    if (run_program(step) != 0) throw std::runtime_error("openssl could not make the test certificates");
}

// The rules file is written and the log emptied before the spawn, so the server finds both from
// its first request.
ReleaseServer::ReleaseServer(const std::filesystem::path& root, const TestCa& ca,
                             const std::filesystem::path& work)
    : rules_(work / "rules.json"), log_(work / "requests.log") {
  std::filesystem::create_directories(work);
  write_rules();
  write_file(log_, "");
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  const std::string script = std::string(OMBRIN_SOURCE_DIR) + "/tests/update_install/release_server.py";
  std::vector<std::string> argv = {"python3", script,
                                   "--root",  root.string(),
                                   "--cert",  ca.server_cert.string(),
                                   "--key",   ca.server_key.string(),
                                   "--rules", rules_.string(),
                                   "--log",   log_.string()};
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // The child closes its copy of the read end; only the parent reads the port.
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const int spawned = posix_spawnp(&pid_, "python3", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the write end, so the read below sees end-of-file if the server exits
  // without printing.
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    throw std::runtime_error("could not start the release server");
  }
  std::string line;
  char c = 0;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  // atoi gives 0 when the line has no digits, which the check below turns into an error.
  port_ = std::atoi(line.c_str());
  if (port_ <= 0) throw std::runtime_error("the release server did not report its port");
}

// SIGTERM, then waitpid to reap the server so no zombie is left behind.
ReleaseServer::~ReleaseServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

std::string ReleaseServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void ReleaseServer::answer(const std::string& path, int status) {
  rules_json_[path] = {{"status", status}};
  write_rules();
}

void ReleaseServer::redirect(const std::string& path, const std::string& location) {
  rules_json_[path] = {{"redirect", location}};
  write_rules();
}

// Writes to a .tmp file and renames it over the rules, so the server never reads half-written
// JSON.
void ReleaseServer::write_rules() {
  const auto temporary = rules_.string() + ".tmp";
  write_file(temporary, rules_json_.dump());
  std::filesystem::rename(temporary, rules_);
}

// Parses each newline-separated line as JSON. A trailing newline ends the loop because start then
// reaches the text's size, and a malformed line makes the parse throw.
std::vector<nlohmann::json> ReleaseServer::requests() const {
  std::vector<nlohmann::json> entries;
  const std::string text = read_file(log_);
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    entries.push_back(nlohmann::json::parse(text.substr(start, end - start)));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return entries;
}

}  // namespace ombrin::testing
