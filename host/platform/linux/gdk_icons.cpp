/*
 * Decodes stored PNG icons into GDK images, and hands the application icon at three sizes to GTK
 * as the default icon for every window.
 */
#include "linux/gdk_icons.hpp"

#include <gtk/gtk.h>

namespace qor::platform {

GdkPixbuf* pixbuf_of(icons::Png png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return nullptr;
  gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr);
  gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  // The pixbuf belongs to the loader, so this extra reference is what keeps it alive after the
  // unref below.
  if (pixbuf != nullptr) g_object_ref(pixbuf);
  g_object_unref(loader);
  return pixbuf;
}

void set_default_window_icon() {
  GList* list = nullptr;
  for (int size : {32, 128, 256}) {
    if (GdkPixbuf* p = pixbuf_of(icons::app(size))) list = g_list_append(list, p);
  }
  gtk_window_set_default_icon_list(list);
  g_list_free_full(list, g_object_unref);
}

}  // namespace qor::platform
