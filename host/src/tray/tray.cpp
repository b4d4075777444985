#include "tray/tray.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "base/log.hpp"
#include "sidecar/vovi.hpp"
#include "tray/menu.hpp"

namespace qor::tray {
namespace {

asio::awaitable<void> stop_task(sidecar::Vovi& vovi, std::string task_id) {
  nlohmann::json params{{"taskId", std::move(task_id)}};
  // Nothing on screen changes either way: the next state document tells.
  (void)co_await vovi.call("task.stop", std::move(params));
}

asio::awaitable<void> open_browser(sidecar::Vovi& vovi) {
  sidecar::Answer answer = co_await vovi.call("browser.open", nlohmann::json::object());
  if (!answer) log::warn("could not open qor's browser: " + answer.error());
}

}  // namespace

Tray::Tray(TrayDeps deps) : deps_(std::move(deps)) {}

void Tray::attach(shell::TrayIcon* icon) {
  icon_ = icon;
  apply();
}

void Tray::refresh(std::string_view document) {
  summary_ = summarise(document);
  apply();
}

void Tray::apply() {
  if (icon_ == nullptr) return;
  icon_->set_icon(summary_.icon);
  icon_->set_menu(build_menu(summary_, deps_.pending_update ? deps_.pending_update() : std::nullopt));
}

void Tray::on_menu(std::string_view id) {
  if (id == "waiting") {
    show_sheet("", std::nullopt);
  } else if (id == "settings") {
    show_sheet("settings", std::nullopt);
  } else if (id == "stop") {
    // The latest document vovi published, not the one last drawn.
    const auto last = deps_.vovi.last_state();
    if (!last) return;
    if (auto task = summarise(*last).first_task_id) {
      asio::co_spawn(deps_.runtime, stop_task(deps_.vovi, std::move(*task)), asio::detached);
    }
  } else if (id == "open") {
    if (deps_.open_main) deps_.open_main();
  } else if (id == "browser") {
    asio::co_spawn(deps_.runtime, open_browser(deps_.vovi), asio::detached);
  } else if (id == "update") {
    if (deps_.install_update) deps_.install_update();
  } else if (id == "quit") {
    if (deps_.quit) deps_.quit();
  }
}

void Tray::on_activate(Point click) { show_sheet("", click); }

void Tray::show_sheet(const std::string& route, std::optional<Point> click) {
  ++sheet_turns_;
  shown_unasked_ = false;
  auto& sheet = deps_.sheet;
  if (sheet.exists()) {
    sheet.run_script("location.hash = '" + route + "'");
  } else if (Status made = sheet.make(route.empty() ? "index.html" : "index.html#" + route); !made) {
    log::error("could not open the qor sheet: " + made.error());
    return;
  }
  if (auto monitor = sheet.monitor()) {
    const Frame frame = sheet.frame();
    const Point at = place_sheet(*monitor, click, frame).at;
    log::debug("the sheet's page goes to " + std::to_string(at.x) + "," + std::to_string(at.y) + " in a frame of " +
               std::to_string(frame.left) + "," + std::to_string(frame.right) + "," + std::to_string(frame.top) +
               "," + std::to_string(frame.bottom) + " (left, right, top, bottom)");
    sheet.move(at);
  }
  sheet.present();
  sheet_shown_ = true;
}

void Tray::on_sheet_hidden() {
  const unsigned turn = ++sheet_turns_;
  if (!deps_.later) return;
  deps_.later(deps_.release_sheet_after, [this, alive = std::weak_ptr<char>(alive_), turn] {
    if (alive.expired() || turn != sheet_turns_ || !deps_.sheet.exists()) return;
    deps_.sheet.release();
    log::debug("the tray sheet was hidden for a while: its page is released until it is shown again");
  });
}

void Tray::show_sheet_unasked() {
  show_sheet("", std::nullopt);
  shown_unasked_ = deps_.sheet.exists();
}

// Hidden, not closed: what the user began there is kept for the next click
// on the icon, as long as a sheet the user closed keeps its page.
void Tray::on_tray_shown() {
  if (!shown_unasked_) return;
  shown_unasked_ = false;
  deps_.sheet.hide();
  on_sheet_hidden();
}

}  // namespace qor::tray
