/*
 * Turns what a web view asks of the computer (a permission, or a place to save a download) into a
 * question for the user. on_permission first lets the view's setup grant a request outright;
 * anything it does not grant goes to ask_user, which builds a PermissionQuestion from the window
 * label, the committed page's origin and a phrase, and hands it to options.ask_permission or a GTK
 * dialog. Downloads are watched per context: each started download gets a decide-destination
 * handler that builds a DownloadQuestion and waits for a chosen path. Both paths hold a reference
 * to the WebKit object in a shared_ptr and answer it through a one-shot callback, so only the
 * first answer acts.
 */
#include "base/log.hpp"
#include "config/config.hpp"
#include "linux/shell/gtk_shell_impl.hpp"

namespace qor::platform {
namespace {

// The origin of the page a view shows, as the user should read it: the
// committed document's, never the address still being loaded.
// The origin of an address, as the user reads it; empty where it has none
// (data: and the like).
std::string origin_of(const char* uri) {
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri);
  // An address WebKit gives no origin for yields an empty string rather than a crash further down.
  if (origin == nullptr) return {};
  gchar* text = webkit_security_origin_to_string(origin);
  std::string out = text != nullptr ? text : "";
  g_free(text);
  webkit_security_origin_unref(origin);
  // The text "null" is mapped to empty as well, so callers treat such an origin as having no site
  // and fall back to something else.
  return out == "null" ? std::string() : out;
}

std::string site_of(const gtk::View& view) {
  // Before anything has committed the view names no site, and "a page" still reads well in "<site>
  // wants to …".
  if (view.committed.empty()) return "a page";
  const std::string origin = origin_of(view.committed.c_str());
  return origin.empty() ? view.committed : origin;
}

// What a permission request asks for, finishing "<site> wants to …".
std::string permission_text(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return "know your location";
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    // Screen sharing is checked first, so a display request that also asks for audio still reads
    // as sharing the screen.
    if (webkit_user_media_permission_is_for_display_device(media)) return "share your screen";
    const bool audio = webkit_user_media_permission_is_for_audio_device(media);
    const bool video = webkit_user_media_permission_is_for_video_device(media);
    if (audio && video) return "use your camera and microphone";
    if (video) return "use your camera";
    if (audio) return "use your microphone";
    // A media request that flags neither audio nor video.
    return "use your camera or microphone";
  }
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return "show notifications";
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) return "see which cameras and microphones you have";
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return "read your clipboard";
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return "take over the mouse pointer";
  if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request)) return "play protected media";
  if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request)) return "use its cookies on other sites";
  // Fallback for any request type not matched above.
  return "use a facility of this computer";
}

// A suggested download name as a plain file name: no folders, no hidden
// file, nothing unprintable.
std::string plain_file_name(const char* suggested) {
  std::string name;
  if (suggested != nullptr) {
    gchar* base = g_path_get_basename(suggested);
    name = base;
    g_free(base);
  }
  // Drops control bytes below 0x20 and DEL; bytes from 0x80 up are kept, so UTF-8 names survive.
  std::erase_if(name, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
  while (!name.empty() && (name.front() == '.' || name.front() == ' ')) name.erase(0, 1);
  // Both a null suggestion and an empty one end here: g_path_get_basename("") gives ".", which the
  // dot stripping above empties; a name of only slashes gives "/".
  if (name.empty() || name == "/") name = "download";
  return name;
}

std::filesystem::path downloads_folder() {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  // Without a configured XDG download folder, ~/Downloads is used.
  if (dir != nullptr) return dir;
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

}  // namespace

void ask_permission_dialog(GtkWidget* parent, const PermissionQuestion& question, std::function<void(bool)> answer) {
  const std::string text = question.site + " wants to " + question.what;
  GtkWidget* dialog = gtk_message_dialog_new(parent != nullptr ? GTK_WINDOW(parent) : nullptr,
                                             GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                                             "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), config::get().product_name.c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Deny", GTK_RESPONSE_REJECT, "Allow", GTK_RESPONSE_ACCEPT, nullptr);
  // Deny is the default response, so pressing Enter refuses.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
  using Answer = std::function<void(bool)>;
  // The answer is moved onto the heap and owned by the signal connection; the destroy-notify
  // deletes it when the handler goes, which happens when the dialog is destroyed.
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        (*static_cast<Answer*>(data))(response == GTK_RESPONSE_ACCEPT);
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      new Answer(std::move(answer)), +[](gpointer data, GClosure*) { delete static_cast<Answer*>(data); },
      GConnectFlags(0));
  gtk_widget_show(dialog);
}

void choose_download_dialog(GtkWidget* parent, const DownloadQuestion& question,
                            std::function<void(std::optional<std::filesystem::path>)> answer) {
  std::string title = "Save a file from " + question.site;
  if (!question.page_site.empty()) title += ", asked for by a page of " + question.page_site;
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(title.c_str(), parent != nullptr ? GTK_WINDOW(parent) : nullptr,
                                  GTK_FILE_CHOOSER_ACTION_SAVE, "_Save file", "_Cancel");
  auto* files = GTK_FILE_CHOOSER(chooser);
  // Replacing a file that exists needs the user's own yes.
  gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
  std::error_code ec;
  // The folder is created so the chooser can open in it; a failure is only left in ec, and the
  // chooser is still pointed there.
  std::filesystem::create_directories(question.folder, ec);
  gtk_file_chooser_set_current_folder(files, question.folder.c_str());
  gtk_file_chooser_set_current_name(files, question.suggested_name.c_str());
  using Answer = std::function<void(std::optional<std::filesystem::path>)>;
  g_signal_connect_data(
      chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
        std::optional<std::filesystem::path> chosen;
        if (response == GTK_RESPONSE_ACCEPT) {
          if (gchar* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
            chosen = f;
            g_free(f);
          }
        }
        (*static_cast<Answer*>(data))(std::move(chosen));
        // The native chooser is owned here, since nothing else holds it; dropping it on response
        // also releases the handler and its heap answer.
        g_object_unref(d);
      }),
      new Answer(std::move(answer)), +[](gpointer data, GClosure*) { delete static_cast<Answer*>(data); },
      GConnectFlags(0));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

gboolean GtkShell::Impl::on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  auto* view = static_cast<View*>(data);
  // The host's own pages need nothing of the computer: WebKit's default refuses.
  if (view->setup.kind == shell::WebviewKind::own_page) return FALSE;
  // Only geolocation and microphone-only capture get a kind of their own; every other request
  // reaches on_permission as other.
  auto kind = shell::PermissionKind::other;
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) {
    kind = shell::PermissionKind::geolocation;
  } else if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    // Microphone means audio alone: neither video nor a display is requested.
    if (webkit_user_media_permission_is_for_audio_device(media) &&
        !webkit_user_media_permission_is_for_video_device(media) &&
        !webkit_user_media_permission_is_for_display_device(media)) {
      kind = shell::PermissionKind::microphone;
    }
  }
  // The setup can only allow: a false answer falls through to asking the user, never to a silent
  // denial.
  if (view->setup.on_permission && view->setup.on_permission(kind)) {
    webkit_permission_request_allow(request);
    return TRUE;
  }
  // Anything else is the user's to decide: WebKit's own default would
  // refuse without asking.
  view->impl->ask_user(view, request);
  return TRUE;
}

void GtkShell::Impl::ask_user(View* view, WebKitPermissionRequest* request) {
  PermissionQuestion question{view->window->label, site_of(*view), permission_text(request)};
  // The request is referenced so it outlives this signal; the unref runs when the last copy of the
  // answer callback is dropped.
  std::shared_ptr<WebKitPermissionRequest> held(WEBKIT_PERMISSION_REQUEST(g_object_ref(request)),
                                                [](WebKitPermissionRequest* r) { g_object_unref(r); });
  // Shared by every copy of the callback, so a second answer, from any copy, is ignored.
  auto answered = std::make_shared<bool>(false);
  auto answer = [held, answered](bool allow) {
    if (*answered) return;
    *answered = true;
    if (allow) webkit_permission_request_allow(held.get());
    else webkit_permission_request_deny(held.get());
  };
  // A host-supplied asker replaces the GTK dialog when set.
  if (options.ask_permission) options.ask_permission(question, std::move(answer));
  else ask_permission_dialog(view->window->window, question, std::move(answer));
}

// Every context the shell makes or uses: a download goes nowhere without
// the user choosing where.
void GtkShell::Impl::watch_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(&Impl::on_download_started), this);
}

void GtkShell::Impl::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  // The Impl pointer travels on to the destination handler.
  g_signal_connect(download, "decide-destination", G_CALLBACK(&Impl::on_decide_destination), data);
}

gboolean GtkShell::Impl::on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  // The WebKit view is mapped back to its View; a download with no known view, or one from the
  // host's own pages, is cancelled at once.
  View* view = self->view_of(webkit_download_get_web_view(download));
  if (view == nullptr || view->setup.kind == shell::WebviewKind::own_page) {
    webkit_download_cancel(download);
    return TRUE;
  }
  // Named by where the file comes from: a frame of another site can start a
  // download under the page's name. The page is named too when it differs.
  const std::string page = site_of(*view);
  WebKitURIRequest* request = webkit_download_get_request(download);
  // Empty when the download has no request or its address has no origin; the page's site is then
  // used.
  const std::string from = request != nullptr ? origin_of(webkit_uri_request_get_uri(request)) : std::string();
  DownloadQuestion question{view->window->label, from.empty() ? page : from, plain_file_name(suggested),
                            downloads_folder(), from.empty() || from == page ? std::string() : page};
  std::shared_ptr<WebKitDownload> held(WEBKIT_DOWNLOAD(g_object_ref(download)),
                                       [](WebKitDownload* d) { g_object_unref(d); });
  auto answered = std::make_shared<bool>(false);
  auto answer = [held, answered](std::optional<std::filesystem::path> chosen) {
    if (*answered) return;
    *answered = true;
    // No path chosen cancels the download.
    if (!chosen) return webkit_download_cancel(held.get());
    // The user chose this file, and confirmed replacing it if it existed.
    webkit_download_set_allow_overwrite(held.get(), TRUE);
    gchar* uri = g_filename_to_uri(chosen->c_str(), nullptr, nullptr);
    // A path that cannot become a file: URI also cancels the download.
    if (uri == nullptr) return webkit_download_cancel(held.get());
    webkit_download_set_destination(held.get(), uri);
    g_free(uri);
  };
  // Until the answer comes the download waits.
  if (self->options.choose_download) self->options.choose_download(question, std::move(answer));
  else choose_download_dialog(view->window->window, question, std::move(answer));
  // TRUE tells WebKit the destination is being handled here, so it waits for set_destination or
  // cancel.
  return TRUE;
}

}  // namespace qor::platform
