/*
 * Checks how release manifests are read and matched. It covers the RFC 3339 date-time checker used
 * for pub_date, and parse_manifest's acceptance rules with their exact error texts. It also covers
 * how platform_keys and to_available_update pick a download for a target, architecture and bundle
 * type. Parsing does not depend on the running copy; only to_available_update matches a parsed
 * manifest against an UpdaterConfig.
 */
#include "update/manifest.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "update/rfc3339.h"

namespace ombrin {
namespace {

using nlohmann::json;

// These are accepted: lowercase t and z, a fraction of up to nine digits, offsets up to ±23:59,
// and leap days in 2024 and in 2000, which is divisible by 400. Second 60 is also accepted, for a
// leap second.
TEST(Rfc3339, AcceptsDateTimes) {
  for (const char* text : {"2024-05-01T12:30:00Z", "2024-05-01t12:30:00z", "2024-05-01T12:30:00.123456789Z",
                           "2024-05-01T12:30:00+02:00", "2024-05-01T12:30:00-23:59", "2024-02-29T00:00:00Z",
                           "2000-02-29T23:59:59Z", "2016-12-31T23:59:60Z"}) {
    EXPECT_TRUE(check_rfc3339(text).has_value()) << text;
  }
}

TEST(Rfc3339, RejectsWithReason) {
  // Each field out of range gets its own reason. 1900 has no 29 February because it is divisible
  // by 100 but not by 400. April stops at 30, second 61 is refused while 60 passes, and an offset
  // stops at 23:59.
  const std::pair<const char*, const char*> cases[] = {
      {"2024-13-01T00:00:00Z", "the month is out of range"},
      {"2024-00-01T00:00:00Z", "the month is out of range"},
      {"2023-02-29T00:00:00Z", "the day is out of range"},
      {"1900-02-29T00:00:00Z", "the day is out of range"},
      {"2024-04-31T00:00:00Z", "the day is out of range"},
      {"2024-05-01T24:00:00Z", "the hour is out of range"},
      {"2024-05-01T12:60:00Z", "the minute is out of range"},
      {"2024-05-01T12:00:61Z", "the second is out of range"},
      {"2024-05-01T12:00:00+24:00", "the offset is out of range"},
  };
  for (const auto& [text, reason] : cases) {
    auto checked = check_rfc3339(text);
    ASSERT_FALSE(checked.has_value()) << text;
    EXPECT_EQ(checked.error(), reason) << text;
  }
  // Shape errors all contain "is not a date-time". The cases are: no time, a space separator, no
  // offset, no seconds, a one-digit month, a dot with no digits, an offset without a colon, and
  // trailing text.
  for (const char* text : {"", "2024-05-01", "2024-05-01 12:00:00Z", "2024-05-01T12:00:00",
                           "2024-05-01T12:00Z", "2024-5-01T12:00:00Z", "2024-05-01T12:00:00.Z",
                           "2024-05-01T12:00:00+0200", "2024-05-01T12:00:00Zjunk", "yesterday"}) {
    auto checked = check_rfc3339(text);
    ASSERT_FALSE(checked.has_value()) << text;
    EXPECT_NE(checked.error().find("is not a date-time"), std::string::npos) << checked.error();
  }
}

// Builds a minimal valid platform entry, with a url and a signature.
json platform_entry(const std::string& url = "https://example.com/a.tar.gz") {
  return {{"url", url}, {"signature", "c2ln"}};
}

TEST(Manifest, ReadsEveryField) {
  // "vv1.2.3-rc.1" is read as version_text "1.2.3-rc.1", so both leading lowercase v's are
  // dropped. An uppercase V is refused further down.
  const json value = {{"version", "vv1.2.3-rc.1"},
                      {"notes", "Fixes"},
                      {"pub_date", "2024-05-01T12:30:00Z"},
                      {"platforms", {{"linux-x86_64", platform_entry("https://example.com/a b.tar.gz")}}}};
  auto manifest = parse_manifest(value);
  ASSERT_TRUE(manifest.has_value()) << manifest.error();
  EXPECT_EQ(manifest->version_text, "1.2.3-rc.1");
  EXPECT_EQ(manifest->version, *parse_semver("1.2.3-rc.1"));
  EXPECT_EQ(manifest->notes, "Fixes");
  EXPECT_EQ(manifest->pub_date, "2024-05-01T12:30:00Z");
  ASSERT_TRUE(manifest->platforms.has_value());
  // The download address is the URL parser's serialisation.
  EXPECT_EQ(manifest->platforms->at("linux-x86_64").url, "https://example.com/a%20b.tar.gz");
  // When only platforms are given, the top-level download stays empty.
  EXPECT_FALSE(manifest->download.has_value());
}

TEST(Manifest, NameStandsInForVersionAndNullsCountAsAbsent) {
  // "name" is used when "version" is absent. Explicit nulls read as absent rather than as type
  // errors. A top-level url and signature fill download.
  auto manifest = parse_manifest(json{{"name", "2.0.0"},
                                      {"notes", nullptr},
                                      {"pub_date", nullptr},
                                      {"url", "https://example.com/f"},
                                      {"signature", "s"}});
  ASSERT_TRUE(manifest.has_value()) << manifest.error();
  EXPECT_EQ(manifest->version_text, "2.0.0");
  EXPECT_FALSE(manifest->notes.has_value());
  EXPECT_FALSE(manifest->pub_date.has_value());
  ASSERT_TRUE(manifest->download.has_value());
  EXPECT_EQ(manifest->download->url, "https://example.com/f");
  EXPECT_EQ(manifest->download->signature, "s");
}

TEST(Manifest, RejectsWithItsText) {
  const json single = {{"version", "1.0.0"}, {"url", "https://example.com/f"}, {"signature", "s"}};
  // with and without vary one field of a minimal single-download manifest. Expected texts are
  // matched as prefixes because URL errors append the URL parser's own message.
  const auto with = [&](const char* key, json value) {
    json copy = single;
    copy[key] = std::move(value);
    return copy;
  };
  const auto without = [&](const char* key) {
    json copy = single;
    copy.erase(key);
    return copy;
  };
  const std::pair<json, std::string> cases[] = {
      {json::array(), "the release manifest is not a JSON object"},
      {json("1.0.0"), "the release manifest is not a JSON object"},
      {without("version"), "the `version` field was not set on the updater response"},
      {with("version", 1), "invalid type for `version`: expected a string"},
      {with("version", "1.0"), "invalid value for `version`: `1.0` is not a semantic version"},
      {with("version", "V1.0.0"), "invalid value for `version`: `V1.0.0` is not a semantic version"},
      {with("notes", 5), "invalid type for `notes`: expected a string"},
      {with("pub_date", "2024-02-30T00:00:00Z"), "invalid value for `pub_date`: the day is out of range"},
      {with("pub_date", 7), "invalid type for `pub_date`: expected a string"},
      {without("url"), "the `url` field was not set on the updater response"},
      {json{{"version", "1.0.0"}}, "the `url` field was not set on the updater response"},
      {without("signature"), "the `signature` field was not set on the updater response"},
      {with("url", "not a url"), "invalid value for `url`: "},
      {with("platforms", json::array()), "invalid type for `platforms`: expected an object"},
      {with("platforms", {{"linux-x86_64", json{{"url", "https://example.com/f"}}}}),
       "invalid value for `platforms`: the entry `linux-x86_64` has no `signature`"},
      {with("platforms", {{"linux-x86_64", json{{"signature", "s"}}}}),
       "invalid value for `platforms`: the entry `linux-x86_64` has no `url`"},
      {with("platforms", {{"linux-x86_64", "x"}}),
       "invalid value for `platforms`: the entry `linux-x86_64` is not an object"},
      {with("platforms", {{"linux-x86_64", platform_entry("::")}}), "invalid value for `url`: "},
  };
  for (const auto& [value, text] : cases) {
    auto manifest = parse_manifest(value);
    ASSERT_FALSE(manifest.has_value()) << value.dump();
    EXPECT_TRUE(manifest.error().starts_with(text)) << value.dump() << " -> " << manifest.error();
  }
}

// platform_keys gives the lookup order: the bundle-specific key first, then the plain target-arch
// key. The exceptions are an empty bundle type, which yields only the plain key, and a Linux
// AppImage, which yields only its own key. So "deb" on linux x86_64 gives linux-x86_64-deb, then
// linux-x86_64.
TEST(Manifest, PlatformKeyPrefersTheInstallerKind) {
  struct Case {
    const char* target;
    const char* bundle_type;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {"linux", "", {"linux-x86_64"}},
      // The plain Linux key is the installed folder's archive, which an AppImage cannot install.
      {"linux", "appimage", {"linux-x86_64-appimage"}},
      {"linux", "deb", {"linux-x86_64-deb", "linux-x86_64"}},
      {"windows", "nsis", {"windows-x86_64-nsis", "windows-x86_64"}},
      {"windows", "appimage", {"windows-x86_64-appimage", "windows-x86_64"}},
  };
  for (const auto& c : cases) {
    UpdaterConfig config;
    config.target = "linux";
    config.target = c.target;
    config.arch = "x86_64";
    config.bundle_type = c.bundle_type;
    EXPECT_EQ(platform_keys(config), c.keys) << c.target << " " << c.bundle_type;
  }
}

// The release tool publishes the installed folder's archive and the AppImage side by side; each kind of
// copy takes its own file, and never the other's when its own is missing.
TEST(Manifest, EachKindOfLinuxInstallGetsItsOwnFile) {
  const json folder = platform_entry("https://example.com/ombrin.tar.gz");
  const json appimage = platform_entry("https://example.com/Ombrin.AppImage");
  const json windows = platform_entry("https://example.com/ombrin-setup.exe");
  struct Case {
    const char* name;
    json platforms;
    const char* bundle_type;
    std::optional<std::string> url;  // nothing: no release for this copy
  };
  const Case cases[] = {
      {"both kinds, folder",
       {{"linux-x86_64", folder}, {"linux-x86_64-appimage", appimage}},
       "",
       "https://example.com/ombrin.tar.gz"},
      {"both kinds, AppImage",
       {{"linux-x86_64", folder}, {"linux-x86_64-appimage", appimage}},
       "appimage",
       "https://example.com/Ombrin.AppImage"},
      {"both kinds and Windows, folder",
       {{"windows-x86_64", windows}, {"linux-x86_64-appimage", appimage}, {"linux-x86_64", folder}},
       "",
       "https://example.com/ombrin.tar.gz"},
      {"folder only, folder", {{"linux-x86_64", folder}}, "", "https://example.com/ombrin.tar.gz"},
      {"folder only, AppImage", {{"linux-x86_64", folder}}, "appimage", std::nullopt},
      {"AppImage only, AppImage",
       {{"linux-x86_64-appimage", appimage}},
       "appimage",
       "https://example.com/Ombrin.AppImage"},
      {"AppImage only, folder", {{"linux-x86_64-appimage", appimage}}, "", std::nullopt},
  };
  // Key order in the JSON object has no effect; the third case lists Windows first.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto manifest = parse_manifest(json{{"version", "1.0.0"}, {"platforms", c.platforms}});
    ASSERT_TRUE(manifest.has_value()) << manifest.error();
    UpdaterConfig config;
    config.target = "linux";
    config.target = "linux";
    config.arch = "x86_64";
    config.bundle_type = c.bundle_type;
    auto chosen = to_available_update(*manifest, config);
    // When a copy's own file is missing, the answer is the "None of the fallback platforms" error,
    // never the other kind's file.
    if (!c.url) {
      ASSERT_FALSE(chosen.has_value()) << chosen->download_url;
      EXPECT_TRUE(chosen.error().starts_with("None of the fallback platforms")) << chosen.error();
      continue;
    }
    ASSERT_TRUE(chosen.has_value()) << chosen.error();
    EXPECT_EQ(chosen->download_url, *c.url);
    EXPECT_EQ(chosen->version, "1.0.0");
  }
}

TEST(Manifest, APlatformEntryWinsOverTheTopLevelDownload) {
  auto manifest =
      parse_manifest(json{{"version", "1.0.0"},
                          {"url", "https://example.com/top"},
                          {"signature", "top"},
                          {"platforms", {{"linux-x86_64", platform_entry("https://example.com/plain")}}}});
  ASSERT_TRUE(manifest.has_value()) << manifest.error();
  UpdaterConfig config;
  config.target = "linux";
  config.target = "linux";
  config.arch = "x86_64";
  config.bundle_type = "deb";
  // For "deb" the keys are linux-x86_64-deb, then linux-x86_64. The plain entry matches, and it is
  // chosen over the top-level url.
  auto chosen = to_available_update(*manifest, config);
  ASSERT_TRUE(chosen.has_value()) << chosen.error();
  EXPECT_EQ(chosen->download_url, "https://example.com/plain");
}

TEST(Manifest, NoPlatformEntryNamesTheKeysTried) {
  auto manifest =
      parse_manifest(json{{"version", "1.0.0"}, {"platforms", {{"windows-x86_64", platform_entry()}}}});
  ASSERT_TRUE(manifest.has_value()) << manifest.error();
  // arch is left at UpdaterConfig's default, which the expected keys show as x86_64. The error
  // lists the keys in the order they were tried, as a JSON-style array.
  UpdaterConfig config;
  config.target = "linux";
  config.bundle_type = "deb";
  auto chosen = to_available_update(*manifest, config);
  ASSERT_FALSE(chosen.has_value());
  EXPECT_EQ(
      chosen.error(),
      "None of the fallback platforms `[\"linux-x86_64-deb\", \"linux-x86_64\"]` were found in the response "
      "`platforms` object");
}

}  // namespace
}  // namespace ombrin
