#include "capture/app/startup.h"

#include <gtk/gtk.h>

#include <cstdio>

int main() {
  // Without a display GTK would fail deep inside its start; say so plainly instead.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("zemly-capture: cannot open a display: set DISPLAY (X11) or WAYLAND_DISPLAY\n", stderr);
    return 1;
  }
  app::startup::run();
}
