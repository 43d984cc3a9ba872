#pragma once

#include <memory>

#include <glib-object.h>
#include <glib.h>

namespace webshell::gtk {

// Owns one reference to a GObject.
struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes a new reference to `object`.
template <class T>
GObjectPtr<T> ref(T* object) {
  return GObjectPtr<T>(static_cast<T*>(g_object_ref(object)));
}

// A shared reference, for objects that callbacks of several owners keep alive.
template <class T>
std::shared_ptr<T> share(T* object) {
  return std::shared_ptr<T>(static_cast<T*>(g_object_ref(object)), GObjectUnref{});
}

// Owns a pending GLib source (a timeout): it is removed with its owner unless it has run.
class Source {
 public:
  Source() = default;
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  ~Source() { clear(); }
  // Takes `id`, removing the source held before.
  void reset(guint id) {
    clear();
    id_ = id;
  }
  // The source has run and removed itself.
  void ran() { id_ = 0; }

 private:
  void clear() {
    if (id_ != 0) g_source_remove(id_);
    id_ = 0;
  }
  guint id_ = 0;
};

}  // namespace webshell::gtk
