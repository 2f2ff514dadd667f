#include "update/updater_config.h"

#include <gtest/gtest.h>

#include "app/build_info.h"
#include "base/path_list.h"
#include "support/base64.h"
#include "update/feed.h"

namespace ombrin {
namespace {

TEST(UpdaterConfig, SplitsEndpointListInOrder) {
  EXPECT_EQ(split_endpoint_list("https://a/1.json;https://b/2.json"),
            (std::vector<std::string>{"https://a/1.json", "https://b/2.json"}));
  EXPECT_EQ(split_endpoint_list(" https://a/1.json ;; ;https://b/2.json;"),
            (std::vector<std::string>{"https://a/1.json", "https://b/2.json"}));
  EXPECT_TRUE(split_endpoint_list("").empty());
  EXPECT_TRUE(split_endpoint_list(" ; ").empty());
}

// The feed and the key this copy was built with, as the application puts them into its config.
TEST(UpdaterConfig, BuildValuesNameAnHttpsFeedAndAMinisignKey) {
  UpdaterConfig config;
  config.endpoints = split_endpoint_list(build::kUpdaterEndpoints);
  config.pubkey = build::kUpdaterPubkey;
  ASSERT_EQ(config.endpoints.size(), 2u);
  EXPECT_TRUE(config.endpoints[0].ends_with("/latest/{{target}}-{{arch}}.json")) << config.endpoints[0];
  EXPECT_TRUE(config.endpoints[1].ends_with("/latest.json")) << config.endpoints[1];
  EXPECT_TRUE(config.endpoints[0].starts_with("https://"));
  // The system this test runs on, as the build named it.
  const std::string system = native_path_style() == PathStyle::windows ? "windows" : "linux";
  EXPECT_EQ(config.target, system);
  EXPECT_EQ(config.arch, "x86_64");
  auto resolved = resolve_endpoints(config);
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_TRUE((*resolved)[0].ends_with("/latest/" + system + "-x86_64.json")) << (*resolved)[0];
  // A minisign public-key file: a comment line, then "RW" and the key, 152 characters of base64.
  EXPECT_EQ(config.pubkey.size(), 152u);
  const std::string file = testing::decode_base64(config.pubkey);
  EXPECT_TRUE(file.starts_with("untrusted comment: ")) << file;
  const auto line_end = file.find('\n');
  ASSERT_NE(line_end, std::string::npos);
  EXPECT_EQ(file.substr(line_end + 1, 2), "RW");
  EXPECT_EQ(file.size() - line_end - 1, 57u);  // 56 characters of key and the line break
}

TEST(UpdaterConfig, UserAgentNamesUpdaterAndVersion) {
  EXPECT_EQ(updater_user_agent("2.5.0"), "ombrin-updater/2.5.0");
  EXPECT_EQ(updater_user_agent("3.0.0-rc.1"), "ombrin-updater/3.0.0-rc.1");
}

TEST(UpdaterConfig, SubstitutesAddressVariables) {
  UpdaterConfig config;
  config.current_version = "4.7.1";
  config.target = "linux";
  struct Case {
    const char* endpoint;
    const char* bundle_type;
    const char* expected;
  };
  const Case cases[] = {
      {"https://h/latest/{{target}}-{{arch}}.json", "", "https://h/latest/linux-x86_64.json"},
      {"https://h/latest/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D.json", "", "https://h/latest/linux-x86_64.json"},
      {"https://h/latest/%7b%7btarget%7d%7d-%7b%7Barch%7D%7d.json", "", "https://h/latest/linux-x86_64.json"},
      {"https://h/{{current_version}}/{{bundle_type}}", "", "https://h/4.7.1/unknown"},
      {"https://h/{{bundle_type}}?v={{current_version}}&a={{arch}}", "deb", "https://h/deb?v=4.7.1&a=x86_64"},
      {"https://h/{{target}}{{target}}/%7B%7Btarget%7D%7D", "", "https://h/linuxlinux/linux"},
      // Unknown markers, broken markers and braces of mixed forms stay as they are.
      {"https://h/{{os}}/{target}/{{ target }}/{%7Btarget}}", "",
       "https://h/{{os}}/{target}/{{ target }}/{%7Btarget}}"},
      {"https://h/%7B%7Btarget%7D", "", "https://h/%7B%7Btarget%7D"},
      {"https://h/{{{target}}}", "", "https://h/{linux}"},
  };
  for (const auto& c : cases) {
    config.bundle_type = c.bundle_type;
    EXPECT_EQ(substitute_address_variables(c.endpoint, config), c.expected) << c.endpoint;
  }
}

TEST(UpdaterConfig, PackagedCopiesLeaveUpdatesToThePackageManager) {
  const std::pair<const char*, bool> cases[] = {
      {"deb", true},
      {"rpm", true},
      // Kinds that replace themselves, none at all, and near misses.
      {"", false},
      {"appimage", false},
      {"msi", false},
      {"nsis", false},
      {"DEB", false},
      {"debian", false},
      {"de", false},
  };
  for (const auto& [bundle_type, managed] : cases)
    EXPECT_EQ(left_to_package_manager(bundle_type), managed) << bundle_type;
}

}  // namespace
}  // namespace ombrin
