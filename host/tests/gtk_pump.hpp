#pragma once
// Turning the GTK main loop from a test (or a benchmark) until something has
// happened, and running script in a WebKit page from there.

#include <glib.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace qor::testing {

// Turns the loop until the condition holds or the time is up; gives the condition.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds within = std::chrono::seconds(15)) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline void pump_for(std::chrono::milliseconds d) {
  const auto until = std::chrono::steady_clock::now() + d;
  pump_until([&] { return std::chrono::steady_clock::now() > until; }, d + std::chrono::seconds(1));
}

// Runs an async function body in the page's own world; its result as JSON
// ("error: " and the message when it threw).
inline std::string run_js(WebKitWebView* view, const std::string& body) {
  struct Out {
    bool done = false;
    std::string text;
  } out;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* o, GAsyncResult* r, gpointer data) {
        auto* out = static_cast<Out*>(data);
        GError* e = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(o), r, &e);
        if (v == nullptr) {
          out->text = std::string("error: ") + e->message;
          g_error_free(e);
        } else {
          gchar* j = jsc_value_to_json(v, 0);
          out->text = j == nullptr ? "undefined" : j;
          g_free(j);
          g_object_unref(v);
        }
        out->done = true;
      },
      &out);
  pump_until([&] { return out.done; });
  return out.text;
}

}  // namespace qor::testing
