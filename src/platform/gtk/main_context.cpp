#include "platform/gtk/main_context.h"

namespace ombrin::gtk {
namespace {

gboolean run_task(gpointer data) {
  try {
    (*static_cast<std::function<void()>*>(data))();
  } catch (...) {
    // Dropped: see post().
  }
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void post(GMainContext* context, std::function<void()> task) {
  if (g_main_context_is_owner(context)) {
    run_task(&task);
    return;
  }
  // Not g_main_context_invoke(): from a thread that can take the context (when the loop is not
  // running) it would run the task right there, off the main thread.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_task, new std::function<void()>(std::move(task)), delete_task);
  g_source_attach(source, context);
  g_source_unref(source);
}

}  // namespace ombrin::gtk
