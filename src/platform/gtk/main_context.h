#pragma once
// Carrying work to the GLib main context that owns the desktop objects.

#include <glib.h>

#include <functional>

namespace ombrin::gtk {

// Runs the task on the context: at once when the calling thread owns it (the main thread inside the
// running loop), otherwise queued for the thread that runs the context. An exception from the task is
// dropped, since it cannot cross GLib's C frames; what the user merely sees may fail, the loop goes on.
void post(GMainContext* context, std::function<void()> task);

}  // namespace ombrin::gtk
