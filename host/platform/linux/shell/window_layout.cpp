#include <algorithm>

#include "linux/shell/gtk_shell_impl.hpp"
#include "shell/bridge_scripts.hpp"

namespace qor::platform {

Status GtkShell::Impl::create_window(const shell::WindowSpec& setup) {
  if (find_window(setup.label) != nullptr) return fail("a window labelled " + setup.label + " already exists");
  auto win = std::make_unique<Window>();
  win->label = setup.label;
  win->on_resize = setup.on_resize;
  win->impl = this;
  win->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win->window), setup.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win->window), static_cast<int>(setup.size.width),
                              static_cast<int>(setup.size.height));
  if (setup.min_size.width > 0 && setup.min_size.height > 0) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(setup.min_size.width);
    hints.min_height = static_cast<int>(setup.min_size.height);
    gtk_window_set_geometry_hints(GTK_WINDOW(win->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (setup.utility) {
    gtk_window_set_resizable(GTK_WINDOW(win->window), FALSE);
    gtk_window_set_type_hint(GTK_WINDOW(win->window), GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win->window), TRUE);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(win->window), TRUE);
  }
  // A GtkLayout, unlike a GtkFixed, lets the window shrink below its children.
  win->layout = gtk_layout_new(nullptr, nullptr);
  // A utility window's size is its content's: asked of the window itself, it
  // would include the frame a Wayland compositor leaves to the client.
  if (setup.utility) {
    gtk_widget_set_size_request(win->layout, static_cast<int>(setup.size.width), static_cast<int>(setup.size.height));
  }
  gtk_container_add(GTK_CONTAINER(win->window), win->layout);
  Window* raw = win.get();
  g_signal_connect(win->window, "delete-event", G_CALLBACK(&Impl::on_delete), raw);
  g_signal_connect(win->window, "destroy", G_CALLBACK(&Impl::on_destroy), raw);
  g_signal_connect(win->layout, "size-allocate", G_CALLBACK(&Impl::on_size_allocate), raw);
  g_signal_connect(win->window, "notify::scale-factor", G_CALLBACK(&Impl::on_scale_changed), raw);
  g_signal_connect(win->window, "show", G_CALLBACK(&Impl::on_window_shown), raw);
  gtk_widget_show(win->layout);
  windows[setup.label] = std::move(win);
  if (setup.visible) {
    gtk_widget_show(raw->window);
  } else {
    // Realised, so that its monitor can be asked before it is first shown.
    gtk_widget_realize(raw->window);
  }
  return {};
}

Status GtkShell::Impl::add_webview(shell::WebviewSpec setup) {
  Window* win = find_window(setup.window);
  if (win == nullptr) return fail("no window labelled " + setup.window);
  if (find_view(setup.label) != nullptr) return fail("a webview labelled " + setup.label + " already exists");
  auto view = std::make_unique<View>();
  view->window = win;
  view->impl = this;
  View* raw = view.get();
  if (setup.fill_window) {
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(win->window), &w, &h);
    setup.bounds = {0, 0, w, h};
  }
  view->setup = std::move(setup);
  views[view->setup.label] = std::move(view);
  // A webview with nothing to show yet is made when it is first shown or
  // given an address: a browser panel never opened starts no processes.
  if (!raw->setup.url.empty()) make(raw);
  return {};
}

// The view's WebKit side: its web view in the window, settings, handlers
// and limits, then its first address.
void GtkShell::Impl::make(View* view) {
  const auto& setup = view->setup;
  const bool own = setup.kind == shell::WebviewKind::own_page;
  if (own && !spare_views.empty()) {
    // Own pages share one context and one set of settings: a spare view
    // needs only its scripts, its handlers and a web process (started by
    // the load below).
    view->view = spare_views.back();
    spare_views.pop_back();
    fill_content(webkit_web_view_get_user_content_manager(view->view), view);
  } else {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    fill_content(content, view);
    // Each view its own web process: WebKit (2.50) crashes the process two
    // related views share once one of them draws without the GPU, and the
    // own pages' drawing below matters more.
    view->view = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                                                context_for(setup), "user-content-manager",
                                                                content, nullptr)));
    g_object_unref(content);

    WebKitSettings* settings = webkit_web_view_get_settings(view->view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    if (std::getenv("QOR_DEBUG_CONSOLE")) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    if (setup.kind == shell::WebviewKind::service_app) webkit_settings_set_enable_media_stream(settings, TRUE);
    // The host's own pages are small and mostly still: drawn by the processor
    // their web process keeps no GL renderer of its own (about half its
    // memory where the GPU is a software one).
    if (own) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  g_signal_connect(view->view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), view);
  g_signal_connect(view->view, "create", G_CALLBACK(&Impl::on_create), view);
  g_signal_connect(view->view, "load-changed", G_CALLBACK(&Impl::on_load_changed), view);
  g_signal_connect(view->view, "notify::uri", G_CALLBACK(&Impl::on_uri_changed), view);
  g_signal_connect(view->view, "load-failed", G_CALLBACK(&Impl::on_load_failed), view);
  g_signal_connect(view->view, "load-failed-with-tls-errors", G_CALLBACK(&Impl::on_tls_errors), view);
  g_signal_connect(view->view, "permission-request", G_CALLBACK(&Impl::on_permission), view);

  const auto& b = setup.bounds;
  gtk_widget_set_size_request(GTK_WIDGET(view->view), std::max(b.width, 1), std::max(b.height, 1));
  if (own && !gtk_widget_get_visible(view->window->window)) {
    view->stage = gtk_offscreen_window_new();
    // Not a window a screen reader should list among the host's: GTK's
    // accessibility passes over a window of this role.
    atk_object_set_role(gtk_widget_get_accessible(view->stage), ATK_ROLE_REDUNDANT_OBJECT);
    gtk_container_add(GTK_CONTAINER(view->stage), GTK_WIDGET(view->view));
    gtk_widget_show(view->stage);
  } else {
    gtk_layout_put(GTK_LAYOUT(view->window->layout), GTK_WIDGET(view->view), b.x, b.y);
  }
  // Its container holds it now.
  g_object_unref(view->view);
  gtk_widget_set_visible(GTK_WIDGET(view->view), view->visible);

  if (setup.kind != shell::WebviewKind::own_page && !setup.top_level_origin.empty()) {
    limit_top_level(view);
  } else {
    limit_in_force(view, {});
  }
  if (!setup.url.empty()) load(view, setup.url);
}

void GtkShell::Impl::unmake(std::unique_ptr<View> view) {
  WebKitWebView* handle = view->view;
  const bool own = view->setup.kind == shell::WebviewKind::own_page;
  // The off-screen window goes after the view is out of it.
  GtkWidget* stage = std::exchange(view->stage, nullptr);
  // Its handlers go with the entry, before the widget: nothing the page
  // says while it goes reaches the host.
  view.reset();
  if (handle == nullptr) return;
  // A few spares are enough: the sheet and the panel's bar.
  constexpr std::size_t kMostSpares = 2;
  if (!own || spare_views.size() >= kMostSpares) {
    gtk_widget_destroy(GTK_WIDGET(handle));
  } else {
    g_object_ref(handle);
    webkit_web_view_terminate_web_process(handle);
    if (GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(handle))) {
      gtk_container_remove(GTK_CONTAINER(parent), GTK_WIDGET(handle));
    }
    empty_content(webkit_web_view_get_user_content_manager(handle));
    spare_views.push_back(handle);
  }
  if (stage != nullptr) gtk_widget_destroy(stage);
}

// A frame's callbacks run before it is drawn; a task queued from there runs
// after.
void GtkShell::Impl::draw_ahead(View* view) {
  static constexpr const char* kNextFrame =
      "await new Promise(drawn => requestAnimationFrame(() => setTimeout(drawn, 0)));";
  const std::string world(shell::kBridgeWorld);
  webkit_web_view_call_async_javascript_function(view->view, kNextFrame, -1, nullptr, world.c_str(), nullptr,
                                                 view->cancel, &Impl::on_drawn_ahead, view);
}

void GtkShell::Impl::on_drawn_ahead(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error)) {
    g_object_unref(value);
  }
  // Cancelled: the view is gone. Any other failure still shows the page.
  const bool gone = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (error != nullptr) g_error_free(error);
  if (gone) return;
  auto* view = static_cast<View*>(data);
  // Hidden again, the page keeps its frame and stops drawing until shown.
  if (view->stage != nullptr) gtk_widget_hide(view->stage);
  if (view->setup.on_load_finished) view->setup.on_load_finished(view->committed);
}

void GtkShell::Impl::on_window_shown(GtkWidget*, gpointer data) {
  auto* win = static_cast<Window*>(data);
  for (const auto& [_, v] : win->impl->views) {
    if (v->window != win || v->stage == nullptr) continue;
    GtkWidget* widget = GTK_WIDGET(v->view);
    g_object_ref(widget);
    gtk_container_remove(GTK_CONTAINER(v->stage), widget);
    gtk_widget_destroy(std::exchange(v->stage, nullptr));
    gtk_layout_put(GTK_LAYOUT(win->layout), widget, v->setup.bounds.x, v->setup.bounds.y);
    // WebKit's accessible keeps the parent it was first given.
    atk_object_set_parent(gtk_widget_get_accessible(widget), gtk_widget_get_accessible(win->layout));
    g_object_unref(widget);
  }
}

void GtkShell::Impl::destroy_spares() {
  for (WebKitWebView* v : spare_views) {
    gtk_widget_destroy(GTK_WIDGET(v));
    g_object_unref(v);
  }
  spare_views.clear();
}

void GtkShell::Impl::set_bounds(View* v, shell::Bounds b) {
  v->setup.bounds = b;
  if (v->view == nullptr) return;
  if (v->stage == nullptr) gtk_layout_move(GTK_LAYOUT(v->window->layout), GTK_WIDGET(v->view), b.x, b.y);
  gtk_widget_set_size_request(GTK_WIDGET(v->view), std::max(b.width, 1), std::max(b.height, 1));
}

void GtkShell::Impl::set_visible(View* v, bool visible) {
  v->visible = visible;
  if (v->view == nullptr && visible) make(v);
  else if (v->view != nullptr) gtk_widget_set_visible(GTK_WIDGET(v->view), visible);
}

std::optional<shell::Size> GtkShell::Impl::client_size(const Window* w) const {
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
  if (width <= 0 || height <= 0) return std::nullopt;
  return shell::Size{static_cast<double>(width), static_cast<double>(height)};
}

gboolean GtkShell::Impl::on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* win = static_cast<Window*>(data);
  if (win->impl->close_hook && win->impl->close_hook(win->label)) {
    gtk_widget_hide(widget);
    return TRUE;
  }
  return FALSE;
}

void GtkShell::Impl::on_destroy(GtkWidget*, gpointer data) {
  auto* win = static_cast<Window*>(data);
  auto* self = win->impl;
  const std::string label = win->label;
  for (auto it = self->views.begin(); it != self->views.end();) {
    if (it->second->window == win) {
      it = self->views.erase(it);
    } else {
      ++it;
    }
  }
  self->windows.erase(label);
}

void GtkShell::Impl::on_size_allocate(GtkWidget*, GdkRectangle* alloc, gpointer data) {
  auto* win = static_cast<Window*>(data);
  if (alloc->width == win->width && alloc->height == win->height) return;
  win->width = alloc->width;
  win->height = alloc->height;
  for (const auto& [_, v] : win->impl->views) {
    if (v->window != win || !v->setup.fill_window) continue;
    v->setup.bounds = {0, 0, alloc->width, alloc->height};
    if (v->view != nullptr) gtk_widget_set_size_request(GTK_WIDGET(v->view), alloc->width, alloc->height);
  }
  if (win->on_resize) win->on_resize();
}

void GtkShell::Impl::on_scale_changed(GObject*, GParamSpec*, gpointer data) {
  auto* win = static_cast<Window*>(data);
  if (win->on_resize) win->on_resize();
}

}  // namespace qor::platform
