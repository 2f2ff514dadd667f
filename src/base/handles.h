#pragma once
// Owning handles for the C libraries' objects: one alias per kind, each freeing with the library's own
// function. Each library's aliases live beside the code that uses it.

#include <memory>

namespace ombrin {

template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* handle) const noexcept {
    if (handle) Free(handle);
  }
};

template <class T, auto Free>
using Owned = std::unique_ptr<T, FreeWith<Free>>;

}  // namespace ombrin
