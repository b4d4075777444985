#include "windows/shell/engine.hpp"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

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
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
  if (*out == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*out, text.c_str(), bytes);
  return S_OK;
}

// Reference counting shared by the two small objects below.
template <class Self>
struct Counted {
  std::atomic<ULONG> refs{1};
  ULONG add() { return ++refs; }
  ULONG release(Self* self) {
    const ULONG left = --refs;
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
      schemes_.push_back(win::Com<ICoreWebView2CustomSchemeRegistration>::adopt(
          new SchemeRegistration(win::widen(config::page_scheme))));
    }
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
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

std::string hresult_text(HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  const std::string why = win::error_text(static_cast<DWORD>(hr));
  return why.empty() ? std::string(code) : std::string(code) + " " + why;
}

Status create_environment(const EnvironmentSpec& setup, EnvironmentReady ready) {
  auto entry = loader_entry();
  if (!entry) return fail(entry.error());
  if (setup.data_folder) {
    std::error_code ec;
    std::filesystem::create_directories(*setup.data_folder, ec);  // the engine says so if it cannot use it
  }
  auto* handler = EnvironmentCompleted::make([ready = std::move(ready)](HRESULT hr, ICoreWebView2Environment* env) {
    if (FAILED(hr) || env == nullptr) {
      ready(fail("the WebView2 Runtime could not start: " + hresult_text(hr)));
    } else {
      ready(win::Com<ICoreWebView2Environment>::keep(env));
    }
    return S_OK;
  });
  auto options = win::Com<Options>::adopt(new Options(setup));
  const std::wstring folder = setup.data_folder ? setup.data_folder->wstring() : std::wstring();
  const HRESULT hr = (*entry)(nullptr, folder.empty() ? nullptr : folder.c_str(),
                              static_cast<ICoreWebView2EnvironmentOptions*>(options.get()), handler);
  handler->Release();
  if (FAILED(hr)) return fail("the WebView2 Runtime is not installed: " + hresult_text(hr));
  return {};
}

}  // namespace qor::platform
