#include "app/config.h"

#include <gtest/gtest.h>

#include "app/access.h"
#include "app/local_page.h"

namespace ombrin {
namespace {

TEST(Configuration, KeysTheSingleInstanceGuardAndServesTheLocalPage) {
  auto config = build_configuration();
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->identifier, "dev.quorvane.app");
  EXPECT_EQ(config->local_page, decompress_local_page());
}

TEST(LocalPage, SaysTheDaemonIsStartingAndRunsNothing) {
  auto page = decompress_local_page();
  ASSERT_TRUE(page) << page.error();
  EXPECT_TRUE(page->starts_with("<!doctype html>"));
  // The reason line, found by its id, and what it says before any reason came.
  EXPECT_NE(page->find("<span id=\"why\">Starting the daemon.</span>"), std::string::npos);
  // Admitted to the page commands, the local page must hold no script of its own.
  EXPECT_EQ(page->find("<script"), std::string::npos);
}

struct AdmissionCase {
  const char* label;
  const char* origin;
  bool admitted;
};

TEST(Admission, OnlyTheMainWindowOnTheLocalPageOrTheDaemonsOwnOrigin) {
  const AdmissionCase cases[] = {
      {"main", "http://127.0.0.1:7420", true},
      {"main", "http://127.0.0.1:1", true},
      {"main", "http://127.0.0.1:65535", true},
      {"main", "http://127.0.0.1", true},
      {"main", "ombrin://localhost", true},
      {"main", "http://localhost:7420", false},
      {"main", "https://127.0.0.1:7420", false},
      {"main", "http://127.0.0.2:7420", false},
      {"main", "http://127.0.0.1.evil.example:7420", false},
      {"main", "http://127.0.0.1:7420@evil.example", false},
      {"main", "http://127.0.0.1:", false},
      {"main", "null", false},
      {"main", "", false},
      {"other", "http://127.0.0.1:7420", false},
      {"", "ombrin://localhost", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(caller_admitted(c.label, c.origin), c.admitted) << c.label << " " << c.origin;
}

}  // namespace
}  // namespace ombrin
