/*
 * Starts the WebView2 engine for the host's windows and turns its failures into text for the user.
 * create_environment loads the loader library from the program's own folder and builds an Options
 * object that answers the engine's questions: extra browser arguments, the target runtime and the
 * stored pages' scheme. The finished environment goes to the caller's callback. The COM objects
 * here keep their own reference counts, and strings and arrays handed to the engine come from the
 * task allocator. engine_failure_text sorts an HRESULT into a missing runtime, a broken loader, an
 * unwritable or busy data folder, an old runtime, or anything else.
 */
#include "windows/shell/engine.hpp"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include <shlobj.h>

#include "base/app_id.hpp"
#include "config/config.hpp"
#include "shell/child_process.hpp"
#include "windows/win_text.hpp"

namespace qor::platform {
namespace {

using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using EnvironmentCompleted =
    win::Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                 IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>;

// The runtime version this SDK was made for: the loader picks a runtime at
// least as new, with every interface the host uses.
constexpr const wchar_t* kTargetRuntimeVersion = L"138.0.3351.48";

// Strings handed to the engine are its to free.
HRESULT copy_out(const std::wstring& text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  // Room is kept for the terminator too, so "abc" takes (3 + 1) * 2 = 8 bytes, all of them copied.
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
  if (*out == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*out, text.c_str(), bytes);
  return S_OK;
}

// Reference counting shared by the two small objects below.
template <class Self>
struct Counted {
  // The count starts at one because the creator holds the first reference, which Com::adopt takes
  // over.
  std::atomic<ULONG> refs{1};
  ULONG add() { return ++refs; }
  ULONG release(Self* self) {
    const ULONG left = --refs;
    // The last release deletes the whole object, so nothing may touch it after release returns
    // zero.
    if (left == 0) delete self;
    return left;
  }
};

// The stored pages' scheme: secure, with a host, and no other origin may
// load from it.
class SchemeRegistration final : public ICoreWebView2CustomSchemeRegistration {
 public:
  explicit SchemeRegistration(std::wstring name) : name_(std::move(name)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICoreWebView2CustomSchemeRegistration)) {
      *out = static_cast<ICoreWebView2CustomSchemeRegistration*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return count_.add(); }
  ULONG STDMETHODCALLTYPE Release() override { return count_.release(this); }
  HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override { return copy_out(name_, name); }
  HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* secure) override {
    *secure = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
    *count = 0;
    *origins = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32, LPCWSTR*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* has) override {
    *has = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL) override { return S_OK; }

 private:
  std::wstring name_;
  Counted<SchemeRegistration> count_;
};

// What the engine is asked for: extra browser arguments and the scheme.
class Options final : public ICoreWebView2EnvironmentOptions, public ICoreWebView2EnvironmentOptions4 {
 public:
  explicit Options(const EnvironmentSpec& setup) : arguments_(setup.browser_arguments) {
    if (setup.stored_pages_scheme) {
      // The options object holds the registration's first reference; each list handed out adds a
      // reference of its own.
      schemes_.push_back(win::Com<ICoreWebView2CustomSchemeRegistration>::adopt(
          new SchemeRegistration(win::widen(config::page_scheme))));
    }
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    // Both option interfaces share one object and one count, and the cast gives each interface its
    // own vtable pointer.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
    } else if (IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions4)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions4*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return count_.add(); }
  ULONG STDMETHODCALLTYPE Release() override { return count_.release(this); }

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return copy_out(arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    // A null value clears the arguments rather than failing.
    arguments_ = value == nullptr ? L"" : value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return copy_out(L"", value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return copy_out(kTargetRuntimeVersion, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    *allow = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return S_OK; }

  HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(UINT32* count,
                                                         ICoreWebView2CustomSchemeRegistration*** out) override {
    *count = static_cast<UINT32>(schemes_.size());
    *out = nullptr;
    if (schemes_.empty()) return S_OK;
    auto** list = static_cast<ICoreWebView2CustomSchemeRegistration**>(
        ::CoTaskMemAlloc(sizeof(ICoreWebView2CustomSchemeRegistration*) * schemes_.size()));
    if (list == nullptr) return E_OUTOFMEMORY;
    for (std::size_t i = 0; i < schemes_.size(); ++i) {
      list[i] = schemes_[i].get();
      // Each entry gets its own reference, since by COM convention the receiver releases the
      // entries and frees the array with the task allocator.
      list[i]->AddRef();
    }
    *out = list;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(UINT32, ICoreWebView2CustomSchemeRegistration**) override {
    return S_OK;
  }

 private:
  std::wstring arguments_;
  std::vector<win::Com<ICoreWebView2CustomSchemeRegistration>> schemes_;
  Counted<Options> count_;
};

// A system error as the engine reports it (the SDK's macro is no constant
// under mingw-w64).
constexpr HRESULT from_win32(DWORD error) {
  // This uses the same packing as HRESULT_FROM_WIN32 for an error code: the error's low 16 bits,
  // facility 7 from bit 16 and the failure bit. ERROR_FILE_NOT_FOUND (2) becomes 0x80070002.
  return static_cast<HRESULT>((error & 0xFFFF) | (FACILITY_WIN32 << 16) | 0x80000000u);
}

// The loader's own failures, told apart from the runtime's.
constexpr HRESULT kLoaderMissing = from_win32(ERROR_MOD_NOT_FOUND);
constexpr HRESULT kLoaderBroken = from_win32(ERROR_PROC_NOT_FOUND);

// The loader is looked for only in the program's own folder, never on the
// search path where another user's copy could stand.
CreateEnvironment loader_entry(HRESULT& why) {
  // The library is loaded once and kept for the rest of the process. A failed load is tried again
  // on the next call.
  static HMODULE loader = nullptr;
  if (loader == nullptr) {
    const auto path = shell::executable_dir() / L"WebView2Loader.dll";
    // Loaded by full path with LOAD_WITH_ALTERED_SEARCH_PATH, the library's own dependencies are
    // searched from its folder first.
    loader = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (loader == nullptr) {
      why = kLoaderMissing;
      return nullptr;
    }
  }
  auto entry = reinterpret_cast<CreateEnvironment>(
      reinterpret_cast<void*>(::GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
  // A library that is found but lacks the entry point is reported apart from a missing file.
  if (entry == nullptr) why = kLoaderBroken;
  return entry;
}

// Whether the loader finds a runtime at all. The loader answers "file not
// found" also for a runtime that is there but failed to start (it then
// looks for another one and finds none): only without any runtime is it
// the user's to install one.
bool runtime_installed() {
  HRESULT why = S_OK;
  if (loader_entry(why) == nullptr) return false;
  using Version = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
  auto version = reinterpret_cast<Version>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"WebView2Loader.dll"), "GetAvailableCoreWebView2BrowserVersionString")));
  if (version == nullptr) return false;
  LPWSTR found = nullptr;
  // A null folder asks for an installed runtime's version; a failure or an empty string means
  // there is none.
  const HRESULT hr = version(nullptr, &found);
  const bool installed = SUCCEEDED(hr) && found != nullptr && *found != 0;
  ::CoTaskMemFree(found);
  return installed;
}

}  // namespace

// Only the file-not-found error can mean a missing runtime. The loader is asked again to rule out
// a runtime that is present but failed to start.
bool engine_not_installed(HRESULT hr) { return hr == from_win32(ERROR_FILE_NOT_FOUND) && !runtime_installed(); }

std::string hresult_text(HRESULT hr) {
  char code[16];
  // The code is printed as eight hex digits, so E_ACCESSDENIED gives 0x80070005. The system's text
  // follows when it has any.
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  const std::string why = win::error_text(static_cast<DWORD>(hr));
  return why.empty() ? std::string(code) : std::string(code) + " " + why;
}

std::wstring engine_missing_text() {
  return L"qor needs the Microsoft Edge WebView2 Runtime to show this window.\r\n\r\n"
         L"Install the Evergreen WebView2 Runtime from "
         L"https://developer.microsoft.com/microsoft-edge/webview2/ and start qor again.\r\n\r\n"
         L"qor keeps running in the notification area meanwhile.";
}

std::wstring engine_failure_text(HRESULT hr) {
  const std::wstring code = win::widen(hresult_text(hr));
  const wchar_t* keep_running = L"\r\n\r\nqor keeps running in the notification area meanwhile.";
  // This is checked before the switch because file-not-found may also come from a runtime that is
  // present but did not start. That case falls to the default text.
  if (engine_not_installed(hr)) return engine_missing_text();
  // Cases built with from_win32 are constant expressions, which lets them label the switch.
  switch (hr) {
    case kLoaderMissing:
    case kLoaderBroken:
      return L"qor cannot show this window: its WebView2Loader.dll is missing or damaged. "
             L"Install qor again." + std::wstring(keep_running);
    case E_ACCESSDENIED:
    case from_win32(ERROR_WRITE_PROTECT):
    case from_win32(ERROR_DISK_FULL):
      return L"qor cannot show this window: its web data folder (" + own_pages_data_folder().wstring() +
             L") cannot be written. Check that the folder and its disk can be written to, then start qor again. (" +
             code + L")" + keep_running;
    case from_win32(ERROR_SHARING_VIOLATION):
    case from_win32(ERROR_LOCK_VIOLATION):
    case from_win32(ERROR_INVALID_STATE):
      return L"qor cannot show this window: its web data folder is in use by another program. "
             L"Close other copies of qor, or sign out and in again, then start qor again. (" +
             code + L")" + keep_running;
    case E_NOINTERFACE:
    case from_win32(ERROR_NOT_SUPPORTED):
    case from_win32(ERROR_OLD_WIN_VERSION):
      return L"qor cannot show this window: the WebView2 Runtime on this computer is too old for it. "
             L"Update the Microsoft Edge WebView2 Runtime, then start qor again. (" +
             code + L")" + keep_running;
    default:
      return L"qor cannot show this window: the WebView2 Runtime did not start. Start qor again; if this stays, "
             L"repair the Microsoft Edge WebView2 Runtime from the system's installed apps. (" +
             code + L")" + keep_running;
  }
}

std::filesystem::path own_pages_data_folder() {
  std::filesystem::path base;
  PWSTR local = nullptr;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &local)) && local != nullptr) {
    base = local;
  }
  ::CoTaskMemFree(local);
  // Without a local data folder the temporary folder is used, so a path is always returned.
  if (base.empty()) base = std::filesystem::temp_directory_path();
  return base / win::widen(std::string(app_identifier)) / L"WebView2";
}

HRESULT create_environment(const EnvironmentSpec& setup, EnvironmentReady ready) {
  HRESULT why = S_OK;
  const CreateEnvironment entry = loader_entry(why);
  if (entry == nullptr) return why;
  std::error_code ec;
  std::filesystem::create_directories(setup.data_folder, ec);  // the engine says so if it cannot use it
  auto* handler = EnvironmentCompleted::make([ready = std::move(ready)](HRESULT hr, ICoreWebView2Environment* env) {
    // A success with no environment is turned into a failure. The callback therefore gets either a
    // failure code or a held environment, never a success with null.
    if (SUCCEEDED(hr) && env == nullptr) hr = E_UNEXPECTED;
    // Com::keep adds a reference because the engine's pointer is only lent for the length of this
    // call.
    ready(hr, FAILED(hr) ? win::Com<ICoreWebView2Environment>() : win::Com<ICoreWebView2Environment>::keep(env));
    // The handler always reports success to the engine; the real outcome travels through ready.
    return S_OK;
  });
  auto options = win::Com<Options>::adopt(new Options(setup));
  const std::wstring folder = setup.data_folder.wstring();
  // The environment is created with the default runtime lookup (no browser folder), the host's
  // data folder and these options.
  const HRESULT hr = entry(nullptr, folder.c_str(), static_cast<ICoreWebView2EnvironmentOptions*>(options.get()), handler);
  // The handler was made with one reference, which is dropped here whatever the result; a
  // reference the engine took during the call keeps the handler alive.
  handler->Release();
  return hr;
}

}  // namespace qor::platform
