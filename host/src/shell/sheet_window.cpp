/*
 * Creates the hidden utility window labelled kSheet at the tray sheet size, then adds one
 * window-filling own-page webview that loads the page's URL with the first-state script injected.
 * If window creation fails, its Status is returned and no webview is added.
 */
#include "shell/sheet_window.hpp"

#include "config/config.hpp"
#include "shell/bridge_scripts.hpp"
#include "tray/sheet_position.hpp"

namespace qor::shell {

Status make_sheet(Windowing& windowing, const std::string& page, const std::string& first_state,
                  std::function<void()> loaded) {
  WindowSpec window;
  window.label = kSheet;
  window.title = "qor";
  window.size = {tray::kSheetWidth, tray::kSheetHeight};
  window.utility = true;
  window.visible = false;
  if (Status made = windowing.create_window(window); !made) return made;
  WebviewSpec view;
  view.window = kSheet;
  view.label = kSheet;
  view.url = config::page_url("/" + page);
  view.fill_window = true;
  view.kind = WebviewKind::own_page;
  view.init_script = first_state_script(first_state);
  if (loaded) view.on_load_finished = [loaded = std::move(loaded)](const std::string&) { loaded(); };
  return windowing.add_webview(std::move(view));
}

}  // namespace qor::shell
