/*
 * Replaces the global operator new and delete forms below with ones built on malloc, aligned_alloc
 * and free, keeping a running total of the usable size of each live block. track adds a block's
 * size to the in-use count and raises the peak with a compare-exchange loop; untrack subtracts it
 * and frees the block. The throwing forms turn a null result into std::bad_alloc while the nothrow
 * forms pass null through. restart_peak sets the peak to the current use, so peak_bytes afterwards
 * is the highest use since that call.
 */
#include "alloc_counter.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace ombrin::bench {
namespace {

// Bytes in live blocks as malloc_usable_size reports them, which can be more than the sizes asked
// for.
std::atomic<std::size_t> in_use{0};
// Highest in_use seen since the last restart_peak.
std::atomic<std::size_t> peak{0};

void* track(void* block) {
  if (block == nullptr) return nullptr;
  // fetch_add returns the total before this block, so adding the size again gives the new total
  // without a second load.
  const std::size_t now = in_use.fetch_add(malloc_usable_size(block)) + malloc_usable_size(block);
  std::size_t seen = peak.load();
  // Retries only while the new total is still above the recorded peak; a failed exchange reloads
  // seen, so a higher peak stored by another thread ends the loop.
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
  return block;
}

void untrack(void* block) {
  if (block == nullptr) return;
  in_use.fetch_sub(malloc_usable_size(block));
  std::free(block);
}

// malloc(0) may return null, which the throwing new would turn into bad_alloc; asking for 1 byte
// avoids that.
void* allocate(std::size_t size) { return track(std::malloc(size == 0 ? 1 : size)); }

void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
  const auto align = static_cast<std::size_t>(alignment);
  // aligned_alloc takes a size that is a multiple of the alignment: 100 bytes at alignment 64
  // rounds to (163 / 64) * 64 = 128.
  return track(std::aligned_alloc(align, (size + align - 1) / align * align));
}

void* or_throw(void* block) {
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

std::size_t bytes_in_use() { return in_use.load(); }
void restart_peak() { peak.store(in_use.load()); }
std::size_t peak_bytes() { return peak.load(); }

}  // namespace ombrin::bench

using ombrin::bench::allocate;
using ombrin::bench::allocate_aligned;
using ombrin::bench::or_throw;
using ombrin::bench::untrack;

void* operator new(std::size_t size) { return or_throw(allocate(size)); }
void* operator new[](std::size_t size) { return or_throw(allocate(size)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t align) {
  return or_throw(allocate_aligned(size, align));
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return or_throw(allocate_aligned(size, align));
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return allocate_aligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return allocate_aligned(size, align);
}

void operator delete(void* block) noexcept { untrack(block); }
void operator delete[](void* block) noexcept { untrack(block); }
void operator delete(void* block, std::size_t) noexcept { untrack(block); }
void operator delete[](void* block, std::size_t) noexcept { untrack(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { untrack(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { untrack(block); }
void operator delete(void* block, std::align_val_t) noexcept { untrack(block); }
void operator delete[](void* block, std::align_val_t) noexcept { untrack(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { untrack(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { untrack(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { untrack(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { untrack(block); }
