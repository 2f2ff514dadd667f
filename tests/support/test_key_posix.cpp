/*
 * Creates a minisign key pair without a password (-W) in the given folder and signs files with it,
 * answering file contents base64-encoded. Every minisign run appends to minisign.log, which is
 * quoted in the exception when it fails.
 */
#include <stdexcept>
#include <vector>

#include "base64.h"
#include "file_text.h"
#include "run_program.h"
#include "test_key.h"

namespace ombrin::testing {

TestKey::TestKey(const std::filesystem::path& folder)
    : folder_(folder),
      public_key_file_(folder / "test.pub"),
      secret_key_file_(folder / "test.key"),
      log_(folder / "minisign.log") {
  std::filesystem::create_directories(folder_);
  if (run_program({"minisign", "-G", "-W", "-p", public_key_file_, "-s", secret_key_file_}, log_) != 0)
    throw std::runtime_error("minisign -G failed: " + read_file(log_));
  public_key_ = base64(read_file(public_key_file_));
}

std::string TestKey::sign(const std::filesystem::path& file, const std::string& trusted_comment,
                          bool legacy) const {
  // The signature is named after the file's name inside the key folder, so signing two files with
  // the same name writes to the same path.
  const auto out = folder_ / (file.filename().string() + ".minisig");
  std::vector<std::string> argv = {"minisign", "-S", "-s", secret_key_file_, "-m", file,
                                   "-x",       out,  "-t", trusted_comment};
  // -l makes minisign write a signature that is not pre-hashed.
  if (legacy) argv.push_back("-l");
  if (run_program(argv, log_) != 0) throw std::runtime_error("minisign -S failed: " + read_file(log_));
  return base64(read_file(out));
}

}  // namespace ombrin::testing
