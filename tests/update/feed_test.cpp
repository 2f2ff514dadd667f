// The feed exchange with a scripted HTTP function in place of the network.
#include "update/feed.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "update/semver.h"

namespace ombrin {
namespace {

using nlohmann::json;

// Records every request in `requests` in call order and answers from a map keyed by URL; a later
// `answer` for the same URL replaces the earlier one, and a URL with no answer gets status 404
// with an empty body.
class ScriptedHttp {
 public:
  void answer(const std::string& url, Result<HttpResponse> response) { answers_[url] = std::move(response); }
  Result<HttpResponse> operator()(const HttpRequest& request) {
    requests.push_back(request);
    auto it = answers_.find(request.url);
    if (it == answers_.end()) return HttpResponse{404, ""};
    return it->second;
  }
  // The returned function captures `this`, so it must not outlive this object; the fixture keeps
  // both side by side as members.
  HttpGet as_function() {
    return [this](const HttpRequest& request) { return (*this)(request); };
  }
  // Requested URLs in the order they were asked, repeats included, across every check made on this
  // object.
  std::vector<std::string> urls() const {
    std::vector<std::string> out;
    for (const auto& request : requests) out.push_back(request.url);
    return out;
  }
  std::vector<HttpRequest> requests;

 private:
  std::map<std::string, Result<HttpResponse>> answers_;
};

// A minimal manifest that offers only `linux-x86_64`; the tests expect its url and signature to
// come through unchanged when the release is newer.
json release(const std::string& version) {
  return {{"version", version},
          {"platforms",
           {{"linux-x86_64", {{"url", "https://cdn.example/ombrin.tar.gz"}, {"signature", "sig"}}}}}};
}

class Feed : public ::testing::Test {
 protected:
  Feed() {
    // The first endpoint is a template; `first` below is what the tests expect it to become with
    // target `linux` and an `x86_64` arch, which the config itself does not set.
    config.endpoints = {"https://feed.example/latest/{{target}}-{{arch}}.json",
                        "https://feed.example/latest.json"};
    config.current_version = "1.4.0";
    config.target = "linux";
  }
  // Each call runs a whole check against the current config and scripted answers; `http.requests`
  // keeps growing across calls.
  FeedOutcome check() { return check_feed(config, http.as_function()); }

  UpdaterConfig config;
  ScriptedHttp http;
  const std::string first = "https://feed.example/latest/linux-x86_64.json";
  const std::string second = "https://feed.example/latest.json";
};

TEST_F(Feed, EndpointsAreCheckedBeforeAnyRequest) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "Updater does not have any endpoints set."},
      {{"https://feed.example/a.json", "http://feed.example/b.json"},
       "The configured updater endpoint must use a secure protocol like `https`."},
      {{"ftp://feed.example/a.json"},
       "The configured updater endpoint must use a secure protocol like `https`."},
  };
  // The mixed list fails although its first endpoint uses https, so every endpoint is checked, not
  // only the first.
  for (const auto& [endpoints, text] : cases) {
    config.endpoints = endpoints;
    auto outcome = check();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), text);
  }
  config.endpoints = {"https://[::1/latest.json"};
  auto outcome = check();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_FALSE(outcome.error().empty());
  // Checked once after all four configurations, so none of them sent a request.
  EXPECT_TRUE(http.requests.empty());
}

TEST_F(Feed, RequestAsksForJsonAndFollowsRedirectsOverHttpsOnly) {
  // Only the first endpoint is scripted; the single recorded request shows the search stops at the
  // first valid manifest.
  http.answer(first, HttpResponse{200, release("1.5.0").dump()});
  ASSERT_TRUE(check().has_value());
  ASSERT_EQ(http.requests.size(), 1u);
  const HttpRequest& request = http.requests[0];
  EXPECT_EQ(request.url, first);
  EXPECT_EQ(request.headers,
            (std::vector<std::string>{"Accept: application/json", "User-Agent: ombrin-updater/1.4.0"}))
      << "named with the running version of the config";
  EXPECT_EQ(request.protocols, "https");
  EXPECT_TRUE(request.follow_redirects);
  EXPECT_EQ(request.timeout, std::chrono::milliseconds(std::chrono::seconds(60))) << "a feed is small";
}

TEST_F(Feed, OnlyAStrictlyGreaterVersionIsNewer) {
  // A run of leading `v`s never makes a version newer; a pre-release ranks below its release, and
  // build metadata counts as greater than the bare version.
  const std::pair<const char*, bool> cases[] = {
      {"1.4.0", false},      {"v1.4.0", false},       {"vvv1.4.0", false}, {"1.3.9", false},
      {"1.4.0-rc.1", false}, {"0.99.99", false},      {"1.4.1", true},     {"v1.5.0-alpha", true},
      {"2.0.0", true},       {"1.4.0+build.1", true},  // build metadata breaks the tie
  };
  for (const auto& [version, newer] : cases) {
    // Each case replaces the answer for `first`, so every check sees only that case's manifest.
    http.answer(first, HttpResponse{200, release(version).dump()});
    auto outcome = check();
    ASSERT_TRUE(outcome.has_value()) << version << ": " << outcome.error();
    EXPECT_EQ(outcome->has_value(), newer) << version;
    if (newer) {
      // The reported version must equal `strip_leading_v` of the feed's text, e.g. `v1.5.0-alpha`
      // must not come back with its `v`.
      EXPECT_EQ((*outcome)->version, std::string(strip_leading_v(version)));
      EXPECT_EQ((*outcome)->download_url, "https://cdn.example/ombrin.tar.gz");
      EXPECT_EQ((*outcome)->signature, "sig");
    }
  }
}

TEST_F(Feed, PlatformsAreLookedUpOnlyForANewerRelease) {
  json windows_only = {
      {"version", "1.4.0"},
      {"platforms", {{"windows-x86_64", {{"url", "https://cdn.example/o.exe"}, {"signature", "s"}}}}}};
  // Same version as the running one, so the missing linux platform must not matter.
  http.answer(first, HttpResponse{200, windows_only.dump()});
  auto outcome = check();
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_FALSE(outcome->has_value());

  windows_only["version"] = "1.4.1";
  http.answer(first, HttpResponse{200, windows_only.dump()});
  outcome = check();
  // Once the release is newer, a missing platform is an error, not a reason to try the second
  // endpoint.
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(
      outcome.error(),
      "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response `platforms` object");
  // The search had ended at the first valid manifest.
  EXPECT_EQ(http.urls().back(), first);
}

TEST_F(Feed, ABodyThatIsNotJsonFailsAtOnce) {
  // The second endpoint offers 2.0.0, yet the parse error of the first ends the check before it is
  // asked.
  http.answer(first, HttpResponse{200, "<html>not here</html>"});
  http.answer(second, HttpResponse{200, release("2.0.0").dump()});
  auto outcome = check();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_TRUE(outcome.error().starts_with("[json.exception.parse_error")) << outcome.error();
  EXPECT_EQ(http.urls(), (std::vector<std::string>{first}));
}

TEST_F(Feed, ReaderTextsAboutBytesThatAreNotUtf8AreUtf8Themselves) {
  // Release notes saved in Latin-1.
  http.answer(first, HttpResponse{200, "{\"version\":\"2.0.0\",\"notes\":\"Caf\xe9 release\"}"});
  auto outcome = check();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_TRUE(outcome.error().starts_with("[json.exception.parse_error")) << outcome.error();
  EXPECT_TRUE(is_valid_utf8(outcome.error())) << outcome.error();
}

TEST_F(Feed, TheLatestRememberedErrorWins) {
  // Transport failure, then an invalid manifest: the manifest's text is the later one.
  http.answer(first, fail("Could not resolve host: feed.example"));
  http.answer(second, HttpResponse{200, json{{"version", "2.0.0"}}.dump()});
  auto outcome = check();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "the `url` field was not set on the updater response");

  // A status outside 2xx is not remembered, so the earlier error stands.
  http.answer(second, HttpResponse{503, "busy"});
  outcome = check();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "Could not resolve host: feed.example");

  // A valid manifest drops every remembered error.
  http.answer(second, HttpResponse{200, release("1.0.0").dump()});
  // Version 1.0.0 is older than 1.4.0, so the check succeeds with no update and the transport
  // failure from `first` is dropped.
  outcome = check();
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_FALSE(outcome->has_value());
}

TEST_F(Feed, OtherSuccessStatusesCarryAManifest) {
  // 203 is outside 200 but inside 2xx, and is read as a manifest all the same.
  http.answer(first, HttpResponse{203, release("2.0.0").dump()});
  auto outcome = check();
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  ASSERT_TRUE(outcome->has_value());
  EXPECT_EQ((*outcome)->version, "2.0.0");
}

}  // namespace
}  // namespace ombrin
