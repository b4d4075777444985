#pragma once
// The tray sheet's window as every platform makes it: a small utility window
// labelled "sheet", made hidden, whose one webview shows the stored pages.

#include <functional>
#include <string>

#include "base/result.hpp"
#include "shell/windowing.hpp"

namespace qor::shell {

inline constexpr const char* kSheet = "sheet";

// Makes the window with the stored page at `page` ("index.html", "index.html#settings"),
// handing the page `first_state` with the bridge (see SheetWindow::make).
Status make_sheet(Windowing& windowing, const std::string& page, const std::string& first_state,
                  std::function<void()> loaded);

}  // namespace qor::shell
