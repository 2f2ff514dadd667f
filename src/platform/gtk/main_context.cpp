#include "platform/gtk/main_context.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>

namespace ombrin::gtk {
namespace {

void report_dropped(const char* what) {
  std::fprintf(stderr, "Ombrin: a desktop event could not be handled: %s\n", what);
  std::fflush(stderr);
}

gboolean run_task(gpointer data) {
  guarded([data] { (*static_cast<Task*>(data))(); });
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<Task*>(data); }

}  // namespace

void guarded(const std::function<void()>& task) noexcept {
  try {
    task();
  } catch (const std::exception& error) {
    report_dropped(error.what());
  } catch (...) {
    report_dropped("unknown error");
  }
}

void post(GMainContext* context, Task task) {
  if (g_main_context_is_owner(context)) {
    run_task(&task);
    return;
  }
  // Not g_main_context_invoke(): from a thread that can take the context (when the loop is not
  // running) it would run the task right there, off the main thread.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_task, new Task(std::move(task)), delete_task);
  g_source_attach(source, context);
  g_source_unref(source);
}

void post_after(GMainContext* context, std::chrono::milliseconds delay, Task task) {
  GSource* source = g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(0, delay.count())));
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_task, new Task(std::move(task)), delete_task);
  g_source_attach(source, context);
  g_source_unref(source);
}

}  // namespace ombrin::gtk
