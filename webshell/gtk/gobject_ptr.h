#pragma once

#include <memory>

#include <glib-object.h>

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

}  // namespace webshell::gtk
