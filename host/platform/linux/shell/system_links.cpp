#include "linux/shell/system_links.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <vector>
#include <system_error>

namespace qor::platform {

Status open_with_system(const std::string& url) {
  GError* error = nullptr;
  // On failure GIO sets `error`, so its message is copied before the error is freed.
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string why = error->message;
    g_error_free(error);
    return fail(why);
  }
  return {};
}

std::string desktop_exec_line(const std::filesystem::path& program, std::string_view args) {
  // Quoted as the desktop entry format wants: inside double quotes, escape
  // ", `, $ and \ with a backslash; then every backslash is doubled again
  // because the value itself is an escaped string.
  std::string quoted = "\"";
  for (char c : program.string()) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  // The second pass doubles every backslash and turns % into %%, so a percent in the path is not
  // read as a field code. For example, /a"b becomes "/a\"b" and then "/a\\"b". The arguments are
  // appended untouched.
  for (char c : quoted) {
    if (c == '\\') out += '\\';
    if (c == '%') {
      out += "%%";
      continue;
    }
    out += c;
  }
  return out + " " + std::string(args);
}

namespace {

// The temporary folders, whatever their modes.
bool is_temporary(const std::filesystem::path& folder) {
  // The listed folders are normalised before comparing, while `folder` is already canonical. If
  // g_get_tmp_dir returns /tmp, the same folder is simply checked twice.
  std::vector<std::filesystem::path> temporary{"/tmp", "/var/tmp", "/dev/shm", g_get_tmp_dir()};
  for (const auto& t : temporary) {
    if (!t.empty() && t.lexically_normal() == folder) return true;
  }
  return false;
}

}  // namespace

Result<std::filesystem::path> program_only_we_can_change(const std::filesystem::path& given) {
  if (given.empty() || !given.is_absolute()) return fail("no path of qor's own to check");
  // The folders the file really lies in: a link elsewhere is followed first.
  std::error_code ec;
  // Links are resolved in the part of the path that exists; a missing tail is kept as given.
  const std::filesystem::path program = std::filesystem::weakly_canonical(given, ec);
  if (ec) return fail(given.string() + ": " + ec.message());
  // Walks from the program's folder up to the root. The break at the root is needed because the
  // parent of "/" is "/" again, so `folder` never becomes empty.
  for (auto folder = program.parent_path(); !folder.empty(); folder = folder.parent_path()) {
    struct stat st {};
    // A folder that does not exist yet holds nothing; the ones above it decide.
    const bool exists = ::stat(folder.c_str(), &st) == 0;
    // For example, a folder with mode 0775 gives its group write access, so the check fails.
    const bool others_write = exists && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    const bool others_own = exists && st.st_uid != 0 && st.st_uid != ::geteuid();
    if (others_write || others_own || is_temporary(folder)) {
      return fail(program.string() + " lies in " + folder.string() +
                  ", a temporary folder or one that others can write to or own, where another user could put "
                  "their own program once qor has ended; start qor from a folder only you can change");
    }
    if (folder == folder.root_path()) break;
  }
  return program;
}

Result<std::filesystem::path> link_handler_program(const std::optional<std::filesystem::path>& appimage,
                                                   const std::filesystem::path& own_program) {
  // The chosen path is normalised before the check.
  return program_only_we_can_change((appimage ? *appimage : own_program).lexically_normal());
}

std::filesystem::path user_applications_dir() { return std::filesystem::path(g_get_user_data_dir()) / "applications"; }

Status register_link_scheme(const std::filesystem::path& program, std::string_view app_id,
                            const std::filesystem::path& applications_dir) {
  std::error_code ec;
  std::filesystem::create_directories(applications_dir, ec);
  if (ec) return fail(ec.message());
  const auto name = std::string(app_id) + ".desktop";
  const auto file = applications_dir / name;
  {
    std::ofstream out(file, std::ios::trunc);
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=qor\n"
        << "Comment=URL:" << app_id << " protocol\n"
        << "Exec=" << desktop_exec_line(program) << "\n"
        << "Terminal=false\n"
        << "NoDisplay=true\n"
        << "MimeType=x-scheme-handler/qor;\n";
    if (!out) return fail("could not write " + file.string());
  }
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
  if (info == nullptr) return fail("could not read back " + file.string());
  GError* error = nullptr;
  const bool ok = g_app_info_set_as_default_for_type(G_APP_INFO(info), "x-scheme-handler/qor", &error);
  g_object_unref(info);
  if (!ok) {
    std::string why = error->message;
    g_error_free(error);
    return fail(why);
  }
  return {};
}

}  // namespace qor::platform
