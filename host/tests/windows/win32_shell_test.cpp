// Real Win32 under Wine on a virtual display: the UI thread's posted work,
// the sheet window's styles, size and place, close hiding it, and the tray
// icon's menu following the state documents.

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "tray/menu.hpp"
#include "tray/sheet_position.hpp"
#include "tray/summary.hpp"
#include "windows/shell/ui_thread.hpp"
#include "windows/shell/webview2_shell.hpp"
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
  const Status made = sheet.make("index.html");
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
  const Status made = sheet.make("");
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
  const Status made = sheet.make("");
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

TEST(Win32Tray, ALeftClickReachesTheTrayWithItsPositionAndTheIconComesBackWithTheTaskbar) {
  std::vector<tray::Point> clicks;
  std::vector<bool> shown;
  NotifyTray icon(shell::TrayEvents{[&](tray::Point p) { clicks.push_back(p); }, nullptr,
                                    [&](bool s) { shown.push_back(s); }});
  ASSERT_TRUE(icon.shown());
  // What the notification area sends for a left click with its messages'
  // version 4: the event in the low word, the position in wParam.
  constexpr UINT kIconMessage = WM_APP + 2;
  icon.on_message(kIconMessage, MAKEWPARAM(120, 40), MAKELPARAM(WM_LBUTTONDOWN, 1));
  EXPECT_TRUE(clicks.empty()) << "a press does nothing; the release acts";
  icon.on_message(kIconMessage, MAKEWPARAM(120, 40), MAKELPARAM(WM_LBUTTONUP, 1));
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0], (tray::Point{120, 40}));
  icon.on_message(kIconMessage, MAKEWPARAM(120, 40), MAKELPARAM(WM_RBUTTONUP, 1));
  EXPECT_EQ(clicks.size(), 1u);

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

}  // namespace
}  // namespace qor::platform
