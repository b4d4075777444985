/*
 * Creates a folder path with mode 0700 on each folder it makes, then sets 0700 on the target
 * itself through an open descriptor.
 */
#include "linux/os/private_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace qor::platform {
namespace {

constexpr mode_t kFolder = 0700;

std::string failure(const std::string& what, const std::filesystem::path& where) {
  return what + " " + where.string() + ": " + std::strerror(errno);
}

}  // namespace

Status make_private(const std::filesystem::path& dir) {
  // New folders, the parents included, are created private.
  std::filesystem::path built;
  for (const auto& part : dir) {
    built /= part;
    // mkdir's mode is masked by the umask, so chmod restores 0700; folders that already exist fail
    // mkdir and keep their modes.
    if (::mkdir(built.c_str(), kFolder) == 0) ::chmod(built.c_str(), kFolder);
  }
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(failure("could not open", dir));
  Status result;
  if (::fchmod(fd, kFolder) != 0) result = fail(failure("could not protect", dir));
  ::close(fd);
  return result;
}

}  // namespace qor::platform
