/*
 * Holds the GTK shell's thread handoff, start-up and teardown, and its Windowing calls. The
 * Windowing calls look up a window or view by label and hand the work to Impl. post() queues work
 * under a lock and keeps at most one idle source pending. drain() then runs the queued work on the
 * main loop in posting order. init() picks the display backend before GTK opens the display, since
 * GDK's allowed backends must be set before then.
 */
#include "linux/shell/gtk_shell.hpp"

#include <cstdlib>

#include "base/log.hpp"
#include "linux/shell/display_backend.hpp"
#include "linux/shell/gtk_shell_impl.hpp"

namespace qor::platform {

using gtk::View;
using gtk::Window;

// The queue is swapped out and drain_source cleared under the lock, and the work runs without it.
// Work posted from inside a batch therefore schedules a fresh idle source instead of joining this
// batch. G_SOURCE_REMOVE is safe because the next post() adds a new source.
gboolean GtkShell::Impl::drain(gpointer data) {
  auto* self = static_cast<Impl*>(data);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(self->queue_mutex);
    batch.swap(self->queue);
    self->drain_source = 0;
  }
  for (auto& work : batch) work();
  return G_SOURCE_REMOVE;
}

bool GtkShell::init() {
  const BackendChoice choice = choose_backend([](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
  });
  if (choice.allowed) gdk_set_allowed_backends(choice.allowed->c_str());
  // False when no display can be opened; the backend note is logged only after a display is open.
  if (!gtk_init_check(nullptr, nullptr)) return false;
  if (!choice.note.empty()) log::info(choice.note);
  log::debug("display backend: " + backend_in_use());
  return true;
}

GtkShell::GtkShell(GtkShellOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
}

GtkShell::~GtkShell() {
  {
    std::lock_guard lock(impl_->queue_mutex);
    // Removing the pending idle source keeps drain() from running on a freed Impl; queued work is
    // dropped unrun.
    if (impl_->drain_source != 0) g_source_remove(impl_->drain_source);
    impl_->drain_source = 0;
  }
  // Widget pointers are copied first because destroying a window erases its entry from windows,
  // which would break a loop over the map.
  std::vector<GtkWidget*> windows;
  for (const auto& [_, w] : impl_->windows) windows.push_back(w->window);
  for (auto* w : windows) gtk_widget_destroy(w);
  impl_->destroy_spares();
  // Contexts may outlive the shell inside WebKit: they no longer call it.
  for (auto& [_, c] : impl_->data_contexts) {
    g_signal_handlers_disconnect_by_data(c, impl_.get());
    g_object_unref(c);
  }
  if (impl_->watching_default) g_signal_handlers_disconnect_by_data(webkit_web_context_get_default(), impl_.get());
  if (impl_->own_context != nullptr) {
    g_signal_handlers_disconnect_by_data(impl_->own_context, impl_.get());
    g_object_unref(impl_->own_context);
  }
  if (impl_->filter_store != nullptr) g_object_unref(impl_->filter_store);
  // The compiled filter folder is removed; a failure is ignored through the error_code.
  if (!impl_->filter_dir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(impl_->filter_dir, ec);
  }
}

void GtkShell::post(std::function<void()> work) {
  std::lock_guard lock(impl_->queue_mutex);
  impl_->queue.push_back(std::move(work));
  // drain_source is checked under the same lock drain() clears it with, so the idle source is
  // added only once per batch.
  if (impl_->drain_source == 0) {
    impl_->drain_source = g_idle_add_full(G_PRIORITY_DEFAULT, &Impl::drain, impl_.get(), nullptr);
  }
}

void GtkShell::set_page_handler(PageHandler handler) { impl_->page_handler = std::move(handler); }
void GtkShell::set_page_gone(std::function<void(const std::string&)> gone) { impl_->page_gone = std::move(gone); }
void GtkShell::set_close_hook(std::function<bool(std::string_view)> hook) { impl_->close_hook = std::move(hook); }


void GtkShell::deliver_event(const std::string& webview, const std::string& event_json) {
  impl_->deliver_event(webview, event_json);
}

void GtkShell::run() { gtk_main(); }

void GtkShell::quit() {
  // Posted, so it is safe from any thread and runs after work that was already posted.
  post([] { gtk_main_quit(); });
}

bool GtkShell::is_window_visible(std::string_view label) const {
  const Window* w = impl_->find_window(label);
  return w != nullptr && gtk_widget_get_visible(w->window);
}

bool GtkShell::is_webview_visible(std::string_view label) const {
  const View* v = impl_->find_view(label);
  return v != nullptr && v->visible;
}

WebKitWebView* GtkShell::webview_handle(std::string_view label) const {
  const View* v = impl_->find_view(label);
  return v == nullptr ? nullptr : v->view;
}

GtkWidget* GtkShell::window_handle(std::string_view label) const {
  const Window* w = impl_->find_window(label);
  return w == nullptr ? nullptr : w->window;
}

Status GtkShell::create_window(const shell::WindowSpec& setup) { return impl_->create_window(setup); }

bool GtkShell::has_window(std::string_view label) const { return impl_->find_window(label) != nullptr; }

Status GtkShell::add_webview(shell::WebviewSpec setup) { return impl_->add_webview(std::move(setup)); }

bool GtkShell::has_webview(std::string_view label) const { return impl_->find_view(label) != nullptr; }

Status GtkShell::navigate(std::string_view webview, const std::string& url) {
  View* v = impl_->find_view(webview);
  if (v == nullptr) return fail("no webview labelled " + std::string(webview));
  // A view not made yet takes the address as its start URL and is made with it.
  if (v->view == nullptr) {
    v->setup.url = url;
    impl_->make(v);
    return {};
  }
  impl_->load(v, url);
  return {};
}

Status GtkShell::evaluate(std::string_view webview, const std::string& script) {
  View* v = impl_->find_view(webview);
  if (v == nullptr) return fail("no webview labelled " + std::string(webview));
  // A view not made yet has no page for the script.
  if (v->view == nullptr) return {};
  webkit_web_view_evaluate_javascript(v->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  return {};
}

std::optional<std::string> GtkShell::current_url(std::string_view webview) const {
  const View* v = impl_->find_view(webview);
  // committed stays empty until a load commits, so an address still loading is never reported.
  if (v == nullptr || v->view == nullptr || v->committed.empty()) return std::nullopt;
  return v->committed;
}

void GtkShell::set_bounds(std::string_view webview, shell::Bounds b) {
  if (View* v = impl_->find_view(webview)) impl_->set_bounds(v, b);
}

void GtkShell::set_visible(std::string_view webview, bool visible) {
  if (View* v = impl_->find_view(webview)) impl_->set_visible(v, visible);
}

void GtkShell::show_window(std::string_view label) {
  if (Window* w = impl_->find_window(label)) gtk_widget_show(w->window);
}

void GtkShell::remove_webview(std::string_view label) {
  const auto it = impl_->views.find(label);
  if (it == impl_->views.end()) return;
  // Only the host's own pages report page_gone; it runs while the entry still exists.
  if (it->second->setup.kind == shell::WebviewKind::own_page && impl_->page_gone) impl_->page_gone(it->first);
  // extract() takes the view out of the map before unmake() runs, so the label is already free.
  impl_->unmake(std::move(impl_->views.extract(it).mapped()));
}

void GtkShell::close_window(std::string_view label) {
  Window* w = impl_->find_window(label);
  if (w == nullptr) return;
  // Labels are gathered first because remove_webview() erases from views.
  std::vector<std::string> labels;
  for (const auto& [name, v] : impl_->views) {
    if (v->window == w) labels.push_back(name);
  }
  // Its webviews go first, so that the host's own can be kept as spares;
  // the window's entry goes with the widget (on_destroy).
  for (const auto& name : labels) remove_webview(name);
  gtk_widget_destroy(w->window);
}

void GtkShell::unminimise_window(std::string_view label) {
  if (Window* w = impl_->find_window(label)) gtk_window_deiconify(GTK_WINDOW(w->window));
}

void GtkShell::focus_window(std::string_view label) {
  if (Window* w = impl_->find_window(label)) gtk_window_present(GTK_WINDOW(w->window));
}

std::optional<shell::Size> GtkShell::client_size(std::string_view label) const {
  const Window* w = impl_->find_window(label);
  if (w == nullptr) return std::nullopt;
  return impl_->client_size(w);
}

}  // namespace qor::platform
