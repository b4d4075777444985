/*
 * Decides whether this process runs from inside an AppImage, recognises installer bytes by their
 * headers, and builds the environment for the copy that replaces it. Paths are compared part by
 * part through lies_within. The running-copy check compares resolved paths, so a symlinked folder
 * inside the mount still counts.
 */
#include "updater/running_copy.hpp"

#include <cstdlib>
#include <cstring>
#include <system_error>

#include "shell/child_process.hpp"

namespace qor::updater {
namespace {

// Whether `inner` is `outer` or lies beneath it, compared by whole parts.
bool lies_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  // Walks both paths element by element, so "/opt/ab" is not within "/opt/a". An outer "/opt/a/"
  // still matches, because its empty last element is skipped.
  auto i = inner.begin();
  for (const auto& part : outer) {
    if (part.empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != part) return false;
    ++i;
  }
  return true;
}

// weakly_canonical follows symlinks for the part of the path that exists; if it fails, the path is
// only normalised lexically and never dropped.
std::filesystem::path resolved(const std::filesystem::path& p) {
  std::error_code ec;
  auto out = std::filesystem::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : out;
}

}  // namespace

std::optional<std::filesystem::path> running_appimage(const EnvLookup& env,
                                                      const std::filesystem::path& executable_dir) {
  const auto appimage = env("APPIMAGE");
  const auto appdir = env("APPDIR");
  if (!appimage || appimage->empty() || !appdir || appdir->empty()) return std::nullopt;
  const std::filesystem::path image(*appimage), mount(*appdir);
  // Both variables must be absolute paths and the executable folder must be known; otherwise no
  // AppImage is reported.
  if (!image.is_absolute() || !mount.is_absolute() || executable_dir.empty()) return std::nullopt;
  if (!lies_within(resolved(executable_dir), resolved(mount))) return std::nullopt;
  return image;
}

std::optional<std::filesystem::path> running_appimage() {
  return running_appimage(
      [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
      },
      shell::executable_dir());
}

bool is_appimage(std::string_view b) {
  // The size check comes first so that indexing bytes 8 to 10 stays in range; anything of 64 bytes
  // or less is refused.
  return b.size() > 64 && b.substr(0, 4) == "\x7f" "ELF" && b[8] == 'A' && b[9] == 'I' && b[10] == '\x02';
}

bool is_debian_package(std::string_view b) {
  // The archive's magic, then the first member's 16-byte name.
  return b.size() > 72 && b.substr(0, 8) == "!<arch>\n" && b.substr(8, 16).starts_with("debian-binary");
}

std::vector<std::string> environment_for_new_copy(const std::vector<std::string>& environment,
                                                  const std::string& appdir) {
  static constexpr const char* kDropped[] = {"APPDIR", "APPIMAGE", "ARGV0", "OWD"};
  static constexpr const char* kSearchPaths[] = {"LD_LIBRARY_PATH", "PATH", "XDG_DATA_DIRS"};
  std::vector<std::string> out;
  for (const auto& entry : environment) {
    const auto eq = entry.find('=');
    const std::string name = entry.substr(0, eq);
    bool dropped = false;
    for (const char* d : kDropped) dropped = dropped || name == d;
    if (dropped) continue;
    bool search = false;
    for (const char* s : kSearchPaths) search = search || name == s;
    // Entries without '=', names outside the search paths, and every entry when appdir is empty
    // all pass through unchanged.
    if (!search || appdir.empty() || eq == std::string::npos) {
      out.push_back(entry);
      continue;
    }
    // Keeps, in order, each nonempty folder that does not lie within appdir. With appdir
    // "/tmp/.mount_x", PATH=/tmp/.mount_x/usr/bin::/usr/bin becomes PATH=/usr/bin. Folders are
    // compared lexically, so a symlink into the mount is kept.
    std::string kept;
    std::string_view rest = std::string_view(entry).substr(eq + 1);
    while (true) {
      const auto colon = rest.find(':');
      const std::string_view folder = rest.substr(0, colon);
      if (!folder.empty() && !lies_within(std::filesystem::path(folder).lexically_normal(),
                                          std::filesystem::path(appdir).lexically_normal())) {
        if (!kept.empty()) kept += ':';
        kept += folder;
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    // A variable whose folders all lay inside the mount is left out entirely rather than set
    // empty.
    if (!kept.empty()) out.push_back(name + "=" + kept);
  }
  return out;
}

}  // namespace qor::updater
