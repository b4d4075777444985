#include "entry.hpp"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include "base/app_id.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "config/assets.hpp"
#include "config/config.hpp"
#include "deeplink/pairing.hpp"
#include "lib/commands.hpp"
#include "rpc_host/dispatcher.hpp"
#include "rpc_host/keyring_watch.hpp"
#include "shell/host_ui.hpp"
#include "sidecar/inbound.hpp"
#include "sidecar/launch.hpp"
#include "sidecar/supervisor.hpp"
#include "sidecar/vovi.hpp"
#include "updater/install.hpp"
#include "updater/update_task.hpp"
#include "windows/shell/single_instance.hpp"
#include "windows/shell/system_links.hpp"
#include "windows/shell/win_platform.hpp"
#include "windows/win_text.hpp"

namespace qor {
namespace {

std::string trimmed_env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? "" : std::string(utf8::trim_white_space(v));
}

// The process's arguments as UTF-8, the program path first.
std::vector<std::string> arguments() {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 0; wide != nullptr && i < count; ++i) args.push_back(win::narrow(wide[i]));
  if (wide != nullptr) ::LocalFree(wide);
  return args;
}

// The COM apartment of the UI thread, which the engine's objects live in.
class ComApartment {
 public:
  // S_FALSE (already initialised on this thread) is as good as S_OK.
  ComApartment() : ok_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~ComApartment() {
    if (ok_) ::CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

// Per-monitor DPI awareness (v2) where the system has it; the manifest
// asks for the same, this covers a program started without it.
void become_dpi_aware() {
  using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  if (HMODULE user32 = ::GetModuleHandleW(L"user32.dll")) {
    if (auto set = reinterpret_cast<SetContext>(
            reinterpret_cast<void*>(::GetProcAddress(user32, "SetProcessDpiAwarenessContext")))) {
      set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);  // false when the manifest already set it: safe to go on
    }
  }
}

// The compiled-in configuration and the stored pages' index are built once,
// on a thread with a generous stack of its own.
bool build_context() {
  HANDLE thread = ::CreateThread(
      nullptr, 8u << 20,
      [](void*) -> DWORD {
        (void)config::get();
        (void)assets::stored_count();
        return 0;
      },
      nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return false;
  ::WaitForSingleObject(thread, INFINITE);
  ::CloseHandle(thread);
  return true;
}

std::filesystem::path own_program() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace

int run_windows(const EntryOptions& entry) {
  log::set_max_level(log::level_from_env(std::getenv("QOR_LOG")));
  const bool register_links = trimmed_env("QOR_REGISTER_DEEPLINK") == "1";
  const std::vector<std::string> args = arguments();
  become_dpi_aware();
  ComApartment com;
  if (!com.ok()) log::warn("the COM apartment could not be entered; the windows may stay empty");

  // A second launch hands its arguments over before anything else starts.
  std::function<void(std::vector<std::string>)> second_launch;
  std::mutex second_launch_mutex;
  platform::SingleInstance single(std::string(app_identifier), [&](std::vector<std::string> forwarded) {
    std::lock_guard lock(second_launch_mutex);
    if (second_launch) second_launch(std::move(forwarded));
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

  if (!build_context()) {
    log::error("unable to create thread with 8MiB stack");
    return 1;
  }
  const auto& cfg = config::get();

  asio::io_context io{1};
  auto work = asio::make_work_guard(io);
  asio::thread_pool blocking(4);

  sidecar::Vovi vovi;
  updater::UpdateSlot updates;
  std::function<void()> quit_host;
  const auto facts = sidecar::current_launch_facts();
  shell::HostUiOptions options;
  options.commands = commands::host_commands();
  options.quit = [&quit_host] { quit_host(); };
  options.pending_update = [&updates] { return updates.pending_version(); };
  // The installer waits for this process to end before it replaces the
  // program, so the host's clean-up is its quit, right after the start.
  options.install_update = [&updates, &vovi, &quit_host] {
    updater::install_pending(
        updates, vovi, [](const updater::ReadyUpdate& update) { return updater::platform::install(update, {}); },
        [&quit_host] { quit_host(); });
  };
  options.app_data_dir = shell::webview_data_folder(facts.roaming_dir, facts.app_id);
  options.default_origin = cfg.default_service_origin;
  options.search_origin = cfg.search_origin;
  auto owned_platform = std::make_unique<platform::WinPlatform>();
  platform::WinPlatform& win = *owned_platform;
  shell::HostUi ui(std::move(owned_platform), vovi, io.get_executor(), std::move(options));
  {
    std::lock_guard lock(second_launch_mutex);
    second_launch = [&ui](std::vector<std::string> forwarded) {
      ui.post_to_ui([&ui, forwarded = std::move(forwarded)] { ui.second_launch(forwarded); });
    };
  }

  ui.refresh_tray("{}");
  ui.open_main_window("/");
  if (register_links) {
    if (auto s = platform::register_link_scheme(own_program(), app_identifier); !s) {
      log::warn("could not register qor:// links: " + s.error());
    }
  }

  auto dispatch = rpc_host::watching_the_keyring(rpc_host::dispatch, [&ui](bool reachable, const std::string& why) {
    if (!reachable) log::warn("the system keyring cannot be reached: " + why);
    ui.set_notice(shell::Notice::keyring, !reachable);
  });
  sidecar::Inbound inbound(vovi, ui, std::move(dispatch), blocking.get_executor());
  const auto host_dir = shell::executable_dir();
  sidecar::Supervisor supervisor(vovi, inbound,
                                 [host_dir] { return sidecar::launch_spec(host_dir, sidecar::current_launch_facts()); });
  supervisor.on_restart = [&ui](sidecar::Duration delay) {
    if (delay > sidecar::Duration::zero()) ui.set_notice(shell::Notice::vovi_down, true);
  };
  asio::co_spawn(io, supervisor.run(), asio::detached);
  ui.is_pairing_link = deeplink::is_pairing_link;
  ui.on_pairing_link = [&ui, &vovi, &io](const std::string&) {
    ui.show_sheet("");
    asio::co_spawn(io, deeplink::forward_pairing_link(vovi), asio::detached);
  };
  for (const auto& arg : args) {
    if (ui.is_pairing_link(arg)) {
      ui.on_pairing_link(arg);
      break;
    }
  }

  // The tray's Quit, an installer's request and the session's end may
  // come together: the host quits once.
  std::atomic<bool> quitting{false};
  quit_host = [&] {
    if (quitting.exchange(true)) return;
    log::info("quitting");
    supervisor.shut_down();
    vovi.stop();
    win.ui().quit(0);
  };
  // The session ending is the user's quit too: vovi stops cleanly first.
  win.ui().on_end_session = [&quit_host] { quit_host(); };
  win.ui().on_close_request = [&quit_host] { quit_host(); };

  asio::co_spawn(io,
                 updater::run_update_task(updater::UpdateDeps{
                     updates, [&cfg] {
                       const std::string env = trimmed_env("QOR_ORIGIN");
                       return env.empty() ? cfg.default_service_origin : env;
                     },
                     entry.update_pubkey.empty() ? cfg.update_pubkey : entry.update_pubkey, QOR_VERSION,
                     updater::running_installer(), entry.update_http, blocking.get_executor(),
                     [&ui, &vovi] {
                       ui.post_to_ui([&ui, &vovi] { ui.refresh_tray(vovi.last_state().value_or("{}")); });
                     }},
                 entry.update_timings),
                 asio::detached);

  std::thread runtime([&] { io.run(); });
  const int code = win.ui().run();
  {
    std::lock_guard lock(second_launch_mutex);
    second_launch = nullptr;
  }
  supervisor.shut_down();
  vovi.stop();
  io.stop();
  runtime.join();
  blocking.stop();
  blocking.join();
  return code;
}

}  // namespace qor
