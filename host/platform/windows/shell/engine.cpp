#include "windows/shell/engine.hpp"

#include <cstdio>

#include "shell/child_process.hpp"
#include "windows/win_text.hpp"

namespace qor::platform {
namespace {

using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using EnvironmentCompleted =
    win::Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                 IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>;

std::string hresult_text(HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  const std::string why = win::error_text(static_cast<DWORD>(hr));
  return why.empty() ? std::string(code) : std::string(code) + " " + why;
}

// The loader is looked for only in the program's own folder, never on the
// search path where another user's copy could stand.
Result<CreateEnvironment> loader_entry() {
  static HMODULE loader = nullptr;
  if (loader == nullptr) {
    const auto path = shell::executable_dir() / L"WebView2Loader.dll";
    loader = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (loader == nullptr) return fail("the WebView2 loader could not be loaded: " + win::last_error_text());
  }
  auto entry = reinterpret_cast<CreateEnvironment>(
      reinterpret_cast<void*>(::GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
  if (entry == nullptr) return fail("the WebView2 loader lacks its entry point");
  return entry;
}

}  // namespace

Status create_environment(const std::optional<std::filesystem::path>& data_folder, const std::wstring& arguments,
                          EnvironmentReady ready) {
  auto entry = loader_entry();
  if (!entry) return fail(entry.error());
  (void)arguments;  // carried by the options object once the panel's context is made here
  auto* handler = EnvironmentCompleted::make([ready = std::move(ready)](HRESULT hr, ICoreWebView2Environment* env) {
    if (FAILED(hr) || env == nullptr) {
      ready(fail("the WebView2 Runtime could not start: " + hresult_text(hr)));
    } else {
      ready(win::Com<ICoreWebView2Environment>::keep(env));
    }
    return S_OK;
  });
  const std::wstring folder = data_folder ? data_folder->wstring() : std::wstring();
  const HRESULT hr = (*entry)(nullptr, folder.empty() ? nullptr : folder.c_str(), nullptr, handler);
  handler->Release();
  if (FAILED(hr)) return fail("the WebView2 Runtime is not installed: " + hresult_text(hr));
  return {};
}

}  // namespace qor::platform
