#pragma once
// Small GLib helpers: RAII handles, carrying work to a main context, UTF-8 repair.

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

namespace ombrin::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GVariantUnref {
  void operator()(GVariant* value) const {
    if (value) g_variant_unref(value);
  }
};
using VariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

struct MainContextUnref {
  void operator()(GMainContext* context) const {
    if (context) g_main_context_unref(context);
  }
};
using MainContextPtr = std::unique_ptr<GMainContext, MainContextUnref>;

// Runs the task on the context: at once when the calling thread owns it (the main thread
// inside the running loop), otherwise queued for the thread that runs the context. Exceptions from the task
// are swallowed, since they cannot cross GLib's C frames.
void run_on_context(GMainContext* context, std::function<void()> task);

// GVariant strings must be valid UTF-8; invalid sequences become U+FFFD.
[[nodiscard]] std::string valid_utf8(const std::string& text);

}  // namespace ombrin::gtk
