#include "tray/tray.hpp"

#include "base/log.hpp"
#include "tray/menu.hpp"

namespace qor::tray {

Tray::Tray(TrayDeps deps) : deps_(std::move(deps)) {}

void Tray::attach(TrayIcon* icon) {
  icon_ = icon;
  apply();
  if (icon_ == nullptr || !deps_.later) return;
  deps_.later(deps_.prepare_after_start, [this, alive = std::weak_ptr<char>(alive_)] {
    if (alive.expired() || sheet_shown_) return;
    prepare_sheet();
  });
}

void Tray::refresh(std::string_view document) {
  const bool needed = summary_.icon == IconState::needs_you;
  summary_ = summarise(document);
  // A string of its own size, not the last one's storage refilled: one
  // document near the frame limit would keep its megabyte here for good.
  document_ = std::string(document);
  apply();
  // A question waits for the user: the next click is likely theirs.
  if (!needed && summary_.icon == IconState::needs_you) prepare_sheet();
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
    const auto last = deps_.last_state ? deps_.last_state() : std::nullopt;
    if (!last) return;
    if (auto task = summarise(*last).first_task_id) {
      if (deps_.stop_task) deps_.stop_task(std::move(*task));
    }
  } else if (id == "open") {
    if (deps_.open_main) deps_.open_main();
  } else if (id == "browser") {
    if (deps_.open_browser) deps_.open_browser();
  } else if (id == "update") {
    if (deps_.install_update) deps_.install_update();
  } else if (id == "quit") {
    if (deps_.quit) deps_.quit();
  }
}

void Tray::on_activate(Point click) { show_sheet("", click); }

Status Tray::make_sheet(const std::string& page) {
  sheet_loaded_ = false;
  return deps_.sheet.make(page, document_, [this, alive = std::weak_ptr<char>(alive_)] {
    if (!alive.expired()) on_sheet_loaded();
  });
}

void Tray::on_sheet_loaded() {
  sheet_loaded_ = true;
  if (!show_when_loaded_) return;
  show_when_loaded_ = false;
  if (deps_.sheet.exists()) deps_.sheet.present();
}

void Tray::show_sheet(const std::string& route, std::optional<Point> click) {
  ++sheet_turns_;
  shown_unasked_ = false;
  auto& sheet = deps_.sheet;
  if (sheet.exists()) {
    sheet.run_script("location.hash = '" + route + "'");
  } else if (Status made = make_sheet(route.empty() ? "index.html" : "index.html#" + route); !made) {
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
  sheet_shown_ = true;
  sheet_on_screen_ = true;
  if (sheet_loaded_) {
    sheet.present();
    return;
  }
  // Mapped before its page has drawn, the window would show what was beneath
  // it, then an empty page: it comes on screen once its page is there.
  show_when_loaded_ = true;
  if (!deps_.later) return;
  deps_.later(kShowLoadingSheetAfter, [this, alive = std::weak_ptr<char>(alive_), turn = sheet_turns_] {
    if (alive.expired() || turn != sheet_turns_ || !show_when_loaded_) return;
    show_when_loaded_ = false;
    if (deps_.sheet.exists()) deps_.sheet.present();
  });
}

void Tray::on_sheet_hidden() {
  sheet_on_screen_ = false;
  const unsigned turn = ++sheet_turns_;
  show_when_loaded_ = false;
  if (!deps_.later) return;
  deps_.later(deps_.release_sheet_after, [this, alive = std::weak_ptr<char>(alive_), turn] {
    if (alive.expired() || turn != sheet_turns_ || !deps_.sheet.exists()) return;
    sheet_loaded_ = false;
    deps_.sheet.release();
    log::debug("the tray sheet was hidden for a while: its page is released until it is shown again");
  });
}

void Tray::prepare_sheet() {
  auto& sheet = deps_.sheet;
  if (sheet.exists()) return;
  if (Status made = make_sheet("index.html"); !made) {
    log::warn("could not prepare the qor sheet: " + made.error());
    return;
  }
  on_sheet_hidden();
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
