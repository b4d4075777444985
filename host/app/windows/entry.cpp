#include "entry.hpp"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>


#include "base/app_id.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "config/assets.hpp"
#include "config/config.hpp"
#include "lib/start_up.hpp"
#include "updater/install.hpp"
#include "windows/log_target.hpp"
#include "windows/process_setup.hpp"
#include "windows/shell/autostart_entry.hpp"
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

// Started without standard error (from the Start menu, at sign-in, by a
// link), the host keeps its log in a file the user can find.
void keep_log_where_no_stderr() {
  if (win::leads_somewhere(::GetStdHandle(STD_ERROR_HANDLE))) return;
  auto folder = win::log_folder();
  auto kept = folder ? win::keep_log_in_file(*folder) : Result<std::filesystem::path>(fail(folder.error()));
  // Nobody can read this where the file failed; it is said for a debugger.
  if (!kept) log::warn("the log is kept nowhere: " + kept.error());
}

}  // namespace

int run_windows(const EntryOptions& entry) {
  log::set_max_level(log::level_from_env(std::getenv("QOR_LOG")));
  keep_log_where_no_stderr();
  if (const Status s = win::restrict_library_search(); !s) log::warn(s.error());
  if (const Status s = win::set_app_user_model_id(app_identifier); !s) log::warn(s.error());
  const bool register_links = trimmed_env("QOR_REGISTER_DEEPLINK") == "1";
  const std::vector<std::string> args = arguments();
  become_dpi_aware();
  ComApartment com;
  if (!com.ok()) log::warn("the COM apartment could not be entered; the windows may stay empty");

  // A second launch hands its arguments over before anything else starts;
  // they arrive on the hand-over's own thread and go on to the UI thread.
  std::mutex slot_mutex;
  shell::HostUi* ui_slot = nullptr;
  platform::SingleInstance single(std::string(app_identifier), [&](std::vector<std::string> forwarded) {
    std::lock_guard lock(slot_mutex);
    if (ui_slot == nullptr) return;
    shell::HostUi* ui = ui_slot;
    ui->post_to_ui([ui, forwarded = std::move(forwarded)] { ui->second_launch(forwarded); });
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

  platform::WinPlatform* win = nullptr;
  StartUp start;
  start.args = args;
  start.register_links = register_links;
  start.options = entry;
  start.make_ui = [&win](sidecar::Vovi& vovi, asio::any_io_executor runtime, shell::HostUiOptions options) {
    auto owned = std::make_unique<platform::WinPlatform>(options.hidden_keep);
    win = owned.get();
    return std::make_unique<shell::HostUi>(std::move(owned), vovi, std::move(runtime), std::move(options));
  };
  start.register_link_scheme = [] {
    const auto program = platform::link_handler_program(own_program());
    return program ? platform::register_link_scheme(*program, app_identifier) : Status(fail(program.error()));
  };
  start.sign_in_entry = []() -> std::unique_ptr<os::SignInEntry> {
    // The same checks as the link handler's: a program the user could lose
    // or another user could replace is not started at every sign-in.
    const auto program = platform::link_handler_program(own_program());
    if (!program) {
      log::warn("start at sign-in is not available: " + program.error());
      return nullptr;
    }
    return std::make_unique<platform::AutostartEntry>(*program);
  };
  start.install = [](const updater::ReadyUpdate& update) { return updater::platform::install(update, [] {}); };
  start.run_loop = [&win] { win->ui().run(); };
  start.quit_loop = [&win] { win->ui().quit(0); };
  start.running = [&](shell::HostUi& ui, asio::io_context&, std::function<void()> quit) {
    {
      std::lock_guard lock(slot_mutex);
      ui_slot = &ui;
    }
    if (!single.listening()) ui.set_notice(shell::Notice::no_relaunch, true);
    // The session's end and an installer's request are the user's quit
    // too: vovi stops cleanly first.
    win->ui().on_end_session = quit;
    win->ui().on_close_request = std::move(quit);
  };
  start.stopped = [&] {
    std::lock_guard lock(slot_mutex);
    ui_slot = nullptr;
  };
  return run_host(std::move(start));
}

}  // namespace qor
