/*
 * Checks SeenKeys, built from the last board's keys, against a std::set of the same keys: for
 * every key of the next board, contains must agree with the set. The next board comes from the
 * last through one of several parameterised edits, and each edit runs 200 rounds from a fixed
 * seed, so any failure reproduces.
 */
#include "watch/seen_keys.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <string>

namespace ombrin {
namespace {

using Keys = std::vector<std::uint64_t>;

// PrintTo below makes gtest print the case name instead of the bytes of the std::function.
struct EditCase {
  std::string name;
  // Makes the next board's keys from the last board's.
  std::function<Keys(Keys, std::mt19937_64&)> edit;
};

void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

// Values fall in 1..2*count, so a board of 299 keys draws from 1..598 and never holds zero; with
// count 0 the loop never runs, so the modulo by zero is never reached.
Keys board_keys(std::size_t count, std::mt19937_64& random) {
  Keys keys(count);
  // Few distinct values, so that the same key comes back at other places too.
  for (auto& key : keys) key = random() % (count * 2) + 1;
  return keys;
}

// Gives an index below size, or 0 for an empty range; the insert edit passes keys.size() + 1 so
// the end is also a possible position.
std::size_t at(std::size_t size, std::mt19937_64& random) { return size ? random() % size : 0; }

class SeenKeysTest : public ::testing::TestWithParam<EditCase> {};

// Whatever the new board did to the order, the answer is the one of a plain set of the last board's keys.
TEST_P(SeenKeysTest, AnswersAsASetOfTheLastBoard) {
  std::mt19937_64 random(7);
  for (int round = 0; round < 200; ++round) {
    // at(300) yields boards of 0 to 299 keys, so empty boards are covered too.
    const Keys last = board_keys(at(300, random), random);
    const Keys next = GetParam().edit(last, random);
    const std::set<std::uint64_t> reference(last.begin(), last.end());
    // Only the last board builds the SeenKeys; the next board's keys, including ones never in it,
    // are only queried.
    SeenKeys seen(last);
    for (std::size_t i = 0; i < next.size(); ++i)
      ASSERT_EQ(seen.contains(next[i]), reference.contains(next[i])) << "round " << round << ", key " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Edits, SeenKeysTest,
    ::testing::Values(EditCase{"same", [](Keys keys, std::mt19937_64&) { return keys; }},
                      EditCase{"inserted",
                               [](Keys keys, std::mt19937_64& random) {
                                 for (int i = 0; i < 5; ++i)
                                   keys.insert(keys.begin() + static_cast<long>(at(keys.size() + 1, random)),
                                               random() % 1000 + 1);
                                 return keys;
                               }},
                      EditCase{"removed, one and a long run",
                               [](Keys keys, std::mt19937_64& random) {
                                 if (keys.empty()) return keys;
                                 keys.erase(keys.begin() + static_cast<long>(at(keys.size(), random)));
                                 // After one single erase, a run of up to 100 keys is cut from a
                                 // random start, clamped to the end by std::min.
                                 const std::size_t from = at(keys.size(), random);
                                 keys.erase(
                                     keys.begin() + static_cast<long>(from),
                                     keys.begin() + static_cast<long>(std::min(keys.size(), from + 100)));
                                 return keys;
                               }},
                      EditCase{"moved and repeated",
                               [](Keys keys, std::mt19937_64& random) {
                                 if (keys.empty()) return keys;
                                 for (int i = 0; i < 5; ++i)
                                   std::swap(keys[at(keys.size(), random)], keys[at(keys.size(), random)]);
                                 // Appending the first key again ensures a duplicate at a new
                                 // position.
                                 keys.push_back(keys.front());
                                 return keys;
                               }},
                      EditCase{"shuffled",
                               [](Keys keys, std::mt19937_64& random) {
                                 std::shuffle(keys.begin(), keys.end(), random);
                                 return keys;
                               }},
                      EditCase{"all new", [](Keys keys, std::mt19937_64&) {
                                 // Adding 1'000'000 lifts every key past the largest board value,
                                 // so nothing on the next board was on the last.
                                 for (auto& key : keys) key += 1'000'000;
                                 return keys;
                               }}));

}  // namespace
}  // namespace ombrin
