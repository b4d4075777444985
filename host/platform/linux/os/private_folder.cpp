#include "linux/os/private_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace qor::platform {
namespace {

constexpr mode_t kFolder = 0700, kFile = 0600;

std::string failure(const std::string& what, const std::filesystem::path& where) {
  return what + " " + where.string() + ": " + std::strerror(errno);
}

// Walks the open folder `fd` (which it closes), changing what lies beneath.
Status privatise_entries(int fd, const std::filesystem::path& where) {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const auto why = failure("could not read", where);
    ::close(fd);
    return fail(why);
  }
  Status result;
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    if (S_ISDIR(st.st_mode)) {
      // O_NOFOLLOW: a folder swapped for a link meanwhile is not entered.
      const int sub = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        if (result) result = fail(failure("could not open", where / name));
        continue;
      }
      if (::fchmod(sub, kFolder) != 0 && result) result = fail(failure("could not protect", where / name));
      if (auto s = privatise_entries(sub, where / name); !s && result) result = s;
    } else if (S_ISREG(st.st_mode)) {
      const int file = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (file < 0 || ::fchmod(file, kFile) != 0) {
        if (result) result = fail(failure("could not protect", where / name));
      }
      if (file >= 0) ::close(file);
    }
    // Links, sockets and the like keep their modes: a link's own mode means
    // nothing, and what it points at may lie outside the folder.
  }
  ::closedir(dir);
  return result;
}

}  // namespace

Status make_private(const std::filesystem::path& dir) {
  std::error_code ec;
  // New folders, the parents included, are created private.
  std::filesystem::path built;
  for (const auto& part : dir) {
    built /= part;
    if (::mkdir(built.c_str(), kFolder) == 0) ::chmod(built.c_str(), kFolder);
  }
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(failure("could not open", dir));
  if (::fchmod(fd, kFolder) != 0) {
    const auto why = failure("could not protect", dir);
    ::close(fd);
    return fail(why);
  }
  return privatise_entries(fd, dir);
}

}  // namespace qor::platform
