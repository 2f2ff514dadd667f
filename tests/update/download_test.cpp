#include "update/download.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "base/http.h"
#include "support/file_text.h"
#include "support/https_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "update/feed.h"
#include "update/partial_download.h"
#include "update/updater_config.h"
#include "updater_harness.h"

namespace ombrin::testing {
namespace {

// The updater's name for a version of this test's own.
const std::string kUserAgent = updater_user_agent("2.5.0");

// A release fetched as the application fetches it: kept on disk, in a folder of the test's own, as it
// arrives.
Result<std::string> fetch_release(const std::string& url, const HttpGet& get,
                                  const DownloadLimits& limits = {}) {
  const TempDir cache;
  return PartialDownload(cache / "update").fetch(url, kUserAgent, get, limits);
}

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
      {299, std::nullopt},
      // A part of something, when nothing was kept to go on from, is not the file.
      {206, "Download request failed with status: 206 Partial Content"},
      {199, "Download request failed with status: 199"},
      {300, "Download request failed with status: 300 Multiple Choices"},
      {404, "Download request failed with status: 404 Not Found"},
      {503, "Download request failed with status: 503 Service Unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    std::optional<HttpRequest> seen;
    auto body = fetch_release("https://example.test/ombrin.tar.gz", [&](const HttpRequest& request) {
      seen = request;
      const HttpResponseHead head{.status = c.status, .headers = {}};
      if (!request.body_sink(head, std::string_view("bytes\0here", 10)))
        return Result<HttpResponse>(fail("cut"));
      return Result<HttpResponse>(HttpResponse{.status = c.status, .body = {}, .head = head});
    });
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->url, "https://example.test/ombrin.tar.gz");
    EXPECT_EQ(seen->headers, (std::vector<std::string>{"Accept: application/octet-stream",
                                                       "User-Agent: ombrin-updater/2.5.0"}));
    EXPECT_EQ(seen->timeout, DownloadLimits{}.base_time);
    EXPECT_EQ(seen->bytes_per_extra_second, DownloadLimits{}.bytes_per_extra_second);
    EXPECT_EQ(seen->min_rate, DownloadLimits{}.min_rate);
    EXPECT_EQ(seen->max_body, kMaxReleaseBytes);
    EXPECT_EQ(seen->stall_limit, kStallLimit);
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
  auto body = fetch_release("https://example.test/x", [](const HttpRequest&) -> Result<HttpResponse> {
    return fail("Connection refused");
  });
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error(), "Connection refused");
}

class DownloadOverHttps : public ::testing::Test {
 protected:
  TempDir dir;
  TestCa ca{dir / "ca"};
  std::filesystem::path root = dir / "root";
  std::unique_ptr<HttpsServer> server;
  void SetUp() override {
    std::filesystem::create_directories(root);
    server = std::make_unique<HttpsServer>(root, ca, dir / "server");
  }
  Result<std::string> download(const std::string& url) { return fetch_release(url, trusting(ca)); }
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

// A server that stops sending must not hold the install (or a check) for ever, nor may one that offers far
// more than a release or a manifest can be fill the memory.
TEST_F(DownloadOverHttps, StalledAndOversizedTransfersFailWithAClearText) {
  using namespace std::chrono_literals;
  server->stall("/stalled.tar.gz", 100000, 1000);
  server->stall("/huge.tar.gz", kMaxReleaseBytes + 1, 0);
  server->stall("/stalled.json", 5000, 0);
  server->stall("/huge.json", kMaxFeedBytes + 1, 0);

  auto stalled = fetch_release(server->url("/stalled.tar.gz"), trusting(ca),
                               DownloadLimits{.stall_limit = 1s, .min_rate = 1});
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error(), "the transfer stalled: nothing arrived for 1 s");
  auto huge = download(server->url("/huge.tar.gz"));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), "the answer is larger than allowed");

  UpdaterConfig config;
  config.current_version = "1.0.0";
  config.stall_limit = 1s;
  config.ca_file = ca.ca_cert;
  for (const auto& [path, text] :
       {std::pair{"/stalled.json", "the transfer stalled: nothing arrived for 1 s"},
        std::pair{"/huge.json", "the answer is larger than allowed"}}) {
    config.endpoints = {server->url(path)};
    auto checked = check_feed(config, http_get);
    ASSERT_FALSE(checked) << path;
    EXPECT_EQ(checked.error(), text);
  }
}

// A server that trickles a few bytes a second never stalls, yet must not keep a check busy for hours nor
// an install for days: the feed has an overall limit, the download a floor on its rate and a limit that
// grows with its size. Each ends within its limit with a text that says which.
TEST_F(DownloadOverHttps, TricklingTransfersEndWithinTheirLimits) {
  using namespace std::chrono_literals;
  server->trickle("/trickle.json", 5000, 20);
  server->trickle("/trickle.tar.gz", 5000, 20);
  server->trickle("/steady.tar.gz", 5000, 200);

  UpdaterConfig config;
  config.current_version = "1.0.0";
  config.ca_file = ca.ca_cert;
  config.feed_time_limit = 2s;
  config.endpoints = {server->url("/trickle.json")};
  auto checked = check_feed(config, http_get);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), "the transfer did not finish within 2 s");

  struct Case {
    const char* path;
    DownloadLimits limits;
    std::string text;
  };
  const Case cases[] = {
      {"/trickle.tar.gz",
       {.stall_limit = 1s, .min_rate = 100, .base_time = 60s, .bytes_per_extra_second = 1000},
       "the transfer ran slower than 100 bytes/s for 1 s"},
      // Fast enough for the floor, too slow for its size: 1 s and one more per 1000 bytes announced.
      {"/steady.tar.gz",
       {.stall_limit = 1s, .min_rate = 10, .base_time = 1s, .bytes_per_extra_second = 2500},
       "the transfer did not finish within 3 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto body = fetch_release(server->url(c.path), trusting(ca), c.limits);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error(), c.text);
  }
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
