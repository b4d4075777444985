#include "entry.hpp"

#include <pthread.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>

#include "base/app_id.hpp"
#include "config/assets.hpp"
#include "config/config.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "lib/start_up.hpp"
#include "linux/allocator.hpp"
#include "linux/glib_log.hpp"
#include "linux/shell/gtk_shell.hpp"
#include "gtk_host_ui.hpp"
#include "linux/shell/autostart_entry.hpp"
#include "linux/shell/single_instance.hpp"
#include "linux/shell/system_links.hpp"
#include "updater/install.hpp"
#include "updater/running_copy.hpp"
#include "updater/update_task.hpp"

namespace qor {
namespace {

// The switch's value without white space around it; "" when unset.
std::string trimmed_env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? "" : std::string(utf8::trim_white_space(v));
}

// The compiled-in configuration and the stored pages' index are built once,
// on a thread with a generous stack of its own.
bool build_context() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void*) -> void* {
        (void)config::get();
        (void)assets::stored_count();
        return nullptr;
      },
      nullptr);
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  pthread_join(thread, nullptr);
  return true;
}

std::filesystem::path own_program() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

}  // namespace

int run(int argc, char** argv, const EntryOptions& entry) {
  platform::keep_large_blocks_out_of_the_heap();
  log::set_max_level(log::level_from_env(std::getenv("QOR_LOG")));
  platform::route_glib_logs();
  const bool register_links = trimmed_env("QOR_REGISTER_DEEPLINK") == "1";
  const std::vector<std::string> args(argv, argv + argc);

  // A second launch hands its arguments over before anything else starts.
  shell::HostUi* ui_slot = nullptr;
  platform::SingleInstance single(std::string(app_identifier), [&ui_slot](std::vector<std::string> forwarded) {
    if (ui_slot != nullptr) ui_slot->second_launch(forwarded);
  });
  switch (single.claim(args)) {
    case platform::SingleInstance::Role::handed_over:
      return 0;
    case platform::SingleInstance::Role::failed:
      log::error("could not reach the running qor");
      return 1;
    case platform::SingleInstance::Role::running_host:
      break;
  }

  // Only the running host makes pages: it asks beside GTK's start whether
  // they can run confined.
  platform::start_web_sandbox_probe();
  if (!build_context()) {
    log::error("unable to create thread with 8MiB stack");
    return 1;
  }
  if (!platform::GtkShell::init()) {
    log::error("error while building qor: no display");
    return 1;
  }

  platform::GtkShell* gtk = nullptr;
  std::optional<asio::signal_set> signals;
  StartUp start;
  start.args = args;
  start.register_links = register_links;
  start.options = entry;
  start.make_ui = [&gtk](sidecar::Vovi& vovi, asio::any_io_executor runtime, shell::HostUiOptions options) {
    platform::HostUiOptions linux_options;
    static_cast<shell::HostUiOptions&>(linux_options) = std::move(options);
    auto ui = std::make_unique<platform::HostUi>(vovi, std::move(runtime), std::move(linux_options));
    gtk = &ui->gtk();
    return std::unique_ptr<shell::HostUi>(std::move(ui));
  };
  start.register_link_scheme = [] {
    // Under an AppImage, the AppImage file: the program itself lies in a
    // mount that is gone when qor ends.
    const auto program = platform::link_handler_program(updater::running_appimage(), own_program());
    return program ? platform::register_link_scheme(*program, app_identifier, platform::user_applications_dir())
                   : Status(fail(program.error()));
  };
  start.sign_in_entry = []() -> std::unique_ptr<os::SignInEntry> {
    // The AppImage file under an AppImage, the installed command for the
    // package, else this program: what the user would start themselves.
    const auto appimage = updater::running_appimage();
    const auto program = platform::link_handler_program(appimage, own_program());
    if (!program) {
      log::warn("start at sign-in is not available: " + program.error());
      return nullptr;
    }
    return std::make_unique<platform::AutostartEntry>(platform::user_autostart_dir(), app_identifier,
                                                      appimage ? *program : platform::installed_command(*program));
  };
  // The new copy must become the running host, not hand itself over to this
  // one, so the claim is given up right before it starts.
  start.install = [&single, &args](const updater::ReadyUpdate& update) {
    bool stepped_aside = false;
    Result<updater::Installed> installed = updater::platform::install(update, [&] {
      single.release();
      stepped_aside = true;
    });
    if (!installed && stepped_aside &&
        single.claim({args.empty() ? std::string() : args.front()}) != platform::SingleInstance::Role::running_host) {
      log::warn("could not take qor's single-instance claim back; a second launch starts another qor");
    }
    return installed;
  };
  start.run_loop = [&gtk] { gtk->run(); };
  start.quit_loop = [&gtk] { gtk->quit(); };
  start.running = [&ui_slot, &signals](shell::HostUi& ui, asio::io_context& io, std::function<void()> quit) {
    ui_slot = &ui;
    // An interrupt is the user's quit too.
    signals.emplace(io, SIGINT, SIGTERM);
    signals->async_wait([quit = std::move(quit)](const asio::error_code& ec, int) {
      if (!ec) quit();
    });
  };
  start.stopped = [&ui_slot] { ui_slot = nullptr; };
  return run_host(std::move(start));
}

}  // namespace qor
