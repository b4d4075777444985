/*
 * Answers the Linux folder questions. Home comes from HOME or the password database, and
 * application data from XDG_DATA_HOME or a folder under home. Documents, desktop and downloads
 * come from the XDG user-dirs file, which is read again on each call.
 */
#include "os/platform_folders.hpp"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include "linux/os/xdg_user_dirs.hpp"

namespace qor::os::platform {

std::string_view name() { return "linux"; }

std::string home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it sets no limit, and 4096 bytes is then the first guess.
  std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 4096);
  for (;;) {
    passwd pw{};
    passwd* found = nullptr;
    const int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found);
    // ERANGE means the buffer was too small, so it doubles from 4096 up to 1048576 bytes; past
    // that the loop stops and an empty string is returned.
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc == 0 && found && found->pw_dir) return found->pw_dir;
    break;
  }
  return {};
}

std::optional<std::string> roaming_app_data_folder() {
  // Only an absolute XDG_DATA_HOME is used; a relative or empty value falls back to the home
  // folder.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/') return std::string(xdg);
  const std::string home = home_folder();
  if (home.empty()) return std::nullopt;
  return home + "/.local/share";
}

UserFolders user_folders(const std::string& home) {
  // Read afresh on every request: the user may have moved a folder since.
  std::string text;
  if (std::ifstream in(xdg::user_dirs_file(home), std::ios::binary); in) {
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  UserFolders f{
      .documents = xdg::find_user_dir(text, "DOCUMENTS", home),
      .desktop = xdg::find_user_dir(text, "DESKTOP", home),
      .downloads = xdg::find_user_dir(text, "DOWNLOAD", home),
  };
  // The desktop's own default when the file does not name it.
  if (!f.desktop && !home.empty()) f.desktop = home + "/Desktop";
  return f;
}

}  // namespace qor::os::platform
