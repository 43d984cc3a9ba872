#include "capture/app/startup.h"

#include <gtk/gtk.h>
#include <openssl/crypto.h>

#include <cstdio>

int main() {
  // Without a display GTK would fail deep inside its start; say so plainly instead.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("zemly-capture: cannot open a display: set DISPLAY (X11) or WAYLAND_DISPLAY\n", stderr);
    return 1;
  }
  // Live captions dial on threads of their own, which may still be inside OpenSSL while the process
  // ends; OpenSSL's clean-up at exit would free what they are using. The system frees it all anyway.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  app::startup::run();
}
