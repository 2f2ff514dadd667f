// Update checks against a real HTTPS feed on loopback, published with the release tool.
#include <gtest/gtest.h>

#include <utility>

#include "base/http.h"
#include "feed_env.h"
#include "support/base64.h"
#include "support/file_text.h"
#include "support/https_server.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/test_key.h"
#include "tar_builder.h"
#include "text_bytes.h"
#include "update/feed.h"
#include "update/minisign.h"
#include "update/release_install.h"
#include "update/updater.h"

namespace ombrin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HttpsServer;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TestCa;
using testing::TestKey;

// The first endpoint template becomes this path once {{target}} and {{arch}} are filled in for
// this platform, so every test that checks which paths were requested compares against it.
const std::string kPlatformPath = "/latest/linux-x86_64.json";

// Only the feed check is set and every other service stays default-constructed, which is enough
// because these tests drive the updater through check and status alone.
UpdaterServices feed_only(std::function<FeedOutcome()> check_feed) {
  UpdaterServices services;
  services.check_feed = std::move(check_feed);
  return services;
}

// Serves the folder `feed` over HTTPS under a test CA and lets tests publish into it with the
// release tool. The config names two endpoints: the platform template first and the generic
// latest.json second. The updater's feed service goes through feed_outcome, so it gets either a
// queued failure or the real HTTPS check, and announcements from its change listener are
// collected.
class HttpsFeed : public ::testing::Test {
 protected:
  HttpsFeed() {
    config.current_version = "1.0.0";
    config.ca_file = ca.ca_cert;
    config.endpoints = {server.url("/latest/{{target}}-{{arch}}.json"), server.url("/latest.json")};
    // Keeps only changes that carry a notice, so tests can count how many times a release was
    // announced.
    updater.on_change([this](const UpdateChange& change) {
      if (change.notice) notices.push_back(*change.notice);
    });
  }

  // Publishes a release file through the release tool into the served folder.
  void publish(const std::string& version, const std::string& notes = "What changed") {
    // The content names the version, so each publish yields different bytes and a different
    // signature.
    const fs::path file = temp / "build" / "ombrin-linux-x86_64.tar.gz";
    testing::write_file(file, "release bytes of " + version);
    // The server's root URL is the base, so the manifest's download URLs point back at this
    // server; a nonzero exit prints the tool's log.
    ASSERT_EQ(testing::publish_release(file, version, notes, key, feed, server.url(""), temp / "release.log"),
              0)
        << testing::read_file(temp / "release.log");
  }
  // A manifest with a chosen version, served on `path` in place of the published file.
  void serve_manifest(const std::string& path, json manifest) { server.answer(path, 200, manifest.dump()); }
  // latest.json in the output folder is the manifest as published, which tests edit and then serve
  // in place of the real file.
  json published_manifest() { return json::parse(testing::read_file(feed / "latest.json")); }

  // Leaves the error of a failed check in the status, without asking the server.
  void fail_once() {
    // feed_outcome consumes this on the next call, so the check after it reaches the server again.
    next_failure = "earlier failure";
    EXPECT_FALSE(updater.check());
    ASSERT_EQ(error(), "Could not check for updates: earlier failure");
  }
  FeedOutcome feed_outcome() {
    // std::exchange returns the queued failure and clears it in one step, so it fires exactly
    // once.
    if (next_failure) return fail(*std::exchange(next_failure, std::nullopt));
    return check_feed(config, http_get);
  }
  // The check's failure as the page reads it.
  std::optional<std::string> error() {
    const auto problem = updater.status().error;
    if (!problem) return std::nullopt;
    // Any error a check leaves is expected to be of the check_failed kind; the prefix builds the
    // full text that the assertions compare.
    EXPECT_EQ(problem->kind, UpdateProblem::Kind::check_failed);
    return "Could not check for updates: " + problem->cause;
  }
  std::optional<std::string> pending_version() { return updater.status().available; }
  // Calls the feed directly and bypasses the updater, so a test sees the raw outcome and the
  // feed's exact error text.
  FeedOutcome check() { return check_feed(config, http_get); }

  // Declaration order is construction order. The CA, key and feed path are made inside temp before
  // the server that uses them, and the updater comes last, after the config and failure slot that
  // its feed lambda reads.
  TempDir temp;
  TestCa ca{temp / "tls"};
  TestKey key{temp / "keys"};
  fs::path feed = temp / "feed";
  HttpsServer server{feed, ca, temp / "server"};
  UpdaterConfig config;
  std::optional<std::string> next_failure;
  std::vector<UpdateNotice> notices;
  // Only checks run here, on the test's thread: no other service is needed.
  Updater updater{"1.0.0", true, feed_only([this] { return feed_outcome(); })};
};

TEST_F(HttpsFeed, PublishedReleaseIsFoundAndItsSignatureVerifies) {
  // The leading v is dropped from the version: the manifest reports 1.2.0.
  publish("v1.2.0", "Faster start");
  auto outcome = check();
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  ASSERT_TRUE(outcome->has_value());
  const AvailableUpdate& update = **outcome;
  EXPECT_EQ(update.version, "1.2.0");
  EXPECT_EQ(update.notes, "Faster start");
  ASSERT_TRUE(update.pub_date.has_value());
  // The publish date is written as a UTC timestamp, hence the trailing Z.
  EXPECT_TRUE(update.pub_date->ends_with("Z"));
  EXPECT_EQ(update.download_url, server.url("/releases/1.2.0/ombrin-linux-x86_64.tar.gz"));

  // The signature is the whole .minisig file, naming the version in its trusted comment.
  const std::string signature = testing::decode_base64(update.signature);
  EXPECT_TRUE(signature.starts_with("untrusted comment: ")) << signature;
  EXPECT_NE(signature.find("\ntrusted comment: version:1.2.0\n"), std::string::npos) << signature;
  EXPECT_EQ(signature.substr(signature.find('\n') + 1, 2), "RU") << signature;  // "ED": pre-hashed
  // The published file is checked with the minisign program and the key's public file, apart from
  // the updater's own verification.
  const fs::path published = feed / "releases" / "1.2.0" / "ombrin-linux-x86_64.tar.gz";
  testing::write_file(temp / "check.minisig", signature);
  EXPECT_EQ(testing::run_program({"minisign", "-V", "-q", "-p", key.public_key_file(), "-m", published, "-x",
                                  (temp / "check.minisig").string()}),
            0);
  // Both endpoint paths carry the same manifest.
  EXPECT_EQ(json::parse(testing::read_file(feed / "latest" / "linux-x86_64.json")), published_manifest());

  // One request, to the platform's own path, asking for JSON as the updater.
  const auto requests = server.requests();
  // The platform path answered, so the generic endpoint was never asked.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], kPlatformPath);
  EXPECT_EQ(requests[0]["headers"]["accept"], "application/json");
  EXPECT_EQ(requests[0]["headers"]["user-agent"], "ombrin-updater/1.0.0");
}

TEST_F(HttpsFeed, LegacySignaturesArePublishedToo) {
  const fs::path file = temp / "build" / "o.tar.gz";
  testing::write_file(file, "bytes");
  ASSERT_EQ(
      testing::publish_release(file, "2.0.0", "n", key, feed, server.url(""), temp / "release.log", true), 0)
      << testing::read_file(temp / "release.log");
  const std::string signature = testing::decode_base64(
      published_manifest()["platforms"]["linux-x86_64"]["signature"].get<std::string>());
  // The base64 signature line follows the untrusted comment; its first two characters name the
  // algorithm.
  const auto key_line = signature.find('\n') + 1;
  EXPECT_EQ(signature.substr(key_line, 2), "RW") << signature;  // "Ed": the raw file is signed
}

// One release as the installed folder's archive and as an AppImage, published side by side: each kind of
// copy is offered its own file, which its own install takes.
TEST_F(HttpsFeed, FolderAndAppImagePublishedSideBySideEachGoToTheirOwnKind) {
  // The folder release is a gzipped tar holding one executable; the AppImage release is bytes that
  // begin with the ELF magic byte 0x7f.
  const fs::path folder_release = temp / "build" / "ombrin-1.4.0-linux-x86_64.tar.gz";
  const fs::path appimage_release = temp / "build" / "Ombrin-1.4.0-x86_64.AppImage";
  testing::write_file(folder_release,
                      testing::make_tar_gz({testing::file_entry("ombrin", "new program", 0755)}));
  const std::string new_image = std::string(1, '\x7f') + "ELF new image";
  testing::write_file(appimage_release, new_image);
  ASSERT_EQ(testing::run_release_tool(
                {"publish", "--file", folder_release, "--appimage", appimage_release, "--version", "1.4.0",
                 "--key", key.secret_key_file(), "--out", feed, "--base-url", server.url("")},
                temp / "release.log"),
            0)
      << testing::read_file(temp / "release.log");
  const json manifest = published_manifest();
  std::vector<std::string> keys;
  // nlohmann's default object keeps its keys sorted, so this order does not depend on the order in
  // which the tool wrote them.
  for (const auto& [key_name, entry] : manifest["platforms"].items()) keys.push_back(key_name);
  EXPECT_EQ(keys, (std::vector<std::string>{"linux-x86_64", "linux-x86_64-appimage"}));

  // There are two installed copies under one temporary folder: a program folder with an old
  // executable, and an AppImage file. Each is the target of one kind.
  const fs::path copies = temp / "copies";
  const fs::path installed = copies / "lib" / "ombrin";
  const fs::path image = copies / "Ombrin.AppImage";
  fs::create_directories(installed);
  testing::write_file(installed / "ombrin", "old program");
  fs::permissions(installed / "ombrin", fs::perms(0755));
  testing::write_file(image, std::string(1, '\x7f') + "ELF old image");
  struct Kind {
    const char* bundle_type;
    fs::path release;
    InstallTarget target;
    fs::path replaced;
    std::string now_there;
  };
  // An empty bundle type selects the folder archive and "appimage" selects the AppImage entry.
  // Each case names the file that should be replaced and the content expected there afterwards.
  const Kind kinds[] = {
      {"",
       folder_release,
       {.appimage = std::nullopt, .install_dir = installed},
       installed / "ombrin",
       "new program"},
      {"appimage", appimage_release, {.appimage = image, .install_dir = std::nullopt}, image, new_image},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.bundle_type);
    // Only the bundle type changes between the two passes, and it decides which platform entry the
    // same manifest yields.
    config.bundle_type = kind.bundle_type;
    auto outcome = check();
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    ASSERT_TRUE(outcome->has_value());
    const AvailableUpdate& update = **outcome;
    const std::string name = kind.release.filename().string();
    EXPECT_EQ(update.download_url, server.url("/releases/1.4.0/" + name));
    const std::string bytes = testing::read_file(feed / "releases" / "1.4.0" / name);
    // The served bytes must pass verification with the test key, the manifest's signature and its
    // version before they are prepared for the target.
    ASSERT_TRUE(verify_release(testing::as_bytes(bytes), key.public_key(), update.signature, update.version));
    auto prepared = prepare_release(testing::as_bytes(bytes), kind.target);
    ASSERT_TRUE(prepared.has_value()) << prepared.error().cause;
    // commit runs only after prepare_release succeeded; reading the replaced file afterwards shows
    // the new content landed.
    auto placed = (*prepared)->commit();
    ASSERT_TRUE(placed.has_value()) << placed.error().cause;
    EXPECT_EQ(testing::read_file(kind.replaced), kind.now_there);
  }
}

TEST_F(HttpsFeed, PercentEncodedMarkersAreSubstituted) {
  publish("1.1.0");
  // The braces are percent-encoded in both upper case (%7B) and lower case (%7b), and both forms
  // are recognised as markers.
  config.endpoints = {server.url("/latest/%7B%7Btarget%7D%7D-%7b%7barch%7d%7d.json")};
  auto outcome = check();
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  ASSERT_TRUE(outcome->has_value());
  EXPECT_EQ(server.requested_paths(), (std::vector<std::string>{kPlatformPath}));
}

TEST_F(HttpsFeed, FirstEndpointMissingThenSecondServesTheRelease) {
  publish("1.3.0");
  // A 404 on the platform path makes the check fall through to the second endpoint. fail_once
  // first leaves an error, so the successful check is seen clearing it.
  server.answer(kPlatformPath, 404);
  fail_once();
  EXPECT_TRUE(updater.check());
  EXPECT_EQ(pending_version(), "1.3.0");
  EXPECT_EQ(error(), std::nullopt);
  EXPECT_EQ(server.requested_paths(), (std::vector<std::string>{kPlatformPath, "/latest.json"}));
}

TEST_F(HttpsFeed, NoContentEndsTheCheckAtOnce) {
  publish("1.3.0");
  // A 204 answer means nothing is newer and stops the search, so the second endpoint is never
  // asked even though it holds a release.
  server.answer(kPlatformPath, 204);
  auto outcome = check();
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_FALSE(outcome->has_value());
  EXPECT_EQ(server.requested_paths(), (std::vector<std::string>{kPlatformPath}));
}

TEST_F(HttpsFeed, NotAManifestThenUnreachableGivesTheTransportError) {
  // A JSON body that is not a manifest fails the first endpoint, so the check moves on to the
  // unreachable one.
  server.answer(kPlatformPath, 200, R"({"hello": "world"})");
  const std::string unreachable =
      "https://127.0.0.1:" + std::to_string(testing::closed_port()) + "/latest.json";
  config.endpoints = {config.endpoints[0], unreachable};
  // Requesting the closed port directly gives the transport error text to compare against.
  HttpRequest probe;
  probe.url = unreachable;
  const auto transport = http_get(probe);
  ASSERT_FALSE(transport.has_value());

  auto outcome = check();
  ASSERT_FALSE(outcome.has_value());
  // The port is in the text, so the two attempts name the same failure.
  EXPECT_EQ(outcome.error().substr(0, outcome.error().find(" after ")),
            transport.error().substr(0, transport.error().find(" after ")));
}

TEST_F(HttpsFeed, ServerErrorsEverywhereGiveTheGenericText) {
  // When every endpoint answers 500, the individual statuses give way to one generic text.
  server.answer(kPlatformPath, 500);
  server.answer("/latest.json", 500);
  EXPECT_FALSE(updater.check());
  EXPECT_EQ(error(), "Could not check for updates: Could not fetch a valid release JSON from the remote");
}

TEST_F(HttpsFeed, TheRunningVersionIsNotNewer) {
  publish("1.0.0");
  // The same version, a v or vv prefix, and an older version all count as not newer than 1.0.0.
  // fail_once before each one shows the check clearing an earlier error rather than merely leaving
  // none.
  for (const char* version : {"1.0.0", "v1.0.0", "vv1.0.0", "0.9.9"}) {
    json manifest = published_manifest();
    manifest["version"] = version;
    serve_manifest(kPlatformPath, manifest);
    fail_once();
    EXPECT_FALSE(updater.check()) << version;
    EXPECT_EQ(error(), std::nullopt) << version;
    EXPECT_EQ(pending_version(), std::nullopt) << version;
  }
}

TEST_F(HttpsFeed, NoEntryForThisPlatform) {
  publish("2.0.0");
  json manifest = published_manifest();
  // Only other platforms remain, so neither the folder key nor the AppImage key is present.
  manifest["platforms"] = {{"windows-x86_64", manifest["platforms"]["linux-x86_64"]},
                           {"linux-aarch64", manifest["platforms"]["linux-x86_64"]}};
  serve_manifest(kPlatformPath, manifest);
  // With the appimage bundle type, the error lists the single key that was looked for.
  config.bundle_type = "appimage";
  auto outcome = check();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(
      outcome.error(),
      "None of the fallback platforms `[\"linux-x86_64-appimage\"]` were found in the response `platforms` "
      "object");
}

TEST_F(HttpsFeed, UrlWithoutSignature) {
  publish("2.0.0");
  // This manifest has a URL but no signature field, so the first endpoint's answer is rejected.
  const json single = {{"version", "2.1.0"}, {"url", server.url("/releases/2.1.0/o.tar.gz")}};
  serve_manifest(kPlatformPath, single);

  // The second endpoint serves a valid manifest: that one is used.
  auto outcome = check();
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  ASSERT_TRUE(outcome->has_value());
  EXPECT_EQ((*outcome)->version, "2.0.0");

  // The second endpoint is missing: the first one's fault is the answer.
  server.answer("/latest.json", 404);
  outcome = check();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "the `signature` field was not set on the updater response");
}

TEST_F(HttpsFeed, ANewerReleaseReplacesThePendingOneQuietly) {
  publish("1.1.0");
  // The first release found is announced; the newer one found next replaces it without a second
  // notice.
  EXPECT_TRUE(updater.check());
  publish("1.2.0", "Second");
  EXPECT_TRUE(updater.check());
  EXPECT_EQ(pending_version(), "1.2.0");
  EXPECT_EQ(updater.status().notes, "Second");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].version, "1.1.0");
  // status_json also reports the replacement as the available version.
  EXPECT_TRUE(json::parse(status_json(updater.status(), std::nullopt))["available"] == "1.2.0");

  // A later check that finds nothing: the feed withdrew it, and it is no longer on offer.
  server.answer(kPlatformPath, 204);
  EXPECT_FALSE(updater.check());
  EXPECT_EQ(pending_version(), std::nullopt);
  EXPECT_EQ(error(), std::nullopt);
}

TEST_F(HttpsFeed, UntrustedCertificateFailsTheCheck) {
  publish("1.5.0");
  // This CA did not sign the server's certificate, so the TLS handshake fails before any request
  // is logged.
  TestCa other(temp / "other-tls");
  config.ca_file = other.ca_cert;
  EXPECT_FALSE(updater.check());
  const auto text = error();
  ASSERT_TRUE(text.has_value());
  EXPECT_TRUE(text->starts_with("Could not check for updates: ")) << *text;
  EXPECT_NE(text->find("certificate"), std::string::npos) << *text;
  EXPECT_EQ(pending_version(), std::nullopt);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpsFeed, PlainHttpEndpointIsRefusedBeforeAnyRequest) {
  publish("1.5.0");
  // This is the same server's port over plain http; the scheme is rejected before a connection is
  // made, so the server records nothing.
  config.endpoints = {"http://127.0.0.1:" + std::to_string(server.port()) + "/latest.json"};
  EXPECT_FALSE(updater.check());
  EXPECT_EQ(error(),
            "Could not check for updates: The configured updater endpoint must use a secure protocol like "
            "`https`.");
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace ombrin
