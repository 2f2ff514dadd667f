// Process entry: the application as it ships, on the GTK desktop.

#include "main/entry.h"
#include "platform/gtk/gtk_platform.h"

int main(int argc, char** argv) {
  ombrin::gtk::GtkPlatform platform;
  return ombrin::run_ombrin(platform, argc, argv);
}
