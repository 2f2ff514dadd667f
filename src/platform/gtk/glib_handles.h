#pragma once
// Owning handles for GLib, GObject and cairo: a counted GObject reference that says whether it adopts a
// reference or takes one of its own, the owned C values freed with their library's function, and the
// GError out-parameter.

#include <cairo.h>
#include <gio/gio.h>

#include <cstddef>
#include <utility>

#include "base/handles.h"

namespace ombrin {

// One counted reference to a GObject. `adopt` takes over a reference the caller owns (what a `_new`
// function returns); `ref` takes a reference of its own to an object someone else holds.
template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  GObjectPtr(std::nullptr_t) {}  // NOLINT(google-explicit-constructor): as a null pointer converts
  [[nodiscard]] static GObjectPtr adopt(T* owned) { return GObjectPtr(owned); }
  [[nodiscard]] static GObjectPtr ref(T* shared) {
    return GObjectPtr(shared ? static_cast<T*>(g_object_ref(shared)) : nullptr);
  }

  GObjectPtr(const GObjectPtr& other) : GObjectPtr(ref(other.object_)) {}
  GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~GObjectPtr() { reset(); }

  [[nodiscard]] T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  void reset() {
    if (object_) g_object_unref(std::exchange(object_, nullptr));
  }

 private:
  explicit GObjectPtr(T* object) : object_(object) {}
  T* object_ = nullptr;
};

using GCharPtr = Owned<gchar, g_free>;
using GVariantPtr = Owned<GVariant, g_variant_unref>;
using GMainContextPtr = Owned<GMainContext, g_main_context_unref>;
using GBytesPtr = Owned<GBytes, g_bytes_unref>;
using GDBusNodeInfoPtr = Owned<GDBusNodeInfo, g_dbus_node_info_unref>;
using CairoSurfacePtr = Owned<cairo_surface_t, cairo_surface_destroy>;
using CairoPtr = Owned<cairo_t, cairo_destroy>;

// The GError a call may set through its last parameter: pass `error.out()`, then ask.
class GErrorOut {
 public:
  GErrorOut() = default;
  GErrorOut(const GErrorOut&) = delete;
  GErrorOut& operator=(const GErrorOut&) = delete;
  ~GErrorOut() {
    if (error_) g_error_free(error_);
  }
  // Frees an error left by an earlier call, so one GErrorOut serves several calls in a row.
  [[nodiscard]] GError** out() {
    if (error_) g_error_free(std::exchange(error_, nullptr));
    return &error_;
  }
  explicit operator bool() const { return error_ != nullptr; }
  [[nodiscard]] const GError* get() const { return error_; }
  [[nodiscard]] const char* message() const { return error_ ? error_->message : ""; }
  [[nodiscard]] bool matches(GQuark domain, int code) const { return g_error_matches(error_, domain, code); }

 private:
  GError* error_ = nullptr;
};

}  // namespace ombrin
