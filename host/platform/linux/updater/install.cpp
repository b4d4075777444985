#include "updater/install.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include <gio/gio.h>

#include "linux/shell/system_links.hpp"
#include "updater/running_copy.hpp"

extern char** environ;

namespace qor::updater::platform {
namespace {

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

Status write_file(const std::string& path, const std::string& bytes, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return fail(errno_text(path));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string why = errno_text(path);
      ::close(fd);
      ::unlink(path.c_str());
      return fail(why);
    }
    done += static_cast<std::size_t>(n);
  }
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  if (!synced) {
    ::unlink(path.c_str());
    return fail(errno_text(path));
  }
  return {};
}

std::vector<std::string> own_environment() {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

std::string appdir() {
  const char* v = std::getenv("APPDIR");
  return v != nullptr ? v : "";
}

// An AppImage copy: the new file is written beside the running one and
// renamed over it, so the old one stays until the new one is whole.
Result<Installed> replace_appimage(const std::string& running, const ReadyUpdate& update,
                                   const std::function<void()>& before_start) {
  if (!is_appimage(update.bytes)) return fail("the downloaded file is not an AppImage");
  const std::string fresh = running + ".update-" + std::to_string(::getpid());
  if (Status written = write_file(fresh, update.bytes, 0755); !written) return fail(written.error());
  if (::rename(fresh.c_str(), running.c_str()) != 0) {
    const std::string why = errno_text(running);
    ::unlink(fresh.c_str());
    return fail(why);
  }
  if (before_start) before_start();
  // The new copy starts with its own runtime, never this one's libraries.
  const auto env = environment_for_new_copy(own_environment(), appdir());
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(running.c_str()), nullptr};
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, running.c_str(), nullptr, &attr, argv, envp.data());
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(running + ": " + std::strerror(rc));
  return Installed::new_copy_started;
}

// A package install: the system's software installer opens the package.
Result<Installed> open_package(const ReadyUpdate& update) {
  if (!is_debian_package(update.bytes)) return fail("the downloaded file is not a Debian package");
  std::string dir_template = (std::filesystem::temp_directory_path() / "qor-update-XXXXXX").string();
  if (::mkdtemp(dir_template.data()) == nullptr) return fail(errno_text("a folder for the update"));
  const std::string package = dir_template + "/qor-desktop_" + update.manifest.version + "_amd64.deb";
  if (Status written = write_file(package, update.bytes, 0600); !written) return fail(written.error());
  GError* error = nullptr;
  std::unique_ptr<gchar, decltype(&g_free)> uri(g_filename_to_uri(package.c_str(), nullptr, &error), &g_free);
  // An AppImage this copy was started from (another program's, say) lends
  // the installer none of its variables.
  std::unique_ptr<GAppLaunchContext, decltype(&g_object_unref)> context(g_app_launch_context_new(), &g_object_unref);
  const auto clean = environment_for_new_copy(own_environment(), appdir());
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    g_app_launch_context_unsetenv(context.get(), entry.substr(0, entry.find('=')).c_str());
  }
  for (const auto& entry : clean) {
    const auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    g_app_launch_context_setenv(context.get(), entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str());
  }
  if (uri && g_app_info_launch_default_for_uri(uri.get(), context.get(), &error)) return Installed::handed_to_installer;
  std::string why = error != nullptr ? error->message : "no application is associated with the installer";
  if (error != nullptr) g_error_free(error);
  return fail(why);
}

}  // namespace

Result<Installed> install(const ReadyUpdate& update, const std::function<void()>& before_start) {
  if (const auto appimage = running_appimage()) {
    // The new copy goes where the running one really lies, and only where
    // no one else could swap it for their own before it starts.
    const auto running = qor::platform::program_only_we_can_change(*appimage);
    if (!running) return fail(running.error());
    return replace_appimage(running->string(), update, before_start);
  }
  return open_package(update);
}

}  // namespace qor::updater::platform
