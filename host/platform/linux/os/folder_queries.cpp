/*
 * Thin wrappers over the environment and POSIX file calls used by the folder logic, with errno
 * failures turned into error results.
 */
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "os/platform_folders.hpp"

namespace qor::os::platform {

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool is_existing_folder(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a folder counts as an existing folder.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<std::string> canonical_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return fail(std::strerror(errno));
  return std::string(resolved.get());
}

Result<bool> is_plain_folder(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a symbolic link to a folder is not plain and yields false.
  if (::lstat(path.c_str(), &st) != 0) return fail(std::strerror(errno));
  return S_ISDIR(st.st_mode);
}

}  // namespace qor::os::platform
