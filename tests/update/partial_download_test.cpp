#include "update/partial_download.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <tuple>
#include <vector>

#include "support/file_text.h"
#include "support/https_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "update/updater_config.h"
#include "updater_harness.h"

namespace ombrin::testing {
namespace {

namespace fs = std::filesystem;

const std::string kUserAgent = updater_user_agent("2.5.0");
constexpr std::size_t kReleaseSize = 300000;
constexpr std::size_t kCut = 100000;
constexpr auto kOwnerOnlyFile = fs::perms::owner_read | fs::perms::owner_write;

// Bytes that differ at every offset from those of another `seed`, so a file spliced from two is caught.
std::string release_bytes(std::uint32_t seed) {
  std::string bytes;
  bytes.reserve(kReleaseSize);
  for (std::uint32_t i = 0; i < kReleaseSize; ++i) bytes += static_cast<char>(((i + seed) * 7919u) & 0xFFu);
  return bytes;
}

class PartialDownloadTest : public ::testing::Test {
 protected:
  TempDir dir;
  TestCa ca{dir / "ca"};
  fs::path root = dir / "root";
  fs::path cache = dir / "cache" / "ombrin" / "update";
  std::unique_ptr<HttpsServer> server;
  PartialDownload store{cache};
  std::vector<std::pair<std::size_t, std::optional<std::size_t>>> progress;

  void SetUp() override {
    fs::create_directories(root);
    server = std::make_unique<HttpsServer>(root, ca, dir / "server");
  }
  Result<std::string> fetch(const std::string& path) {
    progress.clear();
    return store.fetch(server->url(path), kUserAgent, trusting(ca), DownloadLimits{},
                       [this](std::size_t received, std::optional<std::size_t> total) {
                         progress.emplace_back(received, total);
                       });
  }
  [[nodiscard]] nlohmann::json last_request() const { return server->requests().back(); }
};

TEST_F(PartialDownloadTest, ACutTransferGoesOnFromWhereItStoppedOrStartsOver) {
  struct Case {
    const char* name;
    bool ranges;              // the server honours Range
    std::string etag_after;   // the validator the server gives on the second attempt; empty: unchanged
    bool replaced;            // the file on offer changed between the attempts
    const char* second_path;  // the second attempt's file
    bool asks_rest;           // the second attempt asks for the rest with Range and If-Range
    bool appends;             // the second answer is the rest only
  };
  const Case cases[] = {
      {"resumed", true, "", false, "/r.tar.gz", true, true},
      {"server without ranges", false, "", false, "/r.tar.gz", true, false},
      {"validator changed", true, "\"other\"", true, "/r.tar.gz", true, false},
      {"another release", true, "", false, "/s.tar.gz", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store.discard();
    write_file(root / "r.tar.gz", release_bytes(1));
    write_file(root / "s.tar.gz", release_bytes(2));
    server->serve_file("/r.tar.gz", c.ranges, kCut, "\"first\"");

    ASSERT_FALSE(fetch("/r.tar.gz"));
    const auto kept = store.kept();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->first, (PartialOrigin{server->url("/r.tar.gz"), kReleaseSize, "\"first\""}));
    EXPECT_EQ(kept->second, kCut);
    EXPECT_EQ(fs::status(cache).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(store.bytes_path()).permissions(), kOwnerOnlyFile);
    EXPECT_EQ(fs::status(store.origin_path()).permissions(), kOwnerOnlyFile);

    if (c.replaced) write_file(root / "r.tar.gz", release_bytes(3));
    const std::string etag = c.etag_after.empty() ? "\"first\"" : c.etag_after;
    server->serve_file("/r.tar.gz", c.ranges, std::nullopt, etag);
    server->serve_file("/s.tar.gz", c.ranges, std::nullopt, etag);
    auto whole = fetch(c.second_path);
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(*whole, read_file(root / fs::path(c.second_path).relative_path()));

    const auto request = last_request();
    EXPECT_EQ(request["path"], c.second_path);
    if (c.asks_rest) {
      EXPECT_EQ(request["headers"].value("range", ""), "bytes=" + std::to_string(kCut) + "-");
      EXPECT_EQ(request["headers"].value("if-range", ""), "\"first\"");
    } else {
      EXPECT_FALSE(request["headers"].contains("range"));
      EXPECT_FALSE(request["headers"].contains("if-range"));
    }
    // The tray counts what was already there: a resumed transfer starts beyond it and ends at the whole.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(),
              (std::pair<std::size_t, std::optional<std::size_t>>{kReleaseSize, kReleaseSize}));
    if (c.appends) {
      EXPECT_GT(progress.front().first, kCut);
    } else {
      EXPECT_LT(progress.front().first, kCut);
    }
    // The record follows the file it holds now.
    const auto after = store.kept();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->first, (PartialOrigin{server->url(c.second_path), kReleaseSize, etag}));
    EXPECT_EQ(after->second, kReleaseSize);
  }
}

TEST_F(PartialDownloadTest, AWholeKeptFileIsFetchedAgainAndDiscardRemovesIt) {
  write_file(root / "r.tar.gz", release_bytes(1));
  server->serve_file("/r.tar.gz", true);
  ASSERT_TRUE(fetch("/r.tar.gz"));
  // A complete file that is asked for again failed its check: it is not trusted a second time.
  auto again = fetch("/r.tar.gz");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, release_bytes(1));
  EXPECT_FALSE(last_request()["headers"].contains("range"));

  store.discard();
  EXPECT_FALSE(fs::exists(store.bytes_path()));
  EXPECT_FALSE(fs::exists(store.origin_path()));
  EXPECT_FALSE(store.kept());
}

TEST_F(PartialDownloadTest, AFailedStatusKeepsWhatWasThere) {
  write_file(root / "r.tar.gz", release_bytes(1));
  server->serve_file("/r.tar.gz", true, kCut);
  ASSERT_FALSE(fetch("/r.tar.gz"));
  // Servers answer an error with a page of their own, which is neither kept nor written anywhere.
  for (const auto& [status, body, text] : {std::tuple{503, "", "503 Service Unavailable"},
                                           std::tuple{404, "<html>Not here</html>", "404 Not Found"}}) {
    SCOPED_TRACE(status);
    server->answer("/r.tar.gz", status, body);
    auto failed = fetch("/r.tar.gz");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), std::string("Download request failed with status: ") + text);
    const auto kept = store.kept();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->second, kCut);
  }
}

TEST_F(PartialDownloadTest, AFolderThatCannotBeMadeFailsWithTheSystemsWords) {
  write_file(dir / "blocked", "a file where the folder should be");
  PartialDownload blocked(dir / "blocked" / "update");
  auto result =
      blocked.fetch(server->url("/r.tar.gz"), kUserAgent, trusting(ca), DownloadLimits{}, TransferProgress{});
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find((dir / "blocked" / "update").string()), std::string::npos) << result.error();
  EXPECT_TRUE(server->requests().empty());
}

}  // namespace
}  // namespace ombrin::testing
