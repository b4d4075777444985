// Real Win32 under Wine on a virtual display: the UI thread's posted work,
// the sheet window's styles, size and place, close hiding it, and the tray
// icon's menu following the state documents.

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "tray/menu.hpp"
#include "tray/sheet_position.hpp"
#include "tray/summary.hpp"
#include "windows/shell/ui_thread.hpp"
#include "windows/shell/webview2_shell.hpp"
#include "windows/shell/webview2_shell_impl.hpp"
#include "windows/tray/notify_tray.hpp"
#include "windows/tray/sheet_window.hpp"
#include "windows/win_text.hpp"
#include "windows_harness.hpp"

namespace qor::platform {
namespace {


TEST(Win32UiThread, WorkPostedFromOtherThreadsRunsOnTheUiThreadInPostingOrder) {
  UiThread ui;
  const DWORD ui_id = ::GetCurrentThreadId();
  std::vector<int> ran;
  std::atomic<bool> off_thread{false};
  std::thread other([&] {
    for (int i = 0; i < 500; ++i) {
      ui.post([&, i] {
        if (::GetCurrentThreadId() != ui_id) off_thread = true;
        ran.push_back(i);
      });
    }
  });
  other.join();
  ui.post([&] { ui.quit(7); });
  EXPECT_EQ(ui.run(), 7);
  ASSERT_EQ(ran.size(), 500u);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(ran[i], i);
  EXPECT_FALSE(off_thread);
  // Work posted after the loop ended is dropped, not run on a dead loop.
  ui.post([&] { ran.push_back(-1); });
  testing::pump_until([] { return false; }, 50);
  EXPECT_EQ(ran.size(), 500u);
}

TEST(Win32UiThread, TheSessionsEndStopsTheHostBeforeTheSystemEndsIt) {
  UiThread ui;
  int stopped = 0;
  ui.on_end_session = [&] { ++stopped; };
  EXPECT_EQ(::SendMessageW(ui.window(), WM_QUERYENDSESSION, 0, 0), TRUE) << "the host does not hold the session up";
  ::SendMessageW(ui.window(), WM_ENDSESSION, FALSE, 0);
  EXPECT_EQ(stopped, 0) << "the end was called off";
  ::SendMessageW(ui.window(), WM_ENDSESSION, TRUE, 0);
  EXPECT_EQ(stopped, 1);
}

// How the installer asks a running host to quit: it finds the window by its
// class and closes it; the window stays until the host has quit.
TEST(Win32UiThread, ACloseFromAnotherProgramIsARequestToQuit) {
  UiThread ui;
  int asked = 0;
  ui.on_close_request = [&] { ++asked; };
  wchar_t name[32] = {};
  ::GetClassNameW(ui.window(), name, 32);
  ASSERT_STREQ(name, L"qor.ui-thread");
  EXPECT_EQ(::GetParent(ui.window()), nullptr) << "a top-level window, which FindWindow finds";
  ::SendMessageW(ui.window(), WM_CLOSE, 0, 0);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(::IsWindow(ui.window()));
}

TEST(Win32SheetWindow, AToolWindowOfTheSheetsSizeWithoutMinimiseOrMaximise) {
  WebView2Shell shell;
  WinSheetWindow sheet(shell);
  ASSERT_FALSE(sheet.exists());
  const Status made = sheet.make("index.html", "", nullptr);
  ASSERT_TRUE(made) << made.error();
  ASSERT_TRUE(sheet.exists());
  const HWND w = shell.window_handle("sheet");
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(::IsWindowVisible(w)) << "made hidden, shown once placed";
  const LONG style = ::GetWindowLongW(w, GWL_STYLE);
  const LONG ex = ::GetWindowLongW(w, GWL_EXSTYLE);
  EXPECT_TRUE(ex & WS_EX_TOOLWINDOW) << "no taskbar button";
  EXPECT_FALSE(style & WS_MINIMIZEBOX);
  EXPECT_FALSE(style & WS_MAXIMIZEBOX);
  EXPECT_FALSE(style & WS_THICKFRAME) << "not resizable";
  EXPECT_TRUE(style & WS_SYSMENU) << "the close button";
  // The suites run again on a display of another DPI; that run names it.
  if (const char* want = std::getenv("QOR_TEST_EXPECT_DPI")) {
    EXPECT_EQ(WebView2Shell::dpi_of(w), static_cast<UINT>(std::atoi(want)));
  }
  RECT client{};
  ::GetClientRect(w, &client);
  const double scale = WebView2Shell::dpi_of(w) / 96.0;
  EXPECT_EQ(client.right - client.left, static_cast<int>(tray::kSheetWidth * scale));
  EXPECT_EQ(client.bottom - client.top, static_cast<int>(tray::kSheetHeight * scale));
  // Without the engine the sheet says what it needs, in the window itself.
  ASSERT_TRUE(shell.engine_missing());
  wchar_t text[256] = {};
  HWND notice = ::FindWindowExW(w, nullptr, L"STATIC", nullptr);
  ASSERT_NE(notice, nullptr);
  ::GetWindowTextW(notice, text, 256);
  EXPECT_NE(std::wstring(text).find(L"WebView2 Runtime"), std::wstring::npos);
}

TEST(Win32SheetWindow, PlacedAboveAClickWithItsWholeFrameInTheWorkArea) {
  WebView2Shell shell;
  WinSheetWindow sheet(shell);
  const Status made = sheet.make("", "", nullptr);
  ASSERT_TRUE(made) << made.error();
  const auto monitor = sheet.monitor();
  ASSERT_TRUE(monitor);
  const auto& a = monitor->work_area;
  const HWND w = shell.window_handle("sheet");
  // A taskbar at each edge: the click comes from near that edge.
  const tray::Point clicks[] = {
      {a.x + a.width / 2, a.y + a.height - 5},  // bottom
      {a.x + a.width / 2, a.y + 5},             // top
      {a.x + 5, a.y + a.height / 2},            // left
      {a.x + a.width - 5, a.y + a.height / 2},  // right
  };
  for (const auto& click : clicks) {
    const auto placed = tray::place_sheet(*monitor, click);
    sheet.move(placed.at);
    sheet.present();
    RECT outer{};
    ::GetWindowRect(w, &outer);
    EXPECT_GE(outer.left, a.x) << click.x << "," << click.y;
    EXPECT_GE(outer.top, a.y) << click.x << "," << click.y;
    EXPECT_LE(outer.right, a.x + a.width) << click.x << "," << click.y;
    EXPECT_LE(outer.bottom, a.y + a.height) << click.x << "," << click.y;
  }
  // Near the bottom there is room above the click: the client area is
  // exactly where it was placed.
  const tray::Point middle{a.x + a.width / 2, a.y + a.height - 50};
  const auto placed = tray::place_sheet(*monitor, middle);
  sheet.move(placed.at);
  POINT origin{0, 0};
  ::ClientToScreen(w, &origin);
  EXPECT_EQ(origin.x, placed.at.x);
  EXPECT_EQ(origin.y, placed.at.y);
}

TEST(Win32SheetWindow, CloseHidesAndKeepsTheWindow) {
  WebView2Shell shell;
  shell.set_close_hook([](std::string_view label) { return label == "sheet"; });
  WinSheetWindow sheet(shell);
  const Status made = sheet.make("", "", nullptr);
  ASSERT_TRUE(made) << made.error();
  sheet.present();
  const HWND w = shell.window_handle("sheet");
  ASSERT_TRUE(::IsWindowVisible(w));
  ::SendMessageW(w, WM_CLOSE, 0, 0);
  EXPECT_FALSE(::IsWindowVisible(w));
  EXPECT_TRUE(::IsWindow(w));
  EXPECT_EQ(shell.window_handle("sheet"), w);
  sheet.present();
  EXPECT_TRUE(::IsWindowVisible(w));
}

// Any program on the desktop can post to the host's windows: the message
// that runs the host's deferred work reads nothing from its parameters.
TEST(Win32ShellWindow, AnotherProgramsRunLaterMessageRunsNothingItBrings) {
  WebView2Shell shell;
  WinSheetWindow sheet(shell);
  const Status made = sheet.make("", "", nullptr);
  ASSERT_TRUE(made) << made.error();
  const HWND w = shell.window_handle("sheet");
  constexpr UINT kRunLater = WM_APP + 3;
  bool foreign_ran = false;
  auto* foreign = new std::function<void()>([&] { foreign_ran = true; });
  ASSERT_TRUE(::PostMessageW(w, kRunLater, 0, reinterpret_cast<LPARAM>(foreign)));
  ASSERT_TRUE(::PostMessageW(w, kRunLater, reinterpret_cast<WPARAM>(foreign), reinterpret_cast<LPARAM>(foreign)));
  testing::pump_until([] { return false; }, 100);
  EXPECT_FALSE(foreign_ran);
  delete foreign;  // still ours: the host neither ran nor freed it

  // The host's own deferred work runs once, in order, after the current message.
  std::vector<int> ran;
  run_later(w, [&] { ran.push_back(1); });
  run_later(w, [&] { ran.push_back(2); });
  EXPECT_TRUE(ran.empty());
  ASSERT_TRUE(testing::pump_until([&] { return ran.size() == 2; }, 2000));
  testing::pump_until([] { return false; }, 50);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  // Work for a window that is not the shell's is dropped.
  run_later(::GetDesktopWindow(), [&] { ran.push_back(3); });
  testing::pump_until([] { return false; }, 50);
  EXPECT_EQ(ran.size(), 2u);
}

// The items of a popup menu as the user reads them: label, and whether it
// can be chosen; separators as "-".
std::vector<std::pair<std::string, bool>> read_menu(HMENU menu) {
  std::vector<std::pair<std::string, bool>> out;
  for (int i = 0; i < ::GetMenuItemCount(menu); ++i) {
    wchar_t text[128] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_STRING;
    info.dwTypeData = text;
    info.cch = 128;
    ::GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
    if (info.fType & MFT_SEPARATOR) {
      out.emplace_back("-", false);
    } else {
      out.emplace_back(win::narrow(text), !(info.fState & MFS_DISABLED));
    }
  }
  return out;
}

TEST(Win32Tray, TheIconIsAddedAndItsMenuFollowsTheStateDocument) {
  std::vector<bool> shown;
  NotifyTray icon(shell::TrayEvents{nullptr, nullptr, [&](bool s) { shown.push_back(s); }});
  ASSERT_TRUE(icon.shown()) << "the notification area took the icon";
  ASSERT_EQ(shown, std::vector<bool>{true});

  const auto apply = [&](const char* document) {
    const auto summary = tray::summarise(document);
    icon.set_icon(summary.icon);
    icon.set_menu(tray::build_menu(summary, std::nullopt));
    HMENU popup = icon.build_popup();
    auto items = read_menu(popup);
    ::DestroyMenu(popup);
    return items;
  };
  const auto empty = apply("{}");
  EXPECT_EQ(icon.icon(), tray::IconState::off);
  ASSERT_GE(empty.size(), 8u);
  EXPECT_EQ(empty[0], std::make_pair(std::string("qor \xC2\xB7 Offline"), false));
  EXPECT_EQ(empty[2], std::make_pair(std::string("Stop current task"), false));
  EXPECT_EQ(empty.back(), std::make_pair(std::string("Quit qor"), true));

  const auto busy = apply(R"({"relay":{"state":"ready"},"pairing":{"stage":"approved"},
      "pending":[{"status":"pending"},{"status":"pending"}],
      "tasks":[{"task":{"taskId":"00000000-0000-4000-8000-000000000001","status":"running"}}]})");
  EXPECT_EQ(icon.icon(), tray::IconState::needs_you);
  EXPECT_EQ(busy[0].first, "qor \xC2\xB7 Online");
  EXPECT_EQ(busy[1], std::make_pair(std::string("2 confirmations waiting"), true));
  EXPECT_EQ(busy[3], std::make_pair(std::string("Stop current task"), true));
}

// What the shell sends with its messages' version 4: the event in the low
// word, the icon's place in wParam.
constexpr UINT kIconMessage = WM_APP + 2;

// The calls that reach the notification area, passed on to it.
struct ShellCalls {
  std::vector<DWORD> messages;
  std::vector<HICON> icons;
  std::vector<NOTIFYICONDATAW> data;
  NotifyTray::ShellNotify recorder() {
    return [this](DWORD message, NOTIFYICONDATAW* sent) {
      messages.push_back(message);
      icons.push_back((sent->uFlags & NIF_ICON) != 0 ? sent->hIcon : nullptr);
      data.push_back(*sent);
      return ::Shell_NotifyIconW(message, sent);
    };
  }
};

int icon_width(HICON handle) {
  ICONINFO info{};
  if (!::GetIconInfo(handle, &info)) return 0;
  BITMAP bitmap{};
  ::GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
  if (info.hbmColor != nullptr) ::DeleteObject(info.hbmColor);
  if (info.hbmMask != nullptr) ::DeleteObject(info.hbmMask);
  return static_cast<int>(bitmap.bmWidth);
}

TEST(Win32Tray, AClickOrTheKeyboardReachesTheTrayWithTheIconsPlaceAndTheIconComesBackWithTheTaskbar) {
  std::vector<tray::Point> clicks;
  std::vector<bool> shown;
  NotifyTray icon(shell::TrayEvents{[&](tray::Point p) { clicks.push_back(p); }, nullptr,
                                    [&](bool s) { shown.push_back(s); }});
  ASSERT_TRUE(icon.shown());
  // A left click: the button's press and release, then the selection.
  icon.on_message(kIconMessage, MAKEWPARAM(120, 40), MAKELPARAM(WM_LBUTTONDOWN, 1));
  icon.on_message(kIconMessage, MAKEWPARAM(120, 40), MAKELPARAM(WM_LBUTTONUP, 1));
  EXPECT_TRUE(clicks.empty()) << "the selection that follows acts, once";
  icon.on_message(kIconMessage, MAKEWPARAM(120, 40), MAKELPARAM(NIN_SELECT, 1));
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0], (tray::Point{120, 40}));
  icon.on_message(kIconMessage, MAKEWPARAM(120, 40), MAKELPARAM(WM_RBUTTONUP, 1));
  EXPECT_EQ(clicks.size(), 1u);
  // Chosen from the keyboard (Win+B, arrows) and opened with Enter or Space.
  icon.on_message(kIconMessage, MAKEWPARAM(300, 8), MAKELPARAM(NIN_KEYSELECT, 1));
  ASSERT_EQ(clicks.size(), 2u);
  EXPECT_EQ(clicks[1], (tray::Point{300, 8}));

  // Explorer restarted: the icon is added again.
  const UINT taskbar_created = ::RegisterWindowMessageW(L"TaskbarCreated");
  NOTIFYICONDATAW gone{};
  gone.cbSize = sizeof gone;
  gone.hWnd = icon.window();
  gone.uID = 1;
  ASSERT_TRUE(::Shell_NotifyIconW(NIM_DELETE, &gone));
  ::SendMessageW(icon.window(), taskbar_created, 0, 0);
  EXPECT_TRUE(icon.shown());
  NOTIFYICONDATAW again = gone;
  again.uFlags = NIF_TIP;
  wcscpy_s(again.szTip, L"qor");
  EXPECT_TRUE(::Shell_NotifyIconW(NIM_MODIFY, &again)) << "the icon is there again";
}

// Back at an unlocked session a click is likely; the lock says nothing.
TEST(Win32Tray, AnUnlockedSessionSaysAClickIsLikely) {
  int likely = 0;
  NotifyTray icon(shell::TrayEvents{nullptr, nullptr, nullptr, [&] { ++likely; }});
  ::SendMessageW(icon.window(), WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, 0);
  EXPECT_EQ(likely, 0);
  ::SendMessageW(icon.window(), WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK, 0);
  EXPECT_EQ(likely, 1);
}

TEST(Win32Tray, AMenuCancelledWithEscapeGivesTheKeyboardBackToTheNotificationArea) {
  ShellCalls calls;
  std::vector<std::string> chosen;
  NotifyTray icon(shell::TrayEvents{nullptr, [&](const std::string& id) { chosen.push_back(id); }, nullptr},
                  calls.recorder());
  ASSERT_TRUE(icon.shown());
  icon.set_menu(tray::build_menu(tray::summarise("{}"), std::nullopt));
  calls.messages.clear();
  // The menu closes as Escape closes it, from inside its own loop.
  ::SetTimer(icon.window(), 7, 300, [](HWND window, UINT, UINT_PTR id, DWORD) {
    ::KillTimer(window, id);
    ::EndMenu();
  });
  icon.on_message(kIconMessage, MAKEWPARAM(300, 8), MAKELPARAM(WM_CONTEXTMENU, 1));
  EXPECT_TRUE(chosen.empty());
  EXPECT_EQ(calls.messages, std::vector<DWORD>{NIM_SETFOCUS});
}

// The icon's size follows the screen's scale: loaded at the DPI at hand, and
// again when it changes. The suites run once more at 144 DPI.
TEST(Win32Tray, TheIconIsLoadedAtTheScreensScaleAndAgainWhenItChanges) {
  ShellCalls calls;
  NotifyTray icon(shell::TrayEvents{}, calls.recorder());
  ASSERT_TRUE(icon.shown());
  const UINT dpi = WebView2Shell::dpi_of(icon.window());
  if (const char* want = std::getenv("QOR_TEST_EXPECT_DPI")) EXPECT_EQ(dpi, static_cast<UINT>(std::atoi(want)));
  EXPECT_EQ(icon_width(icon.icon_handle()), ::GetSystemMetricsForDpi(SM_CXSMICON, dpi));
  const UINT taskbar_created = ::RegisterWindowMessageW(L"TaskbarCreated");
  for (const UINT message : {static_cast<UINT>(WM_DPICHANGED), taskbar_created}) {
    if (message == taskbar_created) {
      NOTIFYICONDATAW gone{};
      gone.cbSize = sizeof gone;
      gone.hWnd = icon.window();
      gone.uID = 1;
      ASSERT_TRUE(::Shell_NotifyIconW(NIM_DELETE, &gone)) << "Explorer ended, and its icons with it";
    }
    calls.messages.clear();
    calls.icons.clear();
    RECT suggested{0, 0, 1, 1};
    ::SendMessageW(icon.window(), message, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
    ASSERT_FALSE(calls.messages.empty()) << message;
    EXPECT_EQ(calls.messages[0], static_cast<DWORD>(message == taskbar_created ? NIM_ADD : NIM_MODIFY)) << message;
    EXPECT_EQ(calls.icons[0], icon.icon_handle()) << "the icon just loaded is the one shown";
    EXPECT_EQ(icon_width(icon.icon_handle()), ::GetSystemMetricsForDpi(SM_CXSMICON, dpi));
  }
  EXPECT_TRUE(icon.shown());
}

// The icon's notification: the program's large icon, the texts cut where a
// character ends to what the structure holds, withdrawn by an empty one; a
// click on it and its going away reach the notifier's owner.
TEST(Win32Tray, TheNotificationIsTheIconsOwnAndAClickOnItReachesTheHost) {
  ShellCalls calls;
  NotifyTray icon(shell::TrayEvents{}, calls.recorder());
  ASSERT_TRUE(icon.shown());
  int clicked = 0;
  int closed = 0;
  auto notifier = std::make_unique<TrayNotifier>(icon, shell::NotifierEvents{[&] { ++clicked; }, [&] { ++closed; }});
  const auto last = [&] { return calls.data.back(); };

  calls.data.clear();
  notifier->show({"Send the report to Ann?", "It's your turn"});
  ASSERT_EQ(calls.data.size(), 1u);
  EXPECT_EQ(calls.messages.back(), static_cast<DWORD>(NIM_MODIFY));
  EXPECT_EQ(last().uFlags, static_cast<UINT>(NIF_INFO));
  EXPECT_STREQ(last().szInfoTitle, L"Send the report to Ann?");
  EXPECT_STREQ(last().szInfo, L"It's your turn");
  EXPECT_EQ(last().dwInfoFlags & (NIIF_USER | NIIF_LARGE_ICON), static_cast<DWORD>(NIIF_USER | NIIF_LARGE_ICON));
  ASSERT_NE(last().hBalloonIcon, nullptr);
  EXPECT_EQ(icon_width(last().hBalloonIcon),
            ::GetSystemMetricsForDpi(SM_CXICON, WebView2Shell::dpi_of(icon.window())));
  EXPECT_TRUE(icon.show_info("qor", "Shown by the notification area")) << "the system took it";

  // 61 letters, then a character of two UTF-16 units across the title's
  // last place: it goes whole, and the cut is marked.
  const std::string face = "\xF0\x9F\x98\x80";
  std::string long_text;
  for (int i = 0; i < 300; ++i) long_text += "\xC3\xA9";
  notifier->show({std::string(61, 'a') + face + "bbb", long_text});
  EXPECT_EQ(std::wstring(last().szInfoTitle), std::wstring(61, L'a') + L"\u2026");
  EXPECT_EQ(std::wstring(last().szInfo), std::wstring(254, L'\u00E9') + L"\u2026");
  const std::wstring fits = std::wstring(61, L'a') + L"\U0001F600";
  notifier->show({win::narrow(fits), "x"});
  EXPECT_EQ(std::wstring(last().szInfoTitle), fits) << "63 units fit with the terminator";

  // A title alone is shown as the text: an empty text would withdraw it.
  notifier->show({"2 confirmations waiting", ""});
  EXPECT_STREQ(last().szInfoTitle, L"");
  EXPECT_STREQ(last().szInfo, L"2 confirmations waiting");

  notifier->withdraw();
  EXPECT_EQ(last().uFlags, static_cast<UINT>(NIF_INFO));
  EXPECT_STREQ(last().szInfo, L"") << "an empty text takes it away";

  icon.on_message(kIconMessage, MAKEWPARAM(0, 0), MAKELPARAM(NIN_BALLOONUSERCLICK, 1));
  icon.on_message(kIconMessage, MAKEWPARAM(0, 0), MAKELPARAM(NIN_BALLOONTIMEOUT, 1));
  EXPECT_EQ(clicked, 1);
  EXPECT_EQ(closed, 1);
  notifier.reset();
  icon.on_message(kIconMessage, MAKEWPARAM(0, 0), MAKELPARAM(NIN_BALLOONUSERCLICK, 1));
  EXPECT_EQ(clicked, 1) << "a notifier gone hears nothing more";
}

}  // namespace
}  // namespace qor::platform
