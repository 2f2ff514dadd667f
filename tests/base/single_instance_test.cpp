/*
 * Checks the hand-over timing constants and look_up_hand_over_target, which calls a finder until
 * it returns a target and calls a pause function between tries. Forty tries 25 ms apart make up
 * the one-second lookup limit. Each case counts the tries and records the pauses asked for. A
 * pause that returns false ends the lookup with nothing, and no pause follows the last try.
 */
#include "base/single_instance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

namespace ombrin {
namespace {

using std::chrono::milliseconds;

TEST(SingleInstanceTimings, LookUpForASecondAndWaitTenSecondsForTheHandOver) {
  EXPECT_EQ(kHandOverLookupTries, 40);
  EXPECT_EQ(kHandOverLookupInterval, milliseconds(25));
  EXPECT_EQ(kHandOverLookupLimit, milliseconds(1000));
  EXPECT_EQ(kHandOverAcceptLimit, std::chrono::seconds(10));
}

TEST(HandOverLookup, TriesUntilTheTargetAppearsOrTheTriesRunOut) {
  struct Case {
    const char* name;
    // A try number past 40 would also never be found, since the lookup stops at 40.
    std::optional<int> found_on_try;  // none: never found
    bool pause_allows = true;
    std::optional<int> target;
    int tries;
  };
  const Case cases[] = {
      {"found at once", 1, true, 7, 1},
      {"found on the tenth try", 10, true, 7, 10},
      {"found on the last try", 40, true, 7, 40},
      {"never found", std::nullopt, true, std::nullopt, 40},
      {"asked to stop while waiting", std::nullopt, false, std::nullopt, 1},
  };
  for (const auto& c : cases) {
    int tries = 0;
    std::vector<milliseconds> pauses;
    const auto target = look_up_hand_over_target<int>(
        [&]() -> std::optional<int> {
          ++tries;
          if (c.found_on_try && tries == *c.found_on_try) return 7;
          return std::nullopt;
        },
        [&](milliseconds pause) {
          pauses.push_back(pause);
          return c.pause_allows;
        });
    EXPECT_EQ(target, c.target) << c.name;
    EXPECT_EQ(tries, c.tries) << c.name;
    // A pause between tries, none after the last.
    const std::size_t expected_pauses = c.pause_allows ? static_cast<std::size_t>(c.tries - 1) : 1;
    EXPECT_EQ(pauses, std::vector<milliseconds>(expected_pauses, kHandOverLookupInterval)) << c.name;
  }
}

}  // namespace
}  // namespace ombrin
