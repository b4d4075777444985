#include "main_window/main_window.hpp"

#include <system_error>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "base/log.hpp"
#include "main_window/unreachable_page.hpp"
#include "main_window/web_address.hpp"
#include "sidecar/vovi.hpp"

namespace qor::main_window {
namespace {

constexpr double kWidth = 1280, kHeight = 840;

void window_failure(std::string_view why) { log::error("could not open the qor window: " + std::string(why)); }

}  // namespace

MainWindow::MainWindow(MainWindowDeps deps) : deps_(std::move(deps)) {}

std::string MainWindow::resolve_origin() const {
  return resolve_service_origin(deps_.env_origin ? deps_.env_origin() : std::nullopt, deps_.vovi.last_state(),
                                deps_.default_origin);
}

void MainWindow::post_open(std::string path) {
  deps_.post_to_ui([this, path = std::move(path)] { open(path); });
}

void MainWindow::open(std::string_view path) {
  const auto origin = resolve_origin();
  const auto address = address_for(origin, path);
  auto& w = deps_.windowing;
  if (w.has_window(kMain)) {
    if (address_for("", path) != "/" && parse_address(address) && w.has_webview(kApp)) {
      (void)w.navigate(kApp, address);
    }
    w.show_window(kMain);
    w.unminimise_window(kMain);
    w.focus_window(kMain);
    return;
  }
  create(address, origin);
}

void MainWindow::create(const std::string& address, const std::string& origin) {
  auto& w = deps_.windowing;
  if (!parse_address(address)) return window_failure("relative URL without a base: " + address);
  const auto& cfg = config::get();
  if (auto s = w.create_window({std::string(kMain), cfg.product_name, {kWidth, kHeight}, {900, 600},
                                [this] { lay_out(); }});
      !s) {
    return window_failure(s.error());
  }
  const auto size = w.client_size(kMain).value_or(shell::Size{kWidth, kHeight});
  const int cw = static_cast<int>(size.width), ch = static_cast<int>(size.height);

  shell::WebviewSpec app;
  app.window = kMain;
  app.label = kApp;
  app.url = address;
  app.bounds = {0, 0, cw, ch};
  app.kind = shell::WebviewKind::service_app;
  app.init_script = injected_page_script();
  if (deps_.app_data_dir) app.data_dir = *deps_.app_data_dir / "service-app";
  // Frames may load what the rules let the page load or move elsewhere;
  // the page itself is held to the rules by the top-level limit, the
  // failed-load handler and the committed-address check.
  app.may_load = [origin](const std::string& t) { return classify_navigation(origin, t) != Navigation::refuse; };
  app.top_level_origin = canonical_origin(origin);
  app.top_level_refused_paths = {std::string(kBrowserTogglePath)};
  app.on_top_level_failed = [this, origin](const std::string& t, bool gesture) {
    return !on_navigate(origin, t, gesture);
  };
  app.unreachable_page = [](const std::string& url, const std::string& why,
                            shell::LoadFailure failure) -> std::optional<std::string> {
    if (failure == shell::LoadFailure::untrusted) {
      log::warn("the qor service's certificate was not trusted: " + why + " (" + url + ")");
      return unreachable_page(url, Unreached::service, Failure::untrusted);
    }
    log::warn("the qor service could not be reached: " + why + " (" + url + ")");
    return unreachable_page(url);
  };
  app.on_committed = [this, origin](const std::string& a) { on_committed(origin, a); };
  app.on_new_window = [this, origin](const std::string& t) { on_new_window(origin, t); };
  app.on_load_finished = [this, origin](const std::string& a) { on_load_finished(origin, a); };
  app.on_permission = [this, origin](shell::PermissionKind k) { return on_permission(origin, k); };
  if (auto s = w.add_webview(std::move(app)); !s) return window_failure(s.error());
  // The service origin's geolocation and microphone grant is given by the
  // permission handler: WebKit keeps no per-origin permission store to seed.

  shell::WebviewSpec panel;
  panel.window = kMain;
  panel.label = kPanel;
  // Nothing is loaded until the panel is first opened: a panel never opened
  // costs no web process and no network process of its own.
  panel.url = "";
  panel.bounds = {cw, kBarHeight, 1, 1};
  panel.kind = shell::WebviewKind::browser_panel;
  if (deps_.app_data_dir) {
    auto dir = *deps_.app_data_dir / "browser-panel";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // The panel's browsing data is the user's alone.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
    panel.data_dir = dir;
  }
  panel.unreachable_page = [](const std::string& url, const std::string& why,
                              shell::LoadFailure failure) -> std::optional<std::string> {
    if (failure == shell::LoadFailure::untrusted) {
      log::info("a site in qor's browser has a certificate that is not trusted: " + why + " (" + url + ")");
      return unreachable_page(url, Unreached::site, Failure::untrusted);
    }
    log::info("a page in qor's browser could not be reached: " + why + " (" + url + ")");
    return unreachable_page(url, Unreached::site);
  };
  if (auto s = w.add_webview(std::move(panel)); !s) return window_failure(s.error());

  add_bar();

  panel_open_.set(false);
  lay_out();
  w.focus_window(kMain);
}

void MainWindow::lay_out() {
  auto& w = deps_.windowing;
  if (!w.has_window(kMain)) return;
  const bool open = panel_open_.get();
  const auto size = w.client_size(kMain).value_or(shell::Size{kWidth, kHeight});
  const auto l = compute_layout(size.width, size.height, open);
  auto to_bounds = [](const Rect& r) { return shell::Bounds{r.x, r.y, r.width, r.height}; };
  if (w.has_webview(kApp)) w.set_bounds(kApp, to_bounds(l.app));
  for (auto [label, rect] : {std::pair{kPanelbar, l.panelbar}, std::pair{kPanel, l.panel}}) {
    if (!w.has_webview(label)) continue;
    if (open) {
      w.set_bounds(label, to_bounds(rect));
      w.set_visible(label, true);
    } else {
      w.set_visible(label, false);
    }
  }
}

void MainWindow::set_panel(bool open) {
  const bool was_open = panel_open_.get();
  ++panel_turns_;
  if (open) load_bar();
  panel_open_.set(open);
  lay_out();
  if (was_open && !open) release_bar_later();
}

// The bar is hidden with the panel; its page loads when the panel opens:
// until then it would only take the state documents of a bar no one sees,
// and its web process would cost memory for nothing.
void MainWindow::add_bar() {
  shell::WebviewSpec bar;
  bar.window = kMain;
  bar.label = kPanelbar;
  bar.url = "";
  bar.bounds = {0, 0, 1, 1};
  bar.kind = shell::WebviewKind::own_page;
  bar_loaded_ = false;
  if (auto s = deps_.windowing.add_webview(std::move(bar)); !s) log::error("could not make the browser bar: " + s.error());
}

void MainWindow::release_bar_later() {
  if (!deps_.later) return;
  deps_.later(deps_.bar_keep, [this, alive = std::weak_ptr<char>(alive_), turn = panel_turns_] {
    if (alive.expired() || turn != panel_turns_ || panel_open_.get() || !bar_loaded_) return;
    deps_.windowing.remove_webview(kPanelbar);
    add_bar();
    lay_out();
    log::debug("the browser panel was closed for a while: its bar's page is released until it opens again");
  });
}

void MainWindow::load_bar() {
  if (bar_loaded_ || !deps_.windowing.has_webview(kPanelbar)) return;
  bar_loaded_ = true;
  (void)deps_.windowing.navigate(kPanelbar, config::page_url("/index.html#browserbar"));
}

void MainWindow::show_panel() {
  open("/");
  set_panel(true);
}

void MainWindow::open_in_panel(const std::string& url) {
  open("/");
  set_panel(true);
  if (deps_.windowing.has_webview(kPanel)) (void)deps_.windowing.navigate(kPanel, url);
}

void MainWindow::close_panel() { set_panel(false); }

bool MainWindow::on_navigate(const std::string& origin, const std::string& target, bool user_gesture) {
  auto& w = deps_.windowing;
  switch (classify_navigation(origin, target)) {
    case Navigation::toggle_panel:
      if (is_panel_open()) {
        close_panel();
      } else {
        set_panel(true);
        if (w.has_webview(kPanel)) {
          const auto here = w.current_url(kPanel);
          const auto parsed = here ? parse_address(*here) : std::nullopt;
          if (!parsed || parsed->scheme == "about") (void)w.navigate(kPanel, search_home());
        }
      }
      return false;
    case Navigation::allow:
      return true;
    case Navigation::open_in_panel:
      open_in_panel(target);
      return false;
    case Navigation::hand_to_system:
      // Only the user's own action leaves the program.
      if (user_gesture && deps_.open_with_system) {
        const bool mail = parse_address(target)->scheme == "mailto";
        deps_.open_with_system(mail ? mail_link_for_system(target) : target);
      }
      return false;
    case Navigation::refuse:
      return false;
  }
  return false;
}

void MainWindow::on_committed(const std::string& origin, const std::string& address) {
  // The floor under the rules: whatever got through, another site never
  // stays the top-level document of "app". It goes where the rules send it
  // and the service's home page takes its place.
  if (classify_committed(origin, address) == Navigation::allow) return;
  log::warn("the service's view left the service: " + address);
  (void)on_navigate(origin, address, false);
  if (deps_.windowing.has_webview(kApp)) (void)deps_.windowing.navigate(kApp, address_for(origin, "/"));
}

void MainWindow::on_new_window(const std::string& origin, const std::string& target) {
  switch (classify_new_window(origin, target)) {
    case NewWindow::load_in_app:
      if (deps_.windowing.has_webview(kApp)) (void)deps_.windowing.navigate(kApp, target);
      break;
    case NewWindow::open_in_panel:
      open_in_panel(target);
      break;
    case NewWindow::nothing:
      break;
  }
}

void MainWindow::on_load_finished(const std::string& origin, const std::string& address) {
  if (!same_origin(origin, address)) return;
  if (handing_over_.exchange(true)) return;
  handover_origin_ = origin;
  asio::co_spawn(deps_.runtime, hand_over(), asio::detached);
}

bool MainWindow::on_permission(const std::string& origin, shell::PermissionKind kind) {
  if (kind == shell::PermissionKind::other) return false;
  const auto here = deps_.windowing.current_url(kApp);
  return here && same_origin(origin, *here);
}

namespace {

// What a state document says about handing a code over; plain functions,
// so the coroutines below only await and pass values on.
struct PairingView {
  std::string stage = "unpaired";
  std::optional<std::string> code;
};

PairingView pairing_view(const std::string& state) {
  PairingView v;
  const auto doc = nlohmann::json::parse(state, nullptr, false);
  if (!doc.is_object()) return v;
  const auto pairing = doc.find("pairing");
  if (pairing == doc.end() || !pairing->is_object()) return v;
  const auto stage = pairing->find("stage");
  if (stage != pairing->end() && stage->is_string()) v.stage = stage->get<std::string>();
  const auto code = pairing->find("userCode");
  if (code != pairing->end() && code->is_string()) v.code = code->get<std::string>();
  return v;
}

std::optional<std::string> started_code(const std::string& result) {
  const auto r = nlohmann::json::parse(result, nullptr, false);
  if (!r.is_object()) return std::nullopt;
  const auto code = r.find("userCode");
  if (code == r.end() || !code->is_string()) return std::nullopt;
  return code->get<std::string>();
}

}  // namespace

// The coroutines below build their requests before awaiting them (g++ 12
// rejects braced lists inside an await) and return only at their end.
asio::awaitable<std::optional<std::string>> code_from_pairing_start(sidecar::Vovi& vovi) {
  std::string method = "pairing.start";
  nlohmann::json params = nlohmann::json::object();
  sidecar::Answer started = co_await vovi.call(std::move(method), std::move(params), sidecar::Vovi::kCallLimit);
  std::optional<std::string> code;
  if (started.ok()) code = started_code(started.value());
  co_return code;
}

asio::awaitable<std::optional<std::string>> code_to_hand_over(sidecar::Vovi& vovi) {
  std::string method = "state.get";
  nlohmann::json params = nlohmann::json::object();
  sidecar::Answer state = co_await vovi.call(std::move(method), std::move(params), sidecar::Vovi::kCallLimit);
  PairingView view{"approved", std::nullopt};
  if (state.ok()) view = pairing_view(state.value());
  std::optional<std::string> code = view.code;
  if (view.stage != "code") code.reset();
  if (view.stage != "code" && view.stage != "approved") code = co_await code_from_pairing_start(vovi);
  co_return code;
}

asio::awaitable<void> MainWindow::hand_over() {
  const std::optional<std::string> code = co_await code_to_hand_over(deps_.vovi);
  if (code) post_autopair(autopair_script(sanitise_user_code(*code), handover_origin_));
  handing_over_.store(false);
}

void MainWindow::post_autopair(std::string script) {
  deps_.post_to_ui([this, script = std::move(script), origin = handover_origin_] {
    // The page may have moved on while vovi answered: the code is only for
    // the service's own page (the script checks the document's origin too,
    // for a page that moves on after this check).
    auto& w = deps_.windowing;
    if (!w.has_webview(kApp)) return;
    const auto here = w.current_url(kApp);
    if (!here || !same_origin(origin, *here)) return;
    (void)w.evaluate(kApp, script);
  });
}

}  // namespace qor::main_window
