/*
 * Builds a throwaway P-256 CA and a server certificate by running openssl three times: a
 * self-signed CA certificate, a server key with a signing request, then the CA signing that
 * request with the extensions file. Each run appends its output to openssl.log, whose text goes
 * into the exception when a step fails.
 */
#include <stdexcept>
#include <string>
#include <vector>

#include "file_text.h"
#include "run_program.h"
#include "test_ca.h"

namespace ombrin::testing {

TestCa::TestCa(const std::filesystem::path& folder)
    : ca_cert(folder / "ca.pem"), server_cert(folder / "server.pem"), server_key(folder / "server.key") {
  std::filesystem::create_directories(folder);
  const auto ca_key = folder / "ca.key";
  const auto request = folder / "server.csr";
  const auto extensions = folder / "server.ext";
  const auto log = folder / "openssl.log";
  write_file(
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
  // Runs in order, since each step reads files the one before it wrote; the certificates are valid
  // for two days.
  for (const auto& step : steps) {
    if (run_program(step, log) != 0) throw std::runtime_error("openssl failed: " + read_file(log));
  }
}

}  // namespace ombrin::testing
