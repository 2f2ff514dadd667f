// Whether the tray counts as shown: now, or within the grace after a host went, never before the first.

#include "platform/gtk/tray_presence.h"

#include <gtest/gtest.h>

#include <vector>

namespace ombrin::gtk {
namespace {

using std::chrono::milliseconds;

TEST(TrayPresence, AHostThatWentCountsOnlyForTheGrace) {
  struct Step {
    int at_ms;
    std::optional<bool> host;  // the host shows the icon from now on; none: nothing changes
    bool shown;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // With a 10000 ms grace, a loss at 1000 still counts as shown at 10999 but not at 11000: shown
  // holds while now is before loss plus grace.
  const std::vector<Case> cases = {
      {"never shown", {{0, false, false}, {100, std::nullopt, false}}},
      {"shown", {{0, true, true}, {60000, std::nullopt, true}}},
      {"gone within the grace", {{0, true, true}, {1000, false, true}, {10999, std::nullopt, true}}},
      {"gone past the grace", {{0, true, true}, {1000, false, true}, {11000, std::nullopt, false}}},
      {"back within the grace",
       {{0, true, true}, {1000, false, true}, {5000, true, true}, {30000, std::nullopt, true}}},
      {"gone again: the grace counts from the last loss",
       {{0, true, true},
        {1000, false, true},
        {2000, true, true},
        {3000, false, true},
        {12999, std::nullopt, true},
        {13000, std::nullopt, false}}},
      {"told again that it is gone: the grace does not start over",
       {{0, true, true}, {1000, false, true}, {9000, false, true}, {11000, std::nullopt, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh presence per case, so no case inherits another's loss time.
    TrayPresence presence(milliseconds(10000));
    // All step times are offsets from one start, so the results do not depend on how long the test
    // takes to run.
    const auto start = TrayPresence::Clock::now();
    for (const Step& step : c.steps) {
      const auto now = start + milliseconds(step.at_ms);
      // A step without a host value only queries shown at that time.
      if (step.host) presence.update(*step.host, now);
      EXPECT_EQ(presence.shown(now), step.shown) << "at " << step.at_ms << " ms";
    }
  }
}

}  // namespace
}  // namespace ombrin::gtk
