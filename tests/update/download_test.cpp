#include "update/download.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "base/http.h"
#include "support/file_text.h"
#include "support/https_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "update/updater_config.h"

namespace ombrin::testing {
namespace {

// The updater's name for a version of this test's own.
const std::string kUserAgent = updater_user_agent("2.5.0");

TEST(HttpStatusText, NamesStandardCodesAndLeavesOthersBare) {
  const std::pair<long, std::string> cases[] = {
      {404, "404 Not Found"},
      {500, "500 Internal Server Error"},
      {301, "301 Moved Permanently"},
      {429, "429 Too Many Requests"},
      {200, "200 OK"},
      {299, "299"},
      {599, "599"},
      {0, "0"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(http_status_text(code), text);
}

TEST(DownloadRelease, SendsTheUpdaterRequestAndJudgesTheStatus) {
  struct Case {
    long status;
    std::optional<std::string> failure;  // none: the body comes back
  };
  const Case cases[] = {
      {200, std::nullopt},
      {206, std::nullopt},
      {299, std::nullopt},
      {199, "Download request failed with status: 199"},
      {300, "Download request failed with status: 300 Multiple Choices"},
      {404, "Download request failed with status: 404 Not Found"},
      {503, "Download request failed with status: 503 Service Unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    std::optional<HttpRequest> seen;
    auto body =
        download_release("https://example.test/ombrin.tar.gz", kUserAgent, [&](const HttpRequest& request) {
          seen = request;
          return Result<HttpResponse>(HttpResponse{c.status, std::string("bytes\0here", 10)});
        });
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->url, "https://example.test/ombrin.tar.gz");
    EXPECT_EQ(seen->headers, (std::vector<std::string>{"Accept: application/octet-stream",
                                                       "User-Agent: ombrin-updater/2.5.0"}));
    EXPECT_FALSE(seen->timeout);
    EXPECT_FALSE(seen->max_body);
    EXPECT_TRUE(seen->follow_redirects);
    EXPECT_EQ(seen->protocols, "https");
    if (c.failure) {
      ASSERT_FALSE(body);
      EXPECT_EQ(body.error(), *c.failure);
    } else {
      ASSERT_TRUE(body) << body.error();
      EXPECT_EQ(*body, std::string("bytes\0here", 10));
    }
  }
}

TEST(DownloadRelease, PassesTheClientsTransportText) {
  auto body =
      download_release("https://example.test/x", kUserAgent,
                       [](const HttpRequest&) -> Result<HttpResponse> { return fail("Connection refused"); });
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error(), "Connection refused");
}

class DownloadOverHttps : public ::testing::Test {
 protected:
  TempDir dir;
  TestCa ca{dir / "ca"};
  std::filesystem::path root = dir / "root";
  ScopedEnv trusted{"SSL_CERT_FILE", ca.ca_cert.string()};
  std::unique_ptr<HttpsServer> server;
  void SetUp() override {
    std::filesystem::create_directories(root);
    server = std::make_unique<HttpsServer>(root, ca, dir / "server");
  }
  Result<std::string> download(const std::string& url) { return download_release(url, kUserAgent, http_get); }
};

TEST_F(DownloadOverHttps, FetchesTheExactBytesFollowingRedirects) {
  std::string release;
  // Unsigned, so the running product wraps instead of overflowing.
  for (std::uint32_t i = 0; i < 300000; ++i) release += static_cast<char>((i * 7919u) & 0xFFu);
  write_file(root / "ombrin-1.2.3.tar.gz", release);
  server->redirect("/latest", server->url("/ombrin-1.2.3.tar.gz"));

  auto body = download(server->url("/latest"));
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(*body, release);
  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1]["path"], "/ombrin-1.2.3.tar.gz");
  EXPECT_EQ(requests[1]["headers"]["accept"], "application/octet-stream");
  EXPECT_EQ(requests[1]["headers"]["user-agent"], kUserAgent);
}

TEST_F(DownloadOverHttps, NotFoundGivesTheStatusText) {
  server->answer("/gone.tar.gz", 404);
  auto body = download(server->url("/gone.tar.gz"));
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error(), "Download request failed with status: 404 Not Found");
}

TEST_F(DownloadOverHttps, RefusesPlainHttpAddressesAndRedirects) {
  write_file(root / "f", "x");
  server->redirect("/to-http", "http://127.0.0.1:9/f");
  for (const std::string& url : {std::string("http://127.0.0.1:9/f"), server->url("/to-http")}) {
    SCOPED_TRACE(url);
    auto body = download(url);
    ASSERT_FALSE(body);
    EXPECT_FALSE(body.error().empty());
  }
}

}  // namespace
}  // namespace ombrin::testing
