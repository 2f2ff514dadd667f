#include "app/config.h"

#include <gtest/gtest.h>

#include "app/build_info.h"

namespace ombrin {
namespace {

TEST(Configuration, HoldsTheFixedValues) {
  auto config = build_configuration();
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->product_name, "Ombrin");
  EXPECT_EQ(config->identifier, "dev.quorvane.app");
  EXPECT_EQ(config->version, OMBRIN_BUILD_VERSION);
  EXPECT_EQ(config->package.version, config->version);
  EXPECT_EQ(config->package.name, "Ombrin");
  EXPECT_EQ(config->package.short_name, "quorvane");
  EXPECT_EQ(config->package.description.size(), 90u);
  EXPECT_EQ(std::string(build::kVersion), OMBRIN_BUILD_VERSION);
}

TEST(Configuration, ServesTheLocalPageDecompressed) {
  auto page = decompress_local_page();
  ASSERT_TRUE(page) << page.error();
  EXPECT_TRUE(page->starts_with("<!doctype html>"));
  EXPECT_NE(page->find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(page->find("<meta charset=\"utf-8\""), std::string::npos);
  EXPECT_NE(page->find("<title>Ombrin</title>"), std::string::npos);
  EXPECT_NE(page->find("<b>ombrin</b>"), std::string::npos);
  EXPECT_NE(page->find("<span id=\"why\">Starting the daemon.</span>"), std::string::npos);
  EXPECT_NE(page->find("max-width: 34rem; white-space: pre-wrap;"), std::string::npos);
  EXPECT_EQ(page->find("<script"), std::string::npos);
}

struct AdmissionCase {
  const char* command;
  const char* label;
  const char* origin;
  bool admitted;
};

class Admission : public ::testing::TestWithParam<AdmissionCase> {};

TEST_P(Admission, FollowsTheAccessTable) {
  const auto& c = GetParam();
  EXPECT_EQ(command_admitted(c.command, c.label, c.origin), c.admitted)
      << c.command << " " << c.label << " " << c.origin;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Admission,
    ::testing::Values(AdmissionCase{"update_status", "main", "http://127.0.0.1:7420", true},
                      AdmissionCase{"install_update", "main", "http://127.0.0.1:7420", true},
                      AdmissionCase{"update_status", "main", "http://127.0.0.1:1", true},
                      AdmissionCase{"update_status", "main", "http://127.0.0.1:65535", true},
                      AdmissionCase{"update_status", "main", "http://127.0.0.1", true},
                      AdmissionCase{"install_update", "main", "ombrin://localhost", true},
                      AdmissionCase{"update_status", "main", "http://localhost:7420", false},
                      AdmissionCase{"update_status", "main", "https://127.0.0.1:7420", false},
                      AdmissionCase{"update_status", "main", "http://127.0.0.2:7420", false},
                      AdmissionCase{"update_status", "main", "http://127.0.0.1.evil.example:7420", false},
                      AdmissionCase{"update_status", "main", "http://127.0.0.1:7420@evil.example", false},
                      AdmissionCase{"update_status", "main", "http://127.0.0.1:", false},
                      AdmissionCase{"update_status", "main", "null", false},
                      AdmissionCase{"update_status", "main", "", false},
                      AdmissionCase{"update_status", "other", "http://127.0.0.1:7420", false},
                      AdmissionCase{"update_status", "", "ombrin://localhost", false},
                      AdmissionCase{"plugin:window|close", "main", "http://127.0.0.1:7420", false},
                      AdmissionCase{"check", "main", "ombrin://localhost", false}));

}  // namespace
}  // namespace ombrin
