#pragma once
// Tables keyed by 64-bit hashes of texts, under a seed of this process: a board of a million keys costs a
// few bytes per key and no string, and nobody outside can make two keys meet on purpose. Two different
// texts share a hash with a chance of about one in 2^64 per pair, which at worst hides one notice.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace ombrin {

// The full product of two 64-bit numbers (a GCC and Clang extension, on every target this builds for).
__extension__ using Wide = unsigned __int128;

[[nodiscard]] std::uint64_t key_hash(std::string_view text, std::uint64_t seed);
// A seed no one can guess.
[[nodiscard]] std::uint64_t random_seed();

// Open addressing with room for `expected` keys at most 70 % full; grows only when a count proved short.
template <class Value>
class HashTable {
 public:
  explicit HashTable(std::size_t expected = 0) : slots_(capacity_for(expected)) {}

  // The value of `key`, added (value-initialised) when new; `added` says which.
  Value& find_or_add(std::uint64_t key, bool& added) {
    if ((size_ + 1) * 10 > slots_.size() * 7) grow();
    Slot& slot = slots_[probe(key)];
    added = slot.key == 0;
    if (added) {
      slot.key = stored(key);
      ++size_;
    }
    return slot.value;
  }
  [[nodiscard]] const Value* find(std::uint64_t key) const {
    const Slot& slot = slots_[probe(key)];
    return slot.key == 0 ? nullptr : &slot.value;
  }
  [[nodiscard]] Value* find(std::uint64_t key) {
    Slot& slot = slots_[probe(key)];
    return slot.key == 0 ? nullptr : &slot.value;
  }
  // Starts loading the slot where a lookup of `key` begins, so that lookups made together wait for memory
  // together rather than one after another.
  void prefetch(std::uint64_t key) const {
    const Slot* slot = &slots_[home(stored(key))];
    __builtin_prefetch(slot);
    // GCC counts a prefetch as no effect at all, finds the functions around it pure, and drops their
    // calls; an empty volatile statement keeps them.
    asm volatile("" : : "r"(slot));
  }
  [[nodiscard]] std::size_t size() const { return size_; }

 private:
  struct Slot {
    std::uint64_t key = 0;  // 0 marks an empty slot; a key of 0 is stored as 1
    [[no_unique_address]] Value value{};
  };

  static std::size_t capacity_for(std::size_t expected) { return expected * 10 / 7 + 16; }
  static std::uint64_t stored(std::uint64_t key) { return key == 0 ? 1 : key; }

  // The slot that holds the key or the empty one where it would go.
  [[nodiscard]] std::size_t probe(std::uint64_t key) const {
    key = stored(key);
    std::size_t at = home(key);
    while (slots_[at].key != 0 && slots_[at].key != key)
      if (++at == slots_.size()) at = 0;
    return at;
  }

  // The high bits of key times the size spread the key over any size, not only powers of two.
  [[nodiscard]] std::size_t home(std::uint64_t key) const {
    return static_cast<std::size_t>((static_cast<Wide>(key) * slots_.size()) >> 64);
  }

  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& slot : old)
      if (slot.key != 0) slots_[probe(slot.key)] = slot;
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

struct Nothing {};

class KeySet {
 public:
  explicit KeySet(std::size_t expected = 0) : table_(expected) {}
  void insert(std::uint64_t key) {
    bool added = false;
    (void)table_.find_or_add(key, added);
  }
  [[nodiscard]] bool contains(std::uint64_t key) const { return table_.find(key) != nullptr; }
  void prefetch(std::uint64_t key) const { table_.prefetch(key); }
  [[nodiscard]] std::size_t size() const { return table_.size(); }

 private:
  HashTable<Nothing> table_;
};

}  // namespace ombrin
