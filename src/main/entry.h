#pragma once
// The run of the whole program on a desktop backend: settings read once, the application on its threads,
// and an end that leaves none of them running.

#include "platform/gtk/gtk_platform.h"

namespace ombrin {

// Answers the process's exit status, or does not return when the run ends in a restart.
[[nodiscard]] int run_ombrin(gtk::GtkPlatform& platform, int argc, char** argv);

}  // namespace ombrin
