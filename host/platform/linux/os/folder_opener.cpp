/*
 * Opens a folder in the desktop's default handler by turning its path into a file URI, and returns
 * GLib's error message when either step fails.
 */
#include <memory>

#include <gio/gio.h>

#include "os/platform_folders.hpp"

namespace qor::os::platform {

Status open_folder(const std::string& path) {
  GError* error = nullptr;
  std::unique_ptr<gchar, decltype(&g_free)> uri(g_filename_to_uri(path.c_str(), nullptr, &error), &g_free);
  if (uri && g_app_info_launch_default_for_uri(uri.get(), nullptr, &error)) return {};
  std::string why = error != nullptr ? error->message : "could not open the folder";
  if (error != nullptr) g_error_free(error);
  return fail(why);
}

}  // namespace qor::os::platform
