#pragma once
// Carrying work to the GLib main context that owns the desktop objects.

#include <glib.h>

#include <chrono>
#include <functional>

#include "platform/platform.h"

namespace ombrin::gtk {

// Runs the task on the context: at once when the calling thread owns it (the main thread inside the
// running loop), otherwise queued for the thread that runs the context. An exception from the task cannot
// cross GLib's C frames: it ends the task with one line on standard error, and the loop goes on.
void post(GMainContext* context, Task task);
// Runs the task on the context once `delay` has passed, guarded as above.
void post_after(GMainContext* context, std::chrono::milliseconds delay, Task task);

// Runs a C callback's work: an exception cannot cross GLib's C frames, so one that escapes the task ends it
// with one line on standard error, and the caller goes on.
void guarded(const std::function<void()>& task) noexcept;

}  // namespace ombrin::gtk
