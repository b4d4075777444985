#include "updater/http.hpp"

#include <libsoup/soup.h>

#include <memory>

namespace qor::updater {
namespace {

template <typename T>
struct GUnref {
  void operator()(T* p) const { g_object_unref(p); }
};
template <typename T>
using GPtr = std::unique_ptr<T, GUnref<T>>;

struct ErrorText {
  GError* error = nullptr;
  ~ErrorText() {
    if (error != nullptr) g_error_free(error);
  }
  std::string take() const { return error != nullptr ? error->message : "unknown error"; }
};

// The request's own main context, so that nothing of it runs on the UI
// thread's loop.
struct OwnContext {
  GMainContext* context = g_main_context_new();
  OwnContext() { g_main_context_push_thread_default(context); }
  ~OwnContext() {
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }
};

constexpr int kMaxRedirects = 10;

bool is_redirect(guint status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

}  // namespace

Result<HttpResponse> http_get(const std::string& url, std::string_view accept, const HttpOptions& options) {
  OwnContext own;
  // A server that stalls does not hold the update task for ever.
  GPtr<SoupSession> session(soup_session_new_with_options("user-agent", "qor-desktop/" QOR_VERSION, "timeout", 120u,
                                                          nullptr));
  if (options.ca_file) {
    ErrorText e;
    GPtr<GTlsDatabase> trusted(g_tls_file_database_new(options.ca_file->c_str(), &e.error));
    if (!trusted) return fail("could not read the certificate authority: " + e.take());
    soup_session_set_tls_database(session.get(), trusted.get());
  }
  std::string address = url;
  for (int hop = 0;; ++hop) {
    GPtr<SoupMessage> message(soup_message_new("GET", address.c_str()));
    if (!message) return fail("not a web address: " + address);
    soup_message_headers_append(soup_message_get_request_headers(message.get()), "Accept",
                                std::string(accept).c_str());
    // Redirects are followed here, so that none leaves https.
    soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
    ErrorText e;
    GPtr<GInputStream> body(soup_session_send(session.get(), message.get(), nullptr, &e.error));
    if (!body) return fail(e.take());
    const guint status = soup_message_get_status(message.get());
    const char* location = soup_message_headers_get_one(soup_message_get_response_headers(message.get()), "Location");
    if (is_redirect(status) && location != nullptr) {
      if (hop == kMaxRedirects) return fail("too many redirects");
      GUri* next = g_uri_parse_relative(soup_message_get_uri(message.get()), location, static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);
      if (next == nullptr) return fail("a redirect to an address that does not parse");
      const bool https = g_ascii_strcasecmp(g_uri_get_scheme(next), "https") == 0;
      gchar* text = g_uri_to_string(next);
      address = text;
      g_free(text);
      g_uri_unref(next);
      if (!https) return fail("a redirect to " + address + " refused: not https");
      continue;
    }
    HttpResponse r;
    r.status = static_cast<long>(status);
    char chunk[64 * 1024];
    for (;;) {
      const gssize n = g_input_stream_read(body.get(), chunk, sizeof chunk, nullptr, &e.error);
      if (n < 0) return fail(e.take());
      if (n == 0) break;
      if (r.body.size() + static_cast<std::size_t>(n) > options.max_body) {
        return fail("the answer is larger than " + std::to_string(options.max_body) + " bytes");
      }
      r.body.append(chunk, static_cast<std::size_t>(n));
    }
    return r;
  }
}

}  // namespace qor::updater
