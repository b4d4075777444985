#include "windows/shell/webview2_shell_impl.hpp"

#include <commdlg.h>

#include <filesystem>

#include "os/platform_folders.hpp"
#include "windows/win_text.hpp"

namespace qor::platform {
namespace {

using PermissionRequested =
    win::Handler<ICoreWebView2PermissionRequestedEventHandler, IID_ICoreWebView2PermissionRequestedEventHandler,
                 ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs*>;
using DownloadStarting =
    win::Handler<ICoreWebView2DownloadStartingEventHandler, IID_ICoreWebView2DownloadStartingEventHandler,
                 ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs*>;

// A suggested download name as a plain file name: no folders, no hidden
// file, nothing unprintable, nothing Windows refuses in a name.
std::wstring plain_file_name(std::wstring suggested) {
  suggested = std::filesystem::path(suggested).filename().wstring();
  std::erase_if(suggested, [](wchar_t c) { return c < 0x20 || c == 0x7f || std::wstring_view(L"<>:\"/\\|?*").find(c) != std::wstring_view::npos; });
  while (!suggested.empty() && (suggested.front() == L'.' || suggested.front() == L' ')) suggested.erase(0, 1);
  return suggested.empty() ? L"download" : suggested;
}

// An address's origin as the user reads it ("https://files.example");
// a blob: address is its creator's.
std::string origin_of(std::string_view url) {
  if (url.substr(0, 5) == "blob:") url.remove_prefix(5);
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) {
    const auto colon = url.find(':');
    return colon == std::string_view::npos ? std::string("an unknown place") : "a " + std::string(url.substr(0, colon)) + ": address";
  }
  const auto end = url.find_first_of("/?#", scheme_end + 3);
  std::string_view authority = url.substr(scheme_end + 3, end == std::string_view::npos ? std::string_view::npos
                                                                                          : end - scheme_end - 3);
  // Never a name given before "@": "https://bank.example@other.example" is other.example's.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  return std::string(url.substr(0, scheme_end + 3)) + std::string(authority.substr(0, 200));
}

// Where the file comes from, and which page asked when that is another
// site: a page cannot pass its download off as another site's.
std::wstring download_question(const std::string& download, const std::string& page) {
  const std::string from = origin_of(download);
  std::string title = "Save a file from " + from;
  if (!page.empty() && origin_of(page) != from) title += " (asked by " + origin_of(page) + ")";
  return win::widen(title);
}

// The save dialog: the user picks where the file goes; replacing a file that
// exists needs their own yes. None cancels.
std::optional<std::wstring> choose_download(HWND owner, const std::wstring& suggested, const std::wstring& title) {
  std::wstring file = suggested;
  file.resize(MAX_PATH * 4, L'\0');
  const auto folder = os::platform::user_folders(os::platform::home_folder()).downloads;
  const std::wstring start = folder ? win::widen(*folder) : std::wstring();
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = static_cast<DWORD>(file.size());
  dialog.lpstrInitialDir = start.empty() ? nullptr : start.c_str();
  dialog.lpstrTitle = title.c_str();
  dialog.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_EXPLORER;
  if (!::GetSaveFileNameW(&dialog)) return std::nullopt;
  file.resize(std::wcslen(file.c_str()));
  return file;
}

}  // namespace

void WebView2Shell::Impl::watch_permissions(ShellWebview& v) {
  const std::string label = v.setup.label;
  EventRegistrationToken token{};
  auto* asked = PermissionRequested::make([this, label](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
    ShellWebview* view = find_view(label);
    if (view == nullptr) return S_OK;
    // The host's own pages need nothing of the computer.
    if (view->setup.kind == shell::WebviewKind::own_page) {
      args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
      return S_OK;
    }
    COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
    args->get_PermissionKind(&kind);
    const auto asked_for = kind == COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION ? shell::PermissionKind::geolocation
                           : kind == COREWEBVIEW2_PERMISSION_KIND_MICROPHONE ? shell::PermissionKind::microphone
                                                                              : shell::PermissionKind::other;
    // The pre-grant decides on the page on screen; everything else is the
    // engine's own question to the user.
    if (view->setup.on_permission && view->setup.on_permission(asked_for)) {
      args->put_State(COREWEBVIEW2_PERMISSION_STATE_ALLOW);
    }
    return S_OK;
  });
  v.core->add_PermissionRequested(asked, &token);
  asked->Release();

  win::Com<ICoreWebView2_4> with_downloads;
  if (FAILED(v.core->QueryInterface(IID_ICoreWebView2_4, reinterpret_cast<void**>(with_downloads.out())))) return;
  auto* download = DownloadStarting::make([this, label](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
    ShellWebview* view = find_view(label);
    if (view == nullptr || view->setup.kind == shell::WebviewKind::own_page) {
      args->put_Cancel(TRUE);
      return S_OK;
    }
    LPWSTR raw = nullptr;
    args->get_ResultFilePath(&raw);
    const std::wstring suggested = plain_file_name(win::widen(take_text(raw)));
    win::Com<ICoreWebView2DownloadOperation> operation;
    LPWSTR from = nullptr;
    if (SUCCEEDED(args->get_DownloadOperation(operation.out())) && operation) operation->get_Uri(&from);
    const std::wstring title = download_question(take_text(from), view->committed);
    // The dialog runs once the engine's event has returned; the engine
    // holds the download until the answer.
    win::Com<ICoreWebView2Deferral> deferral;
    args->GetDeferral(deferral.out());
    auto keep = win::Com<ICoreWebView2DownloadStartingEventArgs>::keep(args);
    const HWND owner = view->window->hwnd;
    run_later(owner, [owner, keep, deferral, suggested, title] {
      if (const auto chosen = choose_download(owner, suggested, title)) {
        keep->put_ResultFilePath(chosen->c_str());
        keep->put_Handled(TRUE);
      } else {
        keep->put_Cancel(TRUE);
      }
      if (deferral) deferral->Complete();
    });
    return S_OK;
  });
  with_downloads->add_DownloadStarting(download, &token);
  download->Release();
}

}  // namespace qor::platform
