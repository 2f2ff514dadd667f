// What the user sees for a count and for an update status.

#include "app/render.h"

#include <gtest/gtest.h>

namespace ombrin {
namespace {

TEST(Render, CountInTheTitleAndTheTray) {
  struct Case {
    std::size_t asks;
    const char* title;
    const char* label;
    const char* tooltip;
    const char* badge;
  };
  for (const Case& c :
       {Case{0, "Ombrin", "", "Ombrin", ""}, Case{1, "(1) Ombrin", "1", "Ombrin: 1 need you", "1"},
        Case{12, "(12) Ombrin", "12", "Ombrin: 12 need you", "12"},
        Case{99, "(99) Ombrin", "99", "Ombrin: 99 need you", "99"},
        Case{100, "(100) Ombrin", "100", "Ombrin: 100 need you", "99+"}}) {
    EXPECT_EQ(window_title(c.asks), c.title);
    EXPECT_EQ(tray_label(c.asks), c.label);
    EXPECT_EQ(tray_tooltip(c.asks), c.tooltip);
    EXPECT_EQ(tray_badge(c.asks), c.badge);
  }
}

TEST(Render, UpdateItemFollowsTheFirstRowThatHolds) {
  struct Case {
    const char* name;
    UpdateStatus status;
    ItemView view;
  };
  const auto installed = [](std::optional<std::string> available, bool when_idle, bool installing,
                            ManualCheck check = ManualCheck::none) {
    return UpdateStatus{.current = "1.2.3",
                        .can_update = true,
                        .available = std::move(available),
                        .when_idle = when_idle,
                        .installing = installing,
                        .manual_check = check};
  };
  const std::vector<Case> cases = {
      {"development run, even with a release",
       UpdateStatus{.current = "1.2.3", .can_update = false, .available = "1.2.4", .when_idle = true},
       {"Updates come with the installed app", false}},
      {"installed where it cannot update itself",
       UpdateStatus{
           .current = "1.2.3",
           .can_update = false,
           .available = "1.2.4",
           .blocked = PlaceProblem{.kind = PlaceProblem::Kind::unknown_layout, .subject = {}, .cause = {}}},
       {"Ombrin does not update itself here", false}},
      {"nothing pending", installed(std::nullopt, false, false), {"Check for updates", true}},
      {"nothing pending while an install ends",
       installed(std::nullopt, false, true),
       {"Check for updates", false}},
      {"installing", installed("1.2.4", true, true), {"Installing Ombrin 1.2.4\u2026", false}},
      {"downloading",
       [&] {
         UpdateStatus status = installed("1.2.4", false, true);
         status.progress = 45;
         return status;
       }(),
       {"Installing Ombrin 1.2.4\u2026 45%", false}},
      {"when idle", installed("1.2.4", true, false), {"Ombrin 1.2.4 goes in when Streams are idle", true}},
      {"on offer", installed("1.2.4", false, false), {"Install Ombrin 1.2.4", true}},
      {"checking",
       installed(std::nullopt, false, false, ManualCheck::checking),
       {"Checking for updates\u2026", false}},
  };
  for (const Case& c : cases) EXPECT_EQ(update_item_view(c.status), c.view) << c.name;
}

TEST(Render, BoardNoticesSayWhoNeedsTheUserAndWhy) {
  struct Case {
    Notice notice;
    Notification shown;
  };
  using enum NoticeKind;
  const std::vector<Case> cases = {
      {{.kind = ask, .stream_name = "Alpha", .detail = "Go on?", .tag = "t"},
       {"Alpha needs you", "Go on?", "t"}},
      // An ask whose Stream is not on the board, or has no name.
      {{.kind = ask, .detail = "Who?", .tag = "t"}, {"A Stream needs you", "Who?", "t"}},
      {{.kind = finished, .stream_name = "Beta", .detail = "12:00", .tag = "t"},
       {"Beta has finished", "12:00", "t"}},
      {{.kind = stalled, .stream_name = "Gamma", .detail = "Disk", .tag = "t"},
       {"Gamma has stalled", "Disk", "t"}},
      // The board says nothing of why.
      {{.kind = stalled, .tag = "t"}, {"A Stream has stalled", "It stopped.", "t"}},
  };
  for (const auto& c : cases) EXPECT_EQ(board_notification(c.notice), c.shown) << c.shown.title;
}

TEST(Render, UpdateItemTellsHowTheLastCheckEnded) {
  struct Case {
    const char* name;
    std::optional<std::string> available;
    bool installing;
    ManualCheck check;
    CheckOutcome shown;
    ItemView view;
  };
  const Case cases[] = {
      {"failed",
       std::nullopt,
       false,
       ManualCheck::none,
       CheckOutcome::failed,
       {"Could not check for updates", true}},
      {"failed with a release on offer",
       "1.2.4",
       false,
       ManualCheck::none,
       CheckOutcome::failed,
       {"Could not check for updates", true}},
      {"found nothing",
       std::nullopt,
       false,
       ManualCheck::none,
       CheckOutcome::nothing_newer,
       {"Ombrin is up to date", true}},
      {"another check runs",
       std::nullopt,
       false,
       ManualCheck::checking,
       CheckOutcome::failed,
       {"Checking for updates\u2026", false}},
      {"an install runs",
       "1.2.4",
       true,
       ManualCheck::none,
       CheckOutcome::failed,
       {"Installing Ombrin 1.2.4\u2026", false}},
  };
  for (const Case& c : cases) {
    const UpdateStatus status{.current = "1.2.3",
                              .can_update = true,
                              .available = c.available,
                              .installing = c.installing,
                              .manual_check = c.check};
    EXPECT_EQ(update_item_view(status, c.shown), c.view) << c.name;
  }
}

// The page's error and the notices name the step that failed and keep the system's own words.
TEST(Render, UpdateProblemsInWords) {
  using Kind = UpdateProblem::Kind;
  struct Case {
    UpdateProblem problem;
    std::string text;
  };
  const Case cases[] = {
      {{.kind = Kind::check_failed, .cause = "Could not resolve host: example.test"},
       "Could not check for updates: Could not resolve host: example.test"},
      {{.kind = Kind::install_failed,
        .step = InstallStep::download,
        .cause = "Download request failed with status: 404 Not Found"},
       "The update could not be installed: the download failed: Download request failed with status: 404 Not "
       "Found"},
      {{.kind = Kind::install_failed,
        .step = InstallStep::signature,
        .cause = "the signature does not match"},
       "The update could not be installed: the signature check failed: the signature does not match"},
      {{.kind = Kind::install_failed,
        .step = InstallStep::unpack,
        .cause = "node/node: No space left on device"},
       "The update could not be installed: unpacking the release failed: node/node: No space left on device"},
      {{.kind = Kind::install_failed, .step = InstallStep::swap, .cause = "Permission denied"},
       "The update could not be installed: swapping in the new copy failed: Permission denied"},
      {{.kind = Kind::install_failed, .step = InstallStep::start, .cause = "the specified DLL was not found"},
       "The update could not be installed: starting the new copy failed: the specified DLL was not found"},
      {{.kind = Kind::install_failed,
        .step = InstallStep::place,
        .place = PlaceProblem{.kind = PlaceProblem::Kind::not_writable,
                              .subject = "/opt/ombrin",
                              .cause = "Permission denied"}},
       "The update could not be installed: Ombrin cannot update itself here: /opt/ombrin is not writable for "
       "this user (Permission denied)."},
      {{.kind = Kind::withdrawn, .version = "1.2.4"},
       "Ombrin 1.2.4 is no longer offered, so it was not installed."},
      {{.kind = Kind::withdrawn, .version = "1.2.4", .other_version = "1.2.5"},
       "Ombrin 1.2.4 is no longer offered, so it was not installed. Ombrin 1.2.5 is offered instead."},
      {{.kind = Kind::rolled_back, .version = "1.3.0", .other_version = "1.2.3"},
       "Ombrin 1.3.0 did not start, so 1.2.3 was put back."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(update_problem_text(c.problem), c.text);
    const Notification told =
        update_notification({.kind = UpdateNotice::Kind::not_updated, .problem = c.problem});
    EXPECT_EQ(told.title, "Ombrin was not updated");
    EXPECT_EQ(told.body, c.text);
  }
  EXPECT_EQ(update_error_text(UpdateStatus{}), std::nullopt);
}

// Why a copy does not update itself where it is, as the page and a refused install tell it.
TEST(Render, PlaceProblemsInWords) {
  using Kind = PlaceProblem::Kind;
  const std::pair<PlaceProblem, std::string> cases[] = {
      {{.kind = Kind::package_managed, .subject = "deb", .cause = {}},
       "This copy of Ombrin came in a deb package: the system's package manager updates it."},
      {{.kind = Kind::package_managed, .subject = "rpm", .cause = {}},
       "This copy of Ombrin came in an rpm package: the system's package manager updates it."},
      {{.kind = Kind::not_writable, .subject = "/opt/ombrin", .cause = "Permission denied"},
       "Ombrin cannot update itself here: /opt/ombrin is not writable for this user (Permission denied)."},
      {{.kind = Kind::unknown_layout, .subject = {}, .cause = {}},
       "this copy of Ombrin is neither an AppImage nor an installed folder holding ombrin"},
  };
  for (const auto& [problem, text] : cases) {
    EXPECT_EQ(place_problem_text(problem), text);
    EXPECT_EQ(update_error_text(UpdateStatus{.blocked = problem}), text);
    EXPECT_EQ(install_refusal_text({.kind = InstallRefusal::Kind::blocked, .cause = {}, .place = problem}),
              text);
  }
}

TEST(Render, BoardNoticesWithTheirTagsThenTheCountOfTheRest) {
  EXPECT_TRUE(board_notifications(BoardReport{}).empty());
  const BoardReport burst{
      5,
      {{.kind = NoticeKind::ask, .key = "a", .stream_name = "Alpha", .detail = "Q", .tag = "ask-1"}},
      4,
      false,
      {}};
  EXPECT_EQ(
      board_notifications(burst),
      (std::vector<Notification>{{"Alpha needs you", "Q", "ask-1"},
                                 {"4 more need you", "Open Ombrin to see them all.", kMoreNoticesTag}}));
}

}  // namespace
}  // namespace ombrin
